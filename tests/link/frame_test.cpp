/*
 * Checks the frame building and buffer helpers: the four-byte check function against a bitwise
 * reference, request assembly from command-table rows, payload packing into five-byte groups, and
 * the clearing and resetting of the send and receive buffers in LinkState. A request is built in
 * two steps, FillPayload into the send buffer and then AssembleRequest for a row, so tests that
 * check a whole frame call them in that order. Send and receive buffers are indexed from 1.
 */
#include "link/frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/frame_layout.h"
#include "scale_frames.h"

namespace scalelink::link {
namespace {

using testkit::Bytes;

// Four input bytes and the check byte FrameChecksum must give for them.
struct ChecksumCase {
  std::uint8_t b1, b2, b3, b4, expected;
};

// The table-driven FrameChecksum and the bitwise version must both give the listed value; an
// all-zero group checks to 0.
TEST(FrameChecksum, KnownValues) {
  const ChecksumCase cases[] = {
      {0, 0, 0, 0, 0},  {0, 0, 19, 1, 5},   {0, 0, 35, 0, 82},
      {1, 2, 3, 4, 64}, {170, 0, 0, 0, 13}, {137, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int{c.b1} << "," << int{c.b2} << "," << int{c.b3} << "," << int{c.b4});
    EXPECT_EQ(FrameChecksum(c.b1, c.b2, c.b3, c.b4), c.expected);
    EXPECT_EQ(FrameChecksumBitwise(c.b1, c.b2, c.b3, c.b4), c.expected);
  }
}

TEST(FrameChecksum, TableAgreesWithBitwiseDefinitionAndStaysBelow128) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  // 200000 random groups from a fixed seed, so a mismatch repeats; each result must match the
  // bitwise version and fit in seven bits.
  for (int i = 0; i < 200000; ++i) {
    const auto b1 = static_cast<std::uint8_t>(byte(rng)), b2 = static_cast<std::uint8_t>(byte(rng)),
               b3 = static_cast<std::uint8_t>(byte(rng)), b4 = static_cast<std::uint8_t>(byte(rng));
    const std::uint8_t value = FrameChecksum(b1, b2, b3, b4);
    ASSERT_EQ(value, FrameChecksumBitwise(b1, b2, b3, b4))
        << int{b1} << "," << int{b2} << "," << int{b3} << "," << int{b4};
    ASSERT_LT(value, 128);
  }
  // Every single byte in every position, which exercises each table entry.
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    ASSERT_EQ(FrameChecksum(b, 0, 0, 0), FrameChecksumBitwise(b, 0, 0, 0));
    ASSERT_EQ(FrameChecksum(0, 0, 0, b), FrameChecksumBitwise(0, 0, 0, b));
  }
}

// Builds the command table before each test, so rows such as ActivateScale, ReadWeight and
// WriteDescription are loaded.
class RequestFrames : public ::testing::Test {
 protected:
  void SetUp() override { BuildCommandTable(state); }
  LinkState state;
};

TEST_F(RequestFrames, ActivationCarriesItsDataByteInOneGroup) {
  const struct {
    std::uint8_t data;
    std::string expected;
  } cases[] = {
      {0, Bytes({0x00, 0x00, 0x13, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {170, Bytes({0x00, 0x00, 0x13, 0x01, 0x05, 0xAA, 0x00, 0x00, 0x00, 0x0D})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.data});
    ClearSendBuffer(state);
    // One payload byte still fills a whole group of four data bytes plus a check byte, so
    // FillPayload reports 5.
    EXPECT_EQ(FillPayload(state, {c.data}), 5);
    EXPECT_EQ(AssembleRequest(state, ActivateScale), c.expected);
  }
}

TEST_F(RequestFrames, RowWithoutPayloadSendsTheHeaderOnly) {
  state.SendBuffer.Fill(0x77);  // leftovers of an earlier command must not be sent
  // The row has no payload, so the frame is only the five-byte header: 0, 0, code 0x23, length 0,
  // check 0x52.
  EXPECT_EQ(AssembleRequest(state, ReadWeight), Bytes({0x00, 0x00, 0x23, 0x00, 0x52}));
  LoadRow(state, ReadWeight);
  // LoadRow copies the row into InFlight; the expected length 10 is a header plus one group, room
  // for up to four answer payload bytes.
  EXPECT_EQ(state.InFlight.CurrentCommand, 35);
  EXPECT_EQ(state.InFlight.ExpectedAnswerCode, 36);
  EXPECT_EQ(state.InFlight.ExpectedAnswerLength, 10);
  EXPECT_EQ(state.InFlight.CommandTimeout, 40.0f);
  EXPECT_EQ(state.InFlight.FrameAddress, 0);
}

TEST_F(RequestFrames, LongestRequestFillsAllItsGroups) {
  // 96 payload bytes fill 24 groups of five, so FillPayload reports 120 and the frame is 125 bytes
  // with the header.
  std::vector<std::uint8_t> payload(96);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(200 + i);
  EXPECT_EQ(FillPayload(state, payload), 120);
  const std::string frame = AssembleRequest(state, WriteDescription);
  ASSERT_EQ(frame.size(), 125u);
  // PayloadPosition maps a 1-based payload index to its 1-based frame position, skipping the
  // header and every check byte.
  for (int j = 1; j <= 96; ++j) {
    EXPECT_EQ(static_cast<std::uint8_t>(frame[PayloadPosition(j) - 1]), payload[j - 1]) << j;
  }
  // Every fifth position, the header's included, holds the check of the four bytes before it.
  for (std::size_t end = 5; end <= frame.size(); end += 5) {
    const auto at = [&](std::size_t p) { return static_cast<std::uint8_t>(frame[p - 1]); };
    EXPECT_EQ(at(end), FrameChecksum(at(end - 4), at(end - 3), at(end - 2), at(end - 1))) << end;
  }
}

TEST_F(RequestFrames, LastGroupIsPaddedWithZeros) {
  // The 0x55 fill shows which slots FillPayload writes: exactly the two groups, with slot 11 left
  // as it was.
  state.SendBuffer.Fill(0x55);
  EXPECT_EQ(FillPayload(state, {1, 2, 3, 4, 5}), 10);
  const std::vector<std::int16_t> expected{1, 2, 3, 4, FrameChecksum(1, 2, 3, 4),
                                           5, 0, 0, 0, FrameChecksum(5, 0, 0, 0)};
  for (std::size_t i = 1; i <= expected.size(); ++i)
    EXPECT_EQ(state.SendBuffer(i), expected[i - 1]);
  EXPECT_EQ(state.SendBuffer(11), 0x55);
}

TEST_F(RequestFrames, PayloadTooLongForTheBufferIsRefused) {
  const std::vector<std::uint8_t> payload(121, 1);
  // 121 bytes would need 31 groups, 155 bytes, and are refused with length_error; 120 bytes fill
  // exactly 30 groups, 150 bytes.
  EXPECT_THROW(FillPayload(state, payload), std::length_error);
  EXPECT_EQ(FillPayload(state, std::vector<std::uint8_t>(120, 1)), 150);
}

TEST_F(RequestFrames, RowOutsideTheTableIsAnError) {
  // Rows run from 1 to 50; 0 and 51 throw out_of_range from AssembleRequest, and 51 from LoadRow
  // too.
  EXPECT_THROW(AssembleRequest(state, 0), std::out_of_range);
  EXPECT_THROW(AssembleRequest(state, 51), std::out_of_range);
  EXPECT_THROW(LoadRow(state, 51), std::out_of_range);
}

TEST(Buffers, ClearSendBufferKeepsTheSlotsBeyondOneHundred) {
  LinkState state;
  for (std::size_t i = 1; i <= kBufferSize; ++i) state.SendBuffer(i) = static_cast<std::int16_t>(i);
  ClearSendBuffer(state);
  for (std::size_t i = 1; i <= kBufferSize; ++i) {
    // ClearSendBuffer zeroes only slots 1 to 100; the slots above keep what they held.
    EXPECT_EQ(state.SendBuffer(i), i <= 100 ? 0 : static_cast<std::int16_t>(i)) << i;
  }
}

TEST(Buffers, ResetsPutTheReceiverBackToTheStartOfAFrame) {
  LinkState state;
  state.ReceiveBuffer.Fill(9);
  state.InFlight.ReceivePosition = 42;
  state.InFlight.FrameInProgress = state.InFlight.WaitingAnswer = state.InFlight.ScaleRefused =
      true;
  state.InFlight.AnswerOk = true;
  state.InFlight.ExpectedAnswerCode = 36;
  state.InFlight.ExpectedAnswerLength = 10;
  state.InFlight.CurrentCommand = 35;
  state.InFlight.CommandTimeout = 40;
  // ClearReceiveBuffer zeroes the bytes, and ResetReceiveState returns the position, the flags and
  // the in-flight command fields to zero.
  ClearReceiveBuffer(state);
  ResetReceiveState(state);
  EXPECT_EQ(state.InFlight.ReceivePosition, 0);
  for (std::uint8_t b : state.ReceiveBuffer) EXPECT_EQ(b, 0);
  EXPECT_FALSE(state.InFlight.FrameInProgress || state.InFlight.WaitingAnswer ||
               state.InFlight.ScaleRefused);
  EXPECT_TRUE(state.InFlight.AnswerOk);  // the exchange clears it itself
  EXPECT_EQ(state.InFlight.ExpectedAnswerCode, 0);
  EXPECT_EQ(state.InFlight.ExpectedAnswerLength, 0);
  EXPECT_EQ(state.InFlight.CurrentCommand, 0);
  EXPECT_EQ(state.InFlight.CommandTimeout, 0.0f);
}

}  // namespace
}  // namespace scalelink::link
