// Clock and date: the record on the wire, the texts read back, and which dates are refused.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

// One set of WriteClockDate arguments. The year is 16-bit, so the refusal table can pass -32768
// and 32767 to the control unchanged.
struct ClockArgs {
  std::uint8_t minute, hour, day, month;
  std::int16_t year;
};

using ClockTest = CommandTest;

// On the wire, the year goes as year minus 1300 (1390 becomes 90), padded with three zero bytes to
// an eight-byte record under command 18 with length byte 5. Reading back sends the bare command
// 28.
TEST_F(ClockTest, WrittenClockGoesOutAsOneRecordAndReadsBackAsTexts) {
  const std::string sent =
      ExpectSent([&] { return control->WriteClockDate(30, 14, 31, 6, 1390, kIp); });
  EXPECT_EQ(sent, ScaleFrame(18, {30, 14, 31, 6, 90, 0, 0, 0}, 0, /*lengthByte=*/5));

  ASSERT_TRUE(control->ReadClockDate(kIp));
  EXPECT_EQ(scale->requests.back(), ScaleFrame(28, {}));
  EXPECT_EQ(control->Answer(1), Variant::Text("14:30"));
  EXPECT_EQ(control->Answer(2), Variant::Text("1390/06/31"));
}

// ReadClockDate checks no ranges. It prints each field zero-padded to two digits and adds 1300 to
// the year byte, so out-of-range bytes show as they are.
TEST_F(ClockTest, ReadClockDateFormatsWhateverTheScaleHolds) {
  struct Case {
    // Only five bytes are given in each case, so the last three are zero.
    std::array<std::uint8_t, 8> record;  // minute, hour, day, month, year - 1300
    const char* time;
    const char* date;
  };
  // Example from the last case: minute 123 and hour 200 read as "200:123", and year byte 255 reads
  // as 1555.
  const Case cases[] = {
      {{5, 9, 12, 7, 90}, "09:05", "1390/07/12"},
      {{0, 0, 0, 0, 0}, "00:00", "1300/00/00"},
      {{123, 200, 255, 100, 255}, "200:123", "1555/100/255"},
  };
  for (const Case& c : cases) {
    model.clock = c.record;
    ASSERT_TRUE(control->ReadClockDate(kIp));
    EXPECT_EQ(control->Answer(1), Variant::Text(c.time));
    EXPECT_EQ(control->Answer(2), Variant::Text(c.date));
  }
}

using WriteClockDateAccepted = TableTest<ClockArgs>;

TEST_P(WriteClockDateAccepted, IsSentUnchanged) {
  const ClockArgs a = GetParam();
  const std::string sent = ExpectSent(
      [&] { return control->WriteClockDate(a.minute, a.hour, a.day, a.month, a.year, kIp); });
  // The expected year byte is the year minus 1300, cast to eight bits. For example, 1401 gives
  // 101.
  const auto year = static_cast<std::uint8_t>(a.year - 1300);
  EXPECT_EQ(sent, ScaleFrame(18, {a.minute, a.hour, a.day, a.month, year, 0, 0, 0}, 0, 5));
}

// Minute 0 is accepted only with hour 24, so midnight is written 24:00. Day 0 passes, even with
// month 0. In 1388 and 1392 the twelfth month has a day 30.
INSTANTIATE_TEST_SUITE_P(Table, WriteClockDateAccepted,
                         ::testing::Values(ClockArgs{0, 24, 1, 1, 1390},     // midnight as 24:00
                                           ClockArgs{1, 0, 1, 1, 1390},      //
                                           ClockArgs{59, 23, 31, 6, 1390},   //
                                           ClockArgs{30, 12, 30, 7, 1386},   // first year
                                           ClockArgs{30, 12, 29, 12, 1401},  // last year
                                           ClockArgs{30, 12, 30, 12, 1388},  // leap years
                                           ClockArgs{30, 12, 30, 12, 1392},
                                           ClockArgs{30, 12, 0, 5, 1390},  // day 0 passes
                                           ClockArgs{30, 12, 0, 0, 1390}));

using WriteClockDateRefusal = TableTest<ClockArgs>;

// ExpectRefused also sends a ReadWeight and checks that it is the only new request, which proves
// the refused call put nothing on the wire.
TEST_P(WriteClockDateRefusal, IsRefusedWithNothingSent) {
  const ClockArgs a = GetParam();
  ExpectRefused(
      [&] { return control->WriteClockDate(a.minute, a.hour, a.day, a.month, a.year, kIp); });
}

// Hour 24 is refused unless the minute is 0. Minute 0 is refused with hours 13 and 0. Years must
// lie between 1386 and 1401, and day 30 of month 12 is refused in 1389.
INSTANTIATE_TEST_SUITE_P(Table, WriteClockDateRefusal,
                         ::testing::Values(ClockArgs{60, 10, 1, 1, 1390},    // minute 60
                                           ClockArgs{255, 10, 1, 1, 1390},   //
                                           ClockArgs{30, 24, 1, 1, 1390},    // only 24:00
                                           ClockArgs{30, 25, 1, 1, 1390},    //
                                           ClockArgs{0, 13, 1, 1, 1390},     // minute 0
                                           ClockArgs{0, 0, 1, 1, 1390},      //
                                           ClockArgs{30, 12, 31, 7, 1390},   // 30-day month
                                           ClockArgs{30, 12, 30, 12, 1389},  // not a leap year
                                           ClockArgs{30, 12, 1, 13, 1390},   // month 13
                                           ClockArgs{30, 12, 0, 13, 1390},   //
                                           ClockArgs{30, 12, 1, 0, 1390},    // month 0
                                           ClockArgs{30, 12, 1, 1, 1385},    // before 1386
                                           ClockArgs{30, 12, 1, 1, 1402},    // after 1401
                                           ClockArgs{30, 12, 1, 1, -32768},
                                           ClockArgs{30, 12, 1, 1, 32767}));

}  // namespace
}  // namespace scalelink::testing
