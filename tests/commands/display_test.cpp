// The display snapshot: one slot per bit, most significant first, and one 16-bit number.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

using DisplayTest = CommandTest;

// The bit slot s holds, and its kind: the lowest bit of each byte is an integer, the rest doubles.
Variant BitSlot(std::uint8_t byte, int bit) {
  const int value = (byte >> bit) & 1;
  return bit == 0 ? Variant::Integer(static_cast<std::int16_t>(value)) : Variant::Double(value);
}

TEST_F(DisplayTest, EveryBitOfEveryDisplayByteGetsItsSlot) {
  model.display = {0x80, 0x00, 0xFF, 0x01,   // display bytes 1..4 (answer positions 6..9)
                   0xA5, 0x5A, 0x00, 0x00,   // 5..8, after the check byte at 10
                   0x00, 0x00, 0x00, 0x00,   //
                   0x00, 0x00, 0x3C, 0x01,   // byte 16 at position 24
                   0x01, 0x2C, 0xEE, 0xEE};  // the number 300, then two bytes not read
  const std::string sent = ExpectSent([&] { return control->ReadDisplay(kIp); });
  EXPECT_EQ(sent, ScaleFrame(24, {}));

  for (int d = 1; d <= 16; ++d) {
    for (int k = 1; k <= 8; ++k) {
      const auto slot = static_cast<std::uint8_t>(8 * (d - 1) + k);
      EXPECT_EQ(control->Answer(slot), BitSlot(model.display[d - 1], 8 - k)) << "slot " << +slot;
    }
  }
  EXPECT_EQ(control->Answer(1), Variant::Double(1));
  EXPECT_EQ(control->Answer(8), Variant::Integer(0));
  EXPECT_EQ(control->Answer(33), Variant::Double(1)) << "position 11, past the check byte";
  EXPECT_EQ(control->Answer(128), Variant::Integer(1));
  EXPECT_EQ(control->Answer(129), Variant::Single(300));
  for (std::uint8_t slot = 130; slot <= 150; ++slot) {
    EXPECT_EQ(control->Answer(slot), Variant::Integer(0)) << +slot;
  }
}

TEST_F(DisplayTest, TheNumberCoversSixteenBits) {
  model.display[16] = 0xFF;
  model.display[17] = 0xFF;
  ASSERT_TRUE(control->ReadDisplay(kIp));
  EXPECT_EQ(control->Answer(129), Variant::Single(65535));
}

}  // namespace
}  // namespace scalelink::testing
