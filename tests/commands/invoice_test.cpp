// Invoice and pavilion numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

using InvoiceTest = CommandTest;

TEST_F(InvoiceTest, TheInvoiceNumberGoesOutRoundedAndReadsBack) {
  struct Case {
    float number;
    std::uint8_t high, low;
    int back;
  };
  // The number is rounded half to even, then split into high and low bytes: 2.5 goes out as 2, 3.5
  // as 4, 255.6 as 256 = 1*256 + 0, and 1999.5 as 2000 = 7*256 + 208.
  const Case cases[] = {
      {2000, 7, 208, 2000}, {300, 1, 44, 300}, {0, 0, 0, 0},     {255.6f, 1, 0, 256},
      {2.5f, 0, 2, 2},      {3.5f, 0, 4, 4},   {-0.0f, 0, 0, 0}, {1999.5f, 7, 208, 2000},
  };
  for (const Case& c : cases) {
    const std::string sent = ExpectSent([&] { return control->WriteFactorNumber(c.number, kIp); });
    EXPECT_EQ(sent, ScaleFrame(10, {c.high, c.low})) << c.number;
    ASSERT_TRUE(control->ReadFactorNumber(kIp));
    EXPECT_EQ(scale->requests.back(), ScaleFrame(11, {}));
    // The model keeps only the two bytes written, and they read back as a 16-bit Integer.
    EXPECT_EQ(control->Answer(1), Variant::Integer(static_cast<std::int16_t>(c.back)));
  }
}

TEST_F(InvoiceTest, ANumberBeyondSixteenBitsIsNeverNegative) {
  struct Case {
    std::uint8_t high, low;
    Variant slot;
  };
  // From 0x8000 up the value is given as a Long, so 0xFFFF reads as 65535 rather than as -1.
  const Case cases[] = {
      {0x07, 0xD0, Variant::Integer(2000)},
      {0x7F, 0xFF, Variant::Integer(32767)},
      {0x80, 0x00, Variant::Long(32768)},
      {0xFF, 0xFF, Variant::Long(65535)},
  };
  for (const Case& c : cases) {
    model.invoice = {c.high, c.low, 0x12, 0x34};  // the last two bytes are not read
    ASSERT_TRUE(control->ReadFactorNumber(kIp));
    EXPECT_EQ(control->Answer(1), c.slot);
  }
}

TEST_F(InvoiceTest, PavilionNumbersGoOutUnchanged) {
  struct Case {
    std::uint8_t id, pavilion;
  };
  for (const Case c : {Case{3, 120}, Case{0, 0}, Case{255, 255}}) {
    const std::string sent =
        ExpectSent([&] { return control->WritePavilionNumber(c.id, c.pavilion, kIp); });
    EXPECT_EQ(sent, ScaleFrame(26, {c.id, c.pavilion}));
    // model.pavilion shows the scale stored both bytes as sent, not only that the frame was built.
    EXPECT_EQ(model.pavilion, (std::array<std::uint8_t, 2>{c.id, c.pavilion}));
  }
}

using WriteFactorNumberRefusal = TableTest<float>;

TEST_P(WriteFactorNumberRefusal, IsRefusedWithNothingSent) {
  const float number = GetParam();
  ExpectRefused([&] { return control->WriteFactorNumber(number, kIp); });
}

// 2000.5 is refused although half to even would round it to 2000, so the limit applies to the
// value as given; likewise -0.4 is refused while -0.0 in the table above is accepted.
INSTANTIATE_TEST_SUITE_P(Table, WriteFactorNumberRefusal,
                         ::testing::Values(2000.5f, 2001.0f, 65536.0f, 1e30f, -1.0f, -0.4f,
                                           -65536.0f, std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::quiet_NaN()));

}  // namespace
}  // namespace scalelink::testing
