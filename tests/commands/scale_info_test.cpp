// Identity block and version: the serial number as seven-segment codes, both ways.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

using ScaleInfoTest = CommandTest;

TEST_F(ScaleInfoTest, WriteScaleInfoSendsTheSerialAsSegmentCodes) {
  struct Case {
    const char* serial;
    std::vector<std::uint8_t> codes;  // serial characters 1..10
  };
  // Each character maps to one code, and surrounding spaces and a zsn prefix in either case are
  // dropped, so the first two serials send the same ten codes; without a dash part the dash and
  // tail positions all carry 119, the code for 0.
  const Case cases[] = {
      {"123456-789", {65, 59, 107, 77, 110, 126, 8, 67, 127, 111}},
      {" zsn123456-789 ", {65, 59, 107, 77, 110, 126, 8, 67, 127, 111}},
      {"ZSN123456", {65, 59, 107, 77, 110, 126, 119, 119, 119, 119}},
  };
  for (const Case& c : cases) {
    const std::string sent =
        ExpectSent([&] { return control->WriteScaleInfo(3, 2, c.serial, kIp); });
    // The first payload byte packs model and version as nibbles: 3 and 2 give 0x32 = 50.
    EXPECT_EQ(sent, ScaleFrame(17, Join({{50}, c.codes, {0}}), 0, /*lengthByte=*/11)) << c.serial;
  }
}

TEST_F(ScaleInfoTest, WrittenIdentityReadsBack) {
  struct Case {
    const char* serial;
    const char* head;
    const char* tail;
  };
  // A serial with no dash part reads back with the tail 000.
  const Case cases[] = {{"123456-789", "123456", "789"}, {"654321", "654321", "000"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(control->WriteScaleInfo(15, 9, c.serial, kIp));
    ASSERT_TRUE(control->ReadScaleInfo(kIp));
    EXPECT_EQ(scale->requests.back(), ScaleFrame(15, {}));
    // Model 15 and version 9 share one byte as 0xF9 and come back split apart.
    EXPECT_EQ(control->Answer(1), Variant::Double(15));
    EXPECT_EQ(control->Answer(2), Variant::Integer(9));
    EXPECT_EQ(control->Answer(3), Variant::Text(c.head));
    EXPECT_EQ(control->Answer(4), Variant::Integer(0)) << "the tail goes to slot 99";
    EXPECT_EQ(control->Answer(99), Variant::Text(c.tail));
  }
}

TEST_F(ScaleInfoTest, ReadScaleInfoDecodesBlanksAndRejectsUnknownCodes) {
  struct Case {
    std::array<std::uint8_t, 12> identity;
    bool ok;
    const char* head;  // "------" when the serial is refused
    const char* tail;
  };
  // Codes for the digits 1, 2, 3 and 0, as WriteScaleInfo sends them.
  const std::uint8_t d1 = 65, d2 = 59, d3 = 107, d0 = 119;
  // Byte 0 holds model and version, bytes 1..6 the head, byte 7 the dash and bytes 8..10 the tail.
  // Code 0 reads as a space inside a part and is trimmed at its ends, so {0, d1, d2, d3, d1, 0}
  // gives 1231; any other unknown code, 0x01 in the head or 0xFF in the tail, fails with
  // ErrBadContent.
  const Case cases[] = {
      {{0x32, d1, 0, d2, d3, d1, d2, 8, d3, 0, d1, 0}, true, "1 2312", "3 1"},
      {{0x32, 0, d1, d2, d3, d1, 0, 8, 0, 0, d1, 0}, true, "1231", "1"},
      {{0x32, d1, d2, d3, d1, d2, d3, 0x01, d0, d0, d0, 0}, true, "123123", "000"},  // dash unread
      {{0x32, d1, 0x01, d3, d1, d2, d3, 8, d0, d0, d0, 0}, false, "------", nullptr},
      {{0x32, d1, d2, d3, d1, d2, d3, 8, d0, 0xFF, d0, 0}, false, "------", nullptr},
  };
  for (const Case& c : cases) {
    model.identity = c.identity;
    EXPECT_EQ(control->ReadScaleInfo(kIp), c.ok);
    EXPECT_EQ(control->ErrNumber(), c.ok ? ErrNone : ErrBadContent);
    // InFlight.AnswerOk follows the decoding result, not only whether a frame arrived.
    EXPECT_EQ(link::Link().InFlight.AnswerOk, c.ok);
    EXPECT_FALSE(link::Link().CommandBusy);
    EXPECT_EQ(control->Answer(1), Variant::Double(3)) << "kept on failure";
    EXPECT_EQ(control->Answer(2), Variant::Integer(2)) << "kept on failure";
    EXPECT_EQ(control->Answer(3), Variant::Text(c.head));
    EXPECT_EQ(control->Answer(99), c.tail ? Variant::Text(c.tail) : Variant::Integer(0));
  }
}

TEST_F(ScaleInfoTest, ReadVersionReadsABigEndianNumberAndTwoDigits) {
  struct Case {
    std::array<std::uint8_t, 8> data;
    double number;
    std::int16_t digits;
  };
  // Bytes 0..3 form one big-endian number, 66051 = 65536 + 2*256 + 3; bytes 4 and 5 join as first
  // * 10 + second, {1, 5} giving 15 and {255, 255} giving 2805; bytes 6 and 7 are not used.
  const Case cases[] = {
      {{0, 1, 2, 3, 1, 5, 9, 9}, 66051, 15},
      {{255, 255, 255, 255, 255, 255, 0, 0}, 4294967295.0, 2805},
  };
  for (const Case& c : cases) {
    model.version = c.data;
    ASSERT_TRUE(control->ReadVersion(kIp));
    EXPECT_EQ(scale->requests.back(), ScaleFrame(37, {}));
    EXPECT_EQ(control->Answer(1), Variant::Double(c.number));
    EXPECT_EQ(control->Answer(2), Variant::Integer(c.digits));
  }
}

TEST_F(ScaleInfoTest, CalibrationAndIdCommandsDoNothing) {
  const std::size_t before = scale->requests.size();
  auto& link = link::Link();
  // A guarded command would refuse here with ErrPollingPending; these two return false and leave
  // ErrNumber at 6.
  link.PollingActive = true;  // not even the guards run
  control->SetErrNumber(6);
  for (std::uint8_t id : {0, 1, 255}) {
    EXPECT_FALSE(control->ReadCalibInfo(id));
    EXPECT_FALSE(control->SetScaleID(id, 7));
  }
  EXPECT_EQ(control->ErrNumber(), 6);
  EXPECT_FALSE(link.CommandBusy);
  link.PollingActive = false;
  // Exactly one more request after the loop shows that neither command sent anything.
  ASSERT_TRUE(control->ReadWeight(kIp));
  EXPECT_EQ(scale->requests.size(), before + 1);
}

struct ScaleInfoArgs {
  std::uint8_t model, version;
  const char* serial;
};

using WriteScaleInfoRefusal = TableTest<ScaleInfoArgs>;

TEST_P(WriteScaleInfoRefusal, IsRefusedWithNothingSent) {
  const ScaleInfoArgs a = GetParam();
  ExpectRefused([&] { return control->WriteScaleInfo(a.model, a.version, a.serial, kIp); });
}

// Refused: a model or version above 15, and a serial that is too short, has ten digits with no
// dash, has its dash out of place, has a space inside, keeps only part of the prefix, or is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteScaleInfoRefusal,
    ::testing::Values(ScaleInfoArgs{16, 0, "123456-789"}, ScaleInfoArgs{0, 16, "123456-789"},
                      ScaleInfoArgs{255, 255, "123456-789"}, ScaleInfoArgs{3, 2, "12345"},
                      ScaleInfoArgs{3, 2, "1234567890"}, ScaleInfoArgs{3, 2, "12345-6789"},
                      ScaleInfoArgs{3, 2, "123 56-789"}, ScaleInfoArgs{3, 2, "SN123456"},
                      ScaleInfoArgs{3, 2, ""}));

}  // namespace
}  // namespace scalelink::testing
