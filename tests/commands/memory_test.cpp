// Product memories: the record on the wire, both lengths of the write, and write-then-read.
#include <gtest/gtest.h>

#include <limits>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

// Payload byte for a name position with no character, also sent for a character that has no code,
// as the Latin letters show.
constexpr std::uint8_t kBlank = 44;
const std::string kBread = "\xD9\x86\xD8\xA7\xD9\x86";  // noon alef noon: codes 39 10 39

struct MemoryArgs {
  const char* what;
  std::int16_t memoryNo, memoryType;
  std::string name;
  float unitPrice;
  double gPrice, gWeight;
  // changG picks the long write, which also sends the two 4-byte totals; when it is false the
  // totals are neither sent nor range-checked.
  bool changG;
};

class MemoryTest : public CommandTest {
 protected:
  bool Write(const MemoryArgs& a) {
    return control->WriteDirectMemory(a.memoryNo, a.memoryType, a.name, a.unitPrice, a.gPrice,
                                      a.gWeight, a.changG, kIp);
  }
};

using MemoryWriteTable = TableTest<std::pair<MemoryArgs, std::vector<std::uint8_t>>>;

// Each case with the payload it must send.
TEST_P(MemoryWriteTable, SendsTheRecord) {
  const auto& [a, payload] = GetParam();
  const std::string sent = ExpectSent([&] {
    return control->WriteDirectMemory(a.memoryNo, a.memoryType, a.name, a.unitPrice, a.gPrice,
                                      a.gWeight, a.changG, kIp);
  });
  EXPECT_EQ(sent, ScaleFrame(21, payload)) << a.what;
  const auto& row = link::Link().CommandTable(21);
  // The command table row for code 21 must record this call's payload length and the bytes it
  // sent, the request less five.
  EXPECT_EQ(row.PayloadLength, payload.size());
  EXPECT_EQ(row.SentBytes, sent.size() - 5);
}

// Type bytes from the rows: memoryType 0 is 170, 1 is 171, -170 is 0 and 85 is 255, and a blank
// name sends type 0 whatever memoryType says. Prices and totals are rounded: 0.5 to 0, 1.5 to 2,
// 1000.4 to 1000.
std::pair<MemoryArgs, std::vector<std::uint8_t>> Case(MemoryArgs a,
                                                      std::vector<std::uint8_t> payload) {
  return {std::move(a), std::move(payload)};
}

// Payload is memory number high and low, type byte, 15 name codes, a 3-byte price and, with
// changG, two 4-byte totals; 770 is {3, 2} and 70000 is 1*65536 + 17*256 + 112. Names are trimmed,
// then cut to 15 codes.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryWriteTable,
    ::testing::Values(
        Case({"unit price 70000", 5, 0, kBread, 70000, 0, 0, false},
             Join({{0, 5, 170, 39, 10, 39}, Repeat(kBlank, 12), {1, 17, 112}})),
        Case({"with totals", 770, 1, kBread, 99999, 4294967295.0, 1000.4, true},
             Join({{3, 2, 171, 39, 10, 39},
                   Repeat(kBlank, 12),
                   {1, 134, 159},
                   {255, 255, 255, 255},
                   {0, 0, 3, 232}})),
        Case({"totals not looked at", 1, 0, "12", 0.5f, 1e12, -5, false},
             Join({{0, 1, 170, 1, 2}, Repeat(kBlank, 13), {0, 0, 0}})),
        Case({"trimmed then cut", 0, 0, "  12  ", 1.5f, 0, 0, false},
             Join({{0, 0, 170, 1, 2}, Repeat(kBlank, 13), {0, 0, 2}})),
        Case({"twenty characters", 0, 0, "12345678901234567890", 0, 0, 0, false},
             Join({{0, 0, 170, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5}, {0, 0, 0}})),
        Case({"latin counts", 0, 0, "ab1", 0, 0, 0, false},
             Join({{0, 0, 170, kBlank, kBlank, 1}, Repeat(kBlank, 12), {0, 0, 0}})),
        Case({"blank name clears", 9, 1, "   ", 256, 1, 2, true},
             Join({{0, 9, 0}, Repeat(kBlank, 15), {0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}})),
        Case({"lowest record type", 0, -170, "1", 0, 0, 0, false},
             Join({{0, 0, 0, 1}, Repeat(kBlank, 14), {0, 0, 0}})),
        Case({"highest record type", 0, 85, "1", 0, 0, 0, false},
             Join({{0, 0, 255, 1}, Repeat(kBlank, 14), {0, 0, 0}}))));

// changG alternates so that a length left over from the previous call would show: the long write
// has 29 payload bytes in a 45-byte frame, the short one 21 in 35.
TEST_F(MemoryTest, EveryCallSetsTheLengthOfItsOwnRequest) {
  for (bool changG : {true, false, false, true, false}) {
    const std::string sent = ExpectSent([&] { return Write({"", 1, 0, kBread, 1, 2, 3, changG}); });
    EXPECT_EQ(sent.size(), changG ? 45u : 35u);
    EXPECT_EQ(static_cast<std::uint8_t>(sent[3]), changG ? 29 : 21);
  }
}

TEST_F(MemoryTest, AWrittenMemoryReadsBack) {
  // 16777217 is 2^24 + 1, which a single cannot hold, so the total comes back as 16777216.
  ASSERT_TRUE(Write({"", 7, 1, kBread, 1234, 16777217, 5, true}));
  const std::string sent = ExpectSent([&] { return control->ReadDirectMemory(7, kIp); });
  EXPECT_EQ(sent, ScaleFrame(22, {0, 7}));
  // Slot 1 shows 170 for both record types; the type shows in slot 6, 1 here for byte 171 and 0
  // after the type-0 write below.
  EXPECT_EQ(control->Answer(1), Variant::Integer(170));
  // The name comes back as all 15 positions, blank codes as spaces, with no trimming.
  EXPECT_EQ(control->Answer(2), Variant::Text(kBread + std::string(12, ' ')));
  EXPECT_EQ(control->Answer(3), Variant::Single(1234));
  EXPECT_EQ(control->Answer(4), Variant::Single(16777216)) << "single precision";
  EXPECT_EQ(control->Answer(5), Variant::Single(5));
  EXPECT_EQ(control->Answer(6), Variant::Integer(1));
  EXPECT_EQ(control->Answer(7), Variant::Integer(0));

  // A short write keeps the totals the scale holds.
  ASSERT_TRUE(Write({"", 7, 0, "12", 99999, 0, 0, false}));
  ASSERT_TRUE(control->ReadDirectMemory(7, kIp));
  EXPECT_EQ(control->Answer(2), Variant::Text("12" + std::string(13, ' ')));
  EXPECT_EQ(control->Answer(3), Variant::Single(99999));
  EXPECT_EQ(control->Answer(4), Variant::Single(16777216));
  EXPECT_EQ(control->Answer(6), Variant::Integer(0));
}

TEST_F(MemoryTest, ReadDecodesWhatTheScaleHolds) {
  using Record = ScaleModel::Record;
  // Builds a 27-byte record: type, 15 name codes padded with kBlank, then price {0, 1, 44} = 300,
  // total 0xFFFFFFFF and weight {1, 0, 0, 0} = 16777216.
  auto record = [](std::uint8_t type, std::vector<std::uint8_t> name) {
    Record r{};
    r[0] = type;
    name.resize(15, kBlank);
    std::copy(name.begin(), name.end(), r.begin() + 1);
    const std::uint8_t numbers[] = {0, 1, 44, 255, 255, 255, 255, 1, 0, 0, 0};
    std::copy(std::begin(numbers), std::end(numbers), r.begin() + 16);
    return r;
  };
  struct Case {
    const char* what;
    Record stored;
    Variant slot1;
    std::string name;
    Variant slot6;
  };
  // Code 46 expands to the two letters of lamAlef, so 15 codes read back as 16 characters.
  const std::string lamAlef = "\xD9\x84\xD8\xA7";
  // Type 0 or an unknown byte such as 172 gives slot 1 as a Byte of that value and an empty name,
  // yet price, total and weight are still decoded.
  const Case cases[] = {
      {"ligature", record(170, {46, 39}), Variant::Integer(170),
       lamAlef + "\xD9\x86" + std::string(13, ' '), Variant::Integer(0)},
      {"cleared", record(0, {1, 2}), Variant::Byte(0), "", Variant::Integer(0)},
      {"unknown type", record(172, {1, 2}), Variant::Byte(172), "", Variant::Integer(0)},
  };
  for (const Case& c : cases) {
    model.memories[3] = c.stored;
    ASSERT_TRUE(control->ReadDirectMemory(3, kIp)) << c.what;
    EXPECT_EQ(control->Answer(1), c.slot1) << c.what;
    EXPECT_EQ(control->Answer(2), Variant::Text(c.name)) << c.what;
    EXPECT_EQ(control->Answer(3), Variant::Single(300)) << c.what;
    // 4294967295 becomes 4294967296 once held as a single.
    EXPECT_EQ(control->Answer(4), Variant::Single(4294967296.0f)) << c.what;
    EXPECT_EQ(control->Answer(5), Variant::Single(16777216)) << c.what;
    EXPECT_EQ(control->Answer(6), c.slot6) << c.what;
  }
}

TEST_F(MemoryTest, ReadSendsTheMemoryNumber) {
  // The number goes out as two big-endian bytes: 256 as {1, 0}, 770 as {3, 2}.
  for (std::int16_t no : {0, 255, 256, 770}) {
    const std::string sent = ExpectSent([&] { return control->ReadDirectMemory(no, kIp); });
    EXPECT_EQ(sent, ScaleFrame(22, {static_cast<std::uint8_t>(no >> 8),
                                    static_cast<std::uint8_t>(no & 0xFF)}));
  }
}

// A write is refused while any scale's sale is announced, a read only for the reporting scale.
TEST_F(MemoryTest, DuringAnotherScalesSaleWritesAreRefusedButReadsGoAhead) {
  auto& reporting = Connect("127.0.0.3");
  bool writeOk = true, readOk = false;
  int writeErr = -1;
  host.onSale = [&](const std::vector<Variant>&) {
    writeOk = Write({"", 1, 0, kBread, 1, 0, 0, false});
    writeErr = control->ErrNumber();
    readOk = control->ReadDirectMemory(1, kIp);
  };
  const std::size_t before = scale->requests.size();
  reporting.Send(SaleReport(1));
  ASSERT_TRUE(RunUntil([&] { return !host.events.empty(); }));
  EXPECT_FALSE(writeOk);
  EXPECT_EQ(writeErr, ErrSaleInProgress);
  EXPECT_TRUE(readOk);
  // Only the read reached the scale: one new request, with command code 22 in byte 2.
  ASSERT_EQ(scale->requests.size(), before + 1);
  EXPECT_EQ(static_cast<std::uint8_t>(scale->requests.back()[2]), 22);
}

using WriteDirectMemoryRefusal = TableTest<MemoryArgs>;

TEST_P(WriteDirectMemoryRefusal, IsRefusedWithNothingSent) {
  const MemoryArgs& a = GetParam();
  ExpectRefused([&] {
    return control->WriteDirectMemory(a.memoryNo, a.memoryType, a.name, a.unitPrice, a.gPrice,
                                      a.gWeight, a.changG, kIp);
  });
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Limits shown by the rows: memory 0..770, price from 0 to 99999 with -0.25 refused though it
// would round to zero, totals up to 2^32 - 1, memoryType -170..85 even with a blank name, and NaN
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteDirectMemoryRefusal,
    ::testing::Values(MemoryArgs{"memory 771", 771, 0, "1", 0, 0, 0, false},
                      MemoryArgs{"memory -1", -1, 0, "1", 0, 0, 0, false},
                      MemoryArgs{"price 99999.5", 1, 0, "1", 99999.5f, 0, 0, false},
                      MemoryArgs{"price -1", 1, 0, "1", -1, 0, 0, false},
                      MemoryArgs{"price -0.25", 1, 0, "1", -0.25f, 0, 0, false},
                      MemoryArgs{"price NaN", 1, 0, "1", static_cast<float>(kNaN), 0, 0, false},
                      MemoryArgs{"total 2^32", 1, 0, "1", 0, 4294967296.0, 0, true},
                      MemoryArgs{"total -1", 1, 0, "1", 0, -1, 0, true},
                      MemoryArgs{"total NaN", 1, 0, "1", 0, kNaN, 0, true},
                      MemoryArgs{"weight 2^32", 1, 0, "1", 0, 0, 4294967296.0, true},
                      MemoryArgs{"weight -1", 1, 0, "1", 0, 0, -1, true},
                      MemoryArgs{"type 86", 1, 86, "1", 0, 0, 0, false},
                      MemoryArgs{"type -171", 1, -171, "1", 0, 0, 0, false},
                      MemoryArgs{"type 86, blank name", 1, 86, "", 0, 0, 0, false}));

using ReadDirectMemoryRefusal = TableTest<std::int16_t>;

TEST_P(ReadDirectMemoryRefusal, IsRefusedWithNothingSent) {
  const std::int16_t no = GetParam();
  ExpectRefused([&] { return control->ReadDirectMemory(no, kIp); });
}

// The memory number is checked against 0..770 before sending, at both ends of the int16 range.
INSTANTIATE_TEST_SUITE_P(Table, ReadDirectMemoryRefusal,
                         ::testing::Values(std::int16_t{771}, std::int16_t{32767}, std::int16_t{-1},
                                           std::int16_t{-32768}));

}  // namespace
}  // namespace scalelink::testing
