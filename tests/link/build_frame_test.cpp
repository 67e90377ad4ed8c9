/*
 * Checks BuildFrame's bytes against literal frames and testkit::ScaleFrame, and checks its
 * 255-byte payload limit. It also checks that FrameLength, FrameChecksValid and FramePayload agree
 * with what BuildFrame builds, and compares BuiltInRow with the table BuildCommandTable fills.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "scale_frames.h"

namespace scalelink::link {
namespace {

using testkit::Bytes;

// A frame is a five-byte header (zero, the second byte, code, payload length, check byte), then
// the payload in groups of four, zero-padded, each closed by its own check byte, so three payload
// bytes give a 10-byte frame.
TEST(BuildFrame, LaysHeaderPayloadAndCheckBytesAsTheScaleSendsThem) {
  const struct {
    const char* Name;
    std::uint8_t Code;
    std::vector<std::uint8_t> Payload;
    std::uint8_t Second;
    std::string Want;
  } cases[] = {
      {"acknowledgement", kAcknowledgeCode, {}, 0, Bytes({0, 0, 170, 0, 82})},
      {"weight 0x123456",
       36,
       {0x12, 0x34, 0x56},
       0,
       Bytes({0, 0, 36, 3, FrameChecksum(0, 0, 36, 3), 0x12, 0x34, 0x56, 0,
              FrameChecksum(0x12, 0x34, 0x56, 0)})},
      {"repeat byte of a sale packet",
       kSalePacketCode,
       {},
       7,
       Bytes({0, 7, 20, 0, FrameChecksum(0, 7, 20, 0)})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildFrame(c.Code, c.Payload, c.Second), c.Want) << c.Name;
  }
}

TEST(BuildFrame, AgreesWithTheTestKitFrameForEveryLength) {
  for (int n = 0; n <= 100; ++n) {
    std::vector<std::uint8_t> payload;
    // The cast wraps j * 37 + 11 into varied bytes so a misplaced byte shows, and lengths 0 to 100
    // cover empty, full and partial last groups.
    for (int j = 0; j < n; ++j) payload.push_back(static_cast<std::uint8_t>(j * 37 + 11));
    const std::string frame = BuildFrame(20, payload, 3);
    ASSERT_EQ(frame, testkit::ScaleFrame(20, payload, 3)) << n;
    ASSERT_EQ(static_cast<int>(frame.size()), FrameLength(n));
    ASSERT_TRUE(FrameChecksValid(frame)) << n;
    ASSERT_EQ(FramePayload(frame), payload) << n;
  }
}

TEST(BuildFrame, RefusesMoreThanALengthByteCanCount) {
  const std::vector<std::uint8_t> payload(256, 1);
  // 256 cannot be counted by the one-byte length field in the header, while 255 still fits.
  EXPECT_THROW(BuildFrame(20, payload), std::length_error);
  EXPECT_NO_THROW(BuildFrame(20, std::vector<std::uint8_t>(255, 1)));
}

TEST(FrameChecksValid, RejectsAnyWrongCheckByteAndPartialGroups) {
  const std::string good = BuildFrame(23, std::vector<std::uint8_t>(27, 200));
  ASSERT_TRUE(FrameChecksValid(good));
  // 27 payload bytes make seven groups, so the 40-byte frame has check bytes at indexes 4, 9, ...,
  // 39, and each is flipped in turn.
  for (std::size_t check = 4; check < good.size(); check += 5) {
    std::string bad = good;
    bad[check] = static_cast<char>(bad[check] ^ 0x40);
    EXPECT_FALSE(FrameChecksValid(bad)) << "check byte at " << check + 1;
  }
  EXPECT_FALSE(FrameChecksValid(good.substr(0, good.size() - 1)));
  EXPECT_FALSE(FrameChecksValid(""));
}

TEST(FramePayload, ReadsOnlyWhatTheFrameHolds) {
  const std::string frame = BuildFrame(23, {1, 2, 3, 4, 5, 6});
  // Eleven of the 15 bytes hold the header, the first group and one byte of the second, and that
  // lone byte is still read; four bytes, short of a full header, give nothing.
  EXPECT_EQ(FramePayload(frame.substr(0, 11)), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(FramePayload(frame.substr(0, 4)).empty());
}

TEST(BuiltInRow, IsTheRowTheTableIsBuiltWith) {
  LinkState state;
  BuildCommandTable(state);
  for (std::uint8_t row = 1; row <= 50; ++row) {
    EXPECT_EQ(BuiltInRow(row), state.CommandTable(row)) << int{row};
  }
  EXPECT_THROW(BuiltInRow(0), std::out_of_range);
  EXPECT_THROW(BuiltInRow(51), std::out_of_range);
}

}  // namespace
}  // namespace scalelink::link
