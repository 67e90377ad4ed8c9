// The scale's answers, without sockets: every command row, writes read back, the activation
// with stored sales, and the cutting of the PC's byte stream into requests.
#include "sim/scale_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc_side.h"
#include "sales/sale_decoder.h"
#include "sim/faults.h"
#include "sim/scale_records.h"

namespace scalelink::sim {
namespace {

using test::Bytes;
using test::PcRequest;

// gtest builds a new fixture for each test, so each test starts from a fresh ScaleState and no
// write from one test reaches another.
class ScaleProtocol : public ::testing::Test {
 protected:
  // Sends a request and returns the payload of its answer, which must be the table's answer.
  Bytes Exchange(std::uint8_t row, const Bytes& payload = {}) {
    // Execute works on the state directly with one whole request, so no transport or chunking is
    // involved here; the answer is checked against the built-in table's length and code for the
    // row before only its payload is handed back.
    const Reply reply = Execute(state, PcRequest(row, payload));
    const link::CommandDescriptor d = link::BuiltInRow(row);
    EXPECT_EQ(reply.Result, Outcome::Answered) << int{row};
    EXPECT_EQ(reply.Answer.size(), d.AnswerLength) << int{row};
    // Byte 2 of every answer frame holds its answer code, the same byte the other tests read.
    EXPECT_EQ(static_cast<std::uint8_t>(reply.Answer.at(2)), d.AnswerCode) << int{row};
    return link::FramePayload(reply.Answer);
  }

  ScaleState state;
};

TEST_F(ScaleProtocol, EveryRowIsAnsweredWithItsCodeAndLengthAndPassesThePcReceivers) {
  auto pc = test::PcState();
  test::RecordingAnnouncer announcer;
  // Rows 1 to 50 are walked, and each row is checked against the built-in table as it stands.
  for (int r = 1; r <= 50; ++r) {
    const auto row = static_cast<std::uint8_t>(r);
    SCOPED_TRACE(r);
    const link::CommandDescriptor d = link::BuiltInRow(row);
    const Reply reply = Execute(state, PcRequest(row, test::SamplePayload(row)));
    // A row whose table Code is 0 has no command: the scale reports Unknown and sends no bytes at
    // all.
    if (d.Code == 0) {
      EXPECT_EQ(reply.Result, Outcome::Unknown);
      EXPECT_TRUE(reply.Answer.empty());
      continue;
    }
    ASSERT_EQ(reply.Result, Outcome::Answered);
    EXPECT_EQ(reply.Answer.size(), d.AnswerLength);
    EXPECT_EQ(static_cast<std::uint8_t>(reply.Answer[2]), d.AnswerCode);
    // Byte 3 is a length byte that FrameLength turns into the frame's full size, so it must agree
    // with the table's AnswerLength.
    EXPECT_EQ(link::FrameLength(static_cast<std::uint8_t>(reply.Answer[3])), d.AnswerLength);
    EXPECT_TRUE(link::FrameChecksValid(reply.Answer));
    // Each answer must also pass both PC receivers, the serial one and the LAN dispatch, so an
    // answer that is well framed but rejected by either one fails here.
    EXPECT_TRUE(test::SerialReceiverAccepts(row, reply.Answer));
    EXPECT_EQ(test::LanDispatch(*pc, row, "127.0.0.2", reply.Answer, announcer),
              link::LanMessage::Accepted);
  }
  // None of the plain command answers made the LAN path announce anything.
  EXPECT_TRUE(announcer.rows.empty());
}

TEST_F(ScaleProtocol, ReadWeightCarriesTheWeightInItsFirstThreeDataBytes) {
  // A weight of 0x123456 comes back as its three bytes, high byte first, in an answer of code 36.
  // 0xFFFFFF is the largest weight three bytes hold, so no bit is lost at the top.
  state.Weight = 0x123456;
  // The request is given as raw bytes rather than built by PcRequest, so a fixed frame is checked
  // as well.
  const Reply reply = Execute(state, std::string("\x00\x00\x23\x00\x52", 5));
  EXPECT_EQ(reply.Answer, link::BuildFrame(36, {0x12, 0x34, 0x56}));
  state.Weight = 0xFFFFFF;
  EXPECT_EQ(Exchange(link::ReadWeight), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST_F(ScaleProtocol, WhatThePcWritesItReadsBack) {
  const Bytes description = [] {
    Bytes codes;
    // The description is 96 codes cycling through 0 to 46, so neighbouring positions differ and a
    // shifted or cut read-back shows.
    for (int i = 0; i < 96; ++i) codes.push_back(static_cast<std::uint8_t>(i % 47));
    return codes;
  }();
  const struct {
    const char* Name;
    std::uint8_t Write;
    Bytes Written;
    std::uint8_t Read;
    Bytes ReadPayload;
    Bytes Want;
  } cases[] = {
      {"description", link::WriteDescription, description, link::ReadDescription, {}, description},
      {"invoice number 2000",
       link::WriteFactorNumber,
       {7, 208},
       link::ReadFactorNumber,
       {},
       {7, 208}},
      {"clock 14:30 on 1390/06/31",
       link::WriteClockDate,
       {30, 14, 31, 6, 90},
       link::ReadClockDate,
       {},
       {30, 14, 31, 6, 90}},
      {"identity model 3 version 2 serial 123456-789",
       link::WriteScaleInfo,
       {50, 65, 59, 107, 77, 110, 126, 8, 67, 127, 111},
       link::ReadScaleInfo,
       {},
       {50, 65, 59, 107, 77, 110, 126, 8, 67, 127, 111, 0}},
      {"manager lock on", link::ManagerLockOn, {}, link::ReadManagerLock, {}, {170}},
      {"manager lock off", link::ManagerLockOff, {}, link::ReadManagerLock, {}, {0}},
      {"memory 770 with G values",
       link::WriteDirectMemory,
       [] {
         // The written payload starts with the memory number, 3·256 + 2 = 770, followed by the
         // record's bytes. The read request names the same memory as {3, 2}.
         Bytes m = {3, 2, 171};
         m.resize(3 + 15, 7);
         m.insert(m.end(), {1, 17, 112, 255, 255, 255, 255, 0, 0, 1, 0});
         return m;
       }(),
       link::ReadDirectMemory,
       {3, 2},
       [] {
         // The read answer is the written payload without its two memory-number bytes.
         Bytes r = {171};
         r.resize(1 + 15, 7);
         r.insert(r.end(), {1, 17, 112, 255, 255, 255, 255, 0, 0, 1, 0});
         return r;
       }()},
  };
  // Each write must answer with an empty payload, and the read that follows must return what was
  // written. The identity read adds one byte, 0 here, after the eleven written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(Exchange(c.Write, c.Written).empty());
    EXPECT_EQ(Exchange(c.Read, c.ReadPayload), c.Want);
  }
}

TEST_F(ScaleProtocol, SettingsWithoutAReadLandInTheState) {
  // Neither setting has a read command, so the test looks at the state itself. The pavilion
  // write's two bytes land in IDNo and PavilionNo.
  Exchange(link::WritePavilionNumber, {3, 120});
  Exchange(link::WriteAccessCode, {0x28});
  EXPECT_EQ(state.IDNo, 3);
  EXPECT_EQ(state.PavilionNo, 120);
  EXPECT_EQ(state.AccessFlags, 0x28);
}

TEST_F(ScaleProtocol, MemoryWriteWithoutGValuesKeepsTheStoredOnes) {
  // The G values are stored beforehand. The sample write, which targets memory 5, must then change
  // the record type, name and unit price but leave these two as they were.
  state.Memories[5].GPrice = 123456;
  state.Memories[5].GWeight = 654321;
  Exchange(link::WriteDirectMemory, test::SamplePayload(link::WriteDirectMemory));
  const ProductMemory& m = state.Memories[5];
  EXPECT_EQ(m.RecordType, 170);
  EXPECT_EQ(CodesText(m.Name), "12");
  EXPECT_EQ(m.UnitPrice, 256u);
  EXPECT_EQ(m.GPrice, 123456u);
  EXPECT_EQ(m.GWeight, 654321u);
}

TEST_F(ScaleProtocol, AMemoryTheScaleDoesNotHaveIsRefused) {
  // A copy of the whole state is kept, so that after both refused requests the memories can be
  // compared in full.
  const ScaleState before = state;
  for (std::uint8_t row : {link::WriteDirectMemory, link::ReadDirectMemory}) {
    Bytes payload = test::SamplePayload(row);
    // Bytes 0 and 1 name the memory, high byte first: 3·256 + 3 = 771. Both the write and the read
    // are refused and answered with the empty frame of code 85.
    payload[0] = 3;
    payload[1] = 3;  // memory 771
    const Reply reply = Execute(state, PcRequest(row, payload));
    EXPECT_EQ(reply.Result, Outcome::Refused) << int{row};
    EXPECT_EQ(reply.Answer, link::BuildFrame(85, {})) << int{row};
  }
  EXPECT_EQ(state.Memories, before.Memories);
}

TEST_F(ScaleProtocol, ARequestWithAWrongCheckByteIsIgnored) {
  std::string request = PcRequest(link::WriteFactorNumber, {7, 208});
  // Flipping the lowest bit of the last byte spoils the check byte. The scale then gives no answer
  // at all, and the factor number the frame carried stays 0.
  request.back() = static_cast<char>(request.back() ^ 1);
  const Reply reply = Execute(state, request);
  EXPECT_EQ(reply.Result, Outcome::BadFrame);
  EXPECT_TRUE(reply.Answer.empty());
  EXPECT_EQ(state.FactorNumber, 0);
}

TEST_F(ScaleProtocol, EepromMaintenanceClearsMemoriesAndTexts) {
  state.Memories[1] = Product("12", 500);
  state.ShopName = LineCodes("345");
  state.FactorNumber = 9;
  state.ManagerLock = true;
  // Erasing the EEPROM blanks the memories and texts but keeps the factor number. The default load
  // that follows resets the factor number and the manager lock, and each counter records its one
  // call.
  Exchange(link::EraseE2prom);
  EXPECT_EQ(state.Memories[1], ProductMemory{});
  EXPECT_EQ(state.ShopName, BlankCodes<kLineLength>());
  EXPECT_EQ(state.FactorNumber, 9);
  Exchange(link::DefaultEErom);
  EXPECT_EQ(state.FactorNumber, 0);
  EXPECT_FALSE(state.ManagerLock);
  EXPECT_EQ(state.Erasures, 1);
  EXPECT_EQ(state.DefaultLoads, 1);
}

// Memory i, price 1000 + i and weight 2000 + i differ for each sale, so the decoded slots show
// which sale landed where and in what order.
sales::SaleRecord NumberedSale(int i) {
  sales::SaleRecord s;
  s.Memory = static_cast<std::uint16_t>(i);
  s.Year = 1391;
  s.Month = 3;
  s.Day = 14;
  s.Price = static_cast<std::uint32_t>(1000 + i);
  s.Weight = static_cast<std::uint32_t>(2000 + i);
  return s;
}

// Stored sales leave the scale ten at a time behind the activation's acknowledgement, oldest
// first, and the PC's LAN path splits and announces them.
TEST_F(ScaleProtocol, ActivationHandsOverStoredSalesTenAtATime) {
  // Twelve stored sales leave as 10, then 2, then none, one batch for each activation.
  for (int i = 0; i < 12; ++i) state.SaleMemory.push_back(NumberedSale(i));
  auto pc = test::PcState();
  sales::SaleSlots answers;
  std::uint8_t count = 0;
  int next = 0;
  for (std::size_t want : {10u, 2u, 0u}) {
    SCOPED_TRACE(want);
    // The third argument of Execute comes back in the report's aux slot, 6 here, just as the
    // activation repeat does over TCP.
    const Reply reply = Execute(state, PcRequest(link::ActivateScale, {170}), 6);
    // On every round the acknowledgement is the empty frame of code 170, and the activation byte
    // is kept in LastActivationByte.
    EXPECT_EQ(reply.Answer, link::BuildFrame(170, {}));
    EXPECT_EQ(state.LastActivationByte, 170);
    if (want == 0) {
      EXPECT_TRUE(reply.Trailer.empty());
      continue;
    }
    EXPECT_EQ(static_cast<std::uint8_t>(reply.Trailer[2]), link::kSalePacketCode);
    // The report's length byte counts 10 for each sale: 10 sales give 100 and 2 sales give 20.
    EXPECT_EQ(static_cast<std::uint8_t>(reply.Trailer[3]), 10 * want);
    EXPECT_TRUE(link::FrameChecksValid(reply.Trailer));

    test::RecordingAnnouncer announcer;
    // The acknowledgement and the report are handed to the LAN path as one arrival, because they
    // leave the scale in a single write. The path accepts the acknowledgement and announces one
    // row for the report.
    ASSERT_EQ(test::LanDispatch(*pc, link::ActivateScale, "127.0.0.2", reply.Answer + reply.Trailer,
                                announcer),
              link::LanMessage::Accepted);
    link::TakeLanAnswer(*pc, announcer);
    ASSERT_EQ(announcer.rows.size(), 1u);
    EXPECT_EQ(sales::ReadSalePacket(*pc, static_cast<double>(announcer.rows[0]), answers, count),
              "127.0.0.2");
    EXPECT_EQ(answers(sales::kAuxSlot), Variant::Byte(6));
    ASSERT_EQ(count, want);
    for (std::size_t k = 0; k < want; ++k, ++next) {
      // Each sale takes seven slots: slot 7k + 2 holds the memory and slot 7k + 7 the weight, so
      // the second sale of a batch sits in slots 9 and 14. next runs on across batches, so the
      // second batch must start at sale 10.
      EXPECT_EQ(answers(7 * k + 2), Variant::Integer(static_cast<std::int16_t>(next)));
      EXPECT_EQ(answers(7 * k + 7), Variant::Double(2000 + next));
    }
  }
  // All twelve sales have left, and each of the three requests counted as an activation, including
  // the one that had nothing to hand over.
  EXPECT_TRUE(state.SaleMemory.empty());
  EXPECT_EQ(state.Activations, 3);
}

TEST(SaleReport, CarriesAtMostTenSales) {
  // Eleven sales are one more than a report may carry, so SaleReport throws. An empty list still
  // gives a frame of code 20 carrying the given byte 4.
  const std::vector<sales::SaleRecord> eleven(11, NumberedSale(1));
  EXPECT_THROW(SaleReport(eleven, 0), std::invalid_argument);
  EXPECT_EQ(SaleReport({}, 4), link::BuildFrame(20, {}, 4));
}

TEST(RequestReader, CutsTheStreamIntoRequestsWhateverTheChunks) {
  const std::string a = PcRequest(link::ReadWeight);
  const std::string b = PcRequest(link::WriteClockDate, {30, 14, 31, 6, 90});
  const std::string c = PcRequest(link::WriteDescription, Bytes(96, 44));
  const std::string stream = a + b + c;
  // Chunk sizes run from 1 byte up to more than the whole stream, and substr clamps the last
  // piece. Next is drained after every Feed, so a request split over several feeds must be held
  // back until it is complete.
  for (std::size_t chunk : {1u, 3u, 7u, 64u, 1000u}) {
    RequestReader reader;
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      reader.Feed(std::string_view(stream).substr(i, chunk));
      while (auto frame = reader.Next()) frames.push_back(*frame);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{a, b, c})) << "chunk " << chunk;
    // Nothing may be left over once the last request has been taken.
    EXPECT_EQ(reader.Pending(), 0u);
  }
}

TEST(RequestReader, SkipsBytesThatStartNoValidHeader) {
  const std::string weight = PcRequest(link::ReadWeight);
  RequestReader reader;
  // The three bytes that start no valid header are dropped and counted, and the request behind
  // them comes out whole. A second Next then finds nothing.
  reader.Feed(std::string("\x01\x02\x03", 3) + weight);
  EXPECT_EQ(reader.Next(), weight);
  EXPECT_EQ(reader.Discarded(), 3u);
  EXPECT_EQ(reader.Next(), std::nullopt);
}

TEST(ShapeAnswer, EachKnobChangesTheAnswerAsItSays) {
  // A ten-byte answer of code 36 is the base for every knob, and each case changes one thing.
  const std::string answer = link::BuildFrame(36, {1, 2, 3});
  std::string badCheck = answer;
  badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
  const struct {
    const char* Name;
    Faults Knobs;
    std::string Want;
  } cases[] = {
      {"none", {}, answer},
      {"one byte short", {.LengthChange = -1}, answer.substr(0, 9)},
      {"one byte extra", {.LengthChange = 1}, answer + std::string(1, '\0')},
      {"bad check byte", {.BadCheck = true}, badCheck},
      {"another code", {.AnswerCode = 99}, link::BuildFrame(99, {1, 2, 3})},
      {"replaced", {.Answer = std::string("xy")}, "xy"},
  };
  // One byte short drops the last byte, and one byte extra appends a zero byte. Another code
  // rebuilds the frame through BuildFrame, so its checks stay valid. Answer replaces the bytes
  // outright.
  for (const auto& c : cases) EXPECT_EQ(ShapeAnswer(answer, c.Knobs), c.Want) << c.Name;
}

// What a scale keeps of what it heard stays bounded on a long run and always holds the newest
// part, in order, for both kinds of log (frames and characters).
TEST(KeepRecent, ALogThatKeepsGrowingStaysBoundedAndHoldsItsNewestPart) {
  std::vector<std::string> frames;
  std::string heard;
  for (int i = 0; i < 1000; ++i) {
    // KeepRecent runs before every append with a bound of 10, and the test accepts 10 to 20 items
    // afterwards, so the log may be trimmed in steps rather than on every call.
    KeepRecent(frames, 10);
    frames.push_back(std::to_string(i));
    KeepRecent(heard, 10);
    heard.push_back(static_cast<char>('a' + i % 26));
  }
  for (const std::size_t size : {frames.size(), heard.size()}) {
    EXPECT_GE(size, 10u);
    EXPECT_LE(size, 20u);
  }
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // The frames kept are the newest consecutive numbers ending at 999, in order. With 15 kept,
    // the first must be 985.
    EXPECT_EQ(frames[k], std::to_string(1000 - frames.size() + k));
  }
  // 999 % 26 = 11 and 998 % 26 = 10, so the character log must end with 'k' followed by 'l'.
  EXPECT_EQ(heard.back(), static_cast<char>('a' + 999 % 26));
  EXPECT_EQ(heard[heard.size() - 2], static_cast<char>('a' + 998 % 26));
}

}  // namespace
}  // namespace scalelink::sim
