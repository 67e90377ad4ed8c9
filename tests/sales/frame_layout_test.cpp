/*
 * Checks the map from a 1-based payload byte number to its 1-based frame position. Payload starts
 * at frame position 6, every position that is a multiple of five is skipped as a check byte, and
 * FrameLength(n) ends in the same five-position group as byte n.
 */
#include "link/frame_layout.h"

#include <gtest/gtest.h>

namespace scalelink::link {
namespace {

// Frame positions of the ten bytes of a sale record, as a scale lays them out.
TEST(FrameLayout, SaleRecordPositions) {
  const struct {
    int Sale;
    int Positions[10];
  } cases[] = {
      {1, {6, 7, 8, 9, 11, 12, 13, 14, 16, 17}},
      {2, {18, 19, 21, 22, 23, 24, 26, 27, 28, 29}},
      {3, {31, 32, 33, 34, 36, 37, 38, 39, 41, 42}},
      {8, {93, 94, 96, 97, 98, 99, 101, 102, 103, 104}},
      {10, {118, 119, 121, 122, 123, 124, 126, 127, 128, 129}},
  };
  for (const auto& c : cases) {
    for (int k = 0; k < 10; ++k) {
      // Sale s takes payload numbers 10(s-1)+1 to 10s. For sale 2 and k = 0 that is byte 11, which
      // lands at frame position 18.
      EXPECT_EQ(PayloadPosition(10 * (c.Sale - 1) + k + 1), c.Positions[k])
          << "sale " << c.Sale << " byte P" << k;
    }
  }
}

TEST(FrameLayout, LengthCoversEveryPayloadByte) {
  for (int n = 1; n <= 116; ++n) {
    EXPECT_LE(PayloadPosition(n), FrameLength(n)) << n;
    EXPECT_GT(PayloadPosition(n), FrameLength(n) - 5) << n;
    EXPECT_NE(PayloadPosition(n) % 5, 0) << n << " must not land on a check byte";
  }
  // Byte 100 lands at 129, and the group ends on the check byte at 130.
  EXPECT_EQ(FrameLength(100), 130);
}

}  // namespace
}  // namespace scalelink::link
