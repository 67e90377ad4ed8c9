// A command's request laid into SendBuffer, and the answer read back in payload numbering.
#include "link/command_io.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"

namespace scalelink::link {
namespace {

// Returns n bytes counting up from first, wrapping past 255 through the cast.
std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

TEST(LayRequest, SendsThePayloadAndSetsOnlyTheRowThatAsksForIt) {
  struct Case {
    const char* what;
    std::uint8_t row;
    Request request;
    std::uint8_t payloadLength, sentBytes;  // the row's after the call
  };
  // The first two cases run on the same row in order, so the second shows a shorter request
  // shrinking what the first set: 29 bytes make 8 groups and 40 sent bytes, 21 make 6 and 30.
  // Requests flagged false keep the row's table lengths, as WriteScaleInfo keeps 11 against the 12
  // offered.
  const Case cases[] = {
      {"the long record", WriteDirectMemory, {Counting(29, 1), true}, 29, 40},
      {"then the short one", WriteDirectMemory, {Counting(21, 1), true}, 21, 30},
      {"a fixed row", WritePavilionNumber, {{7, 8}, false}, 2, 5},
      {"a fixed row keeps its length", WriteScaleInfo, {Counting(12, 1), false}, 11, 15},
  };
  LinkState state;
  BuildCommandTable(state);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.SendBuffer.Fill(0x77);  // what earlier commands left
    LayRequest(state, c.row, c.request);
    EXPECT_EQ(state.CommandTable(c.row).PayloadLength, c.payloadLength);
    EXPECT_EQ(state.CommandTable(c.row).SentBytes, c.sentBytes);
    const std::string frame = AssembleRequest(state, c.row);
    EXPECT_EQ(frame.size(), 5u + c.sentBytes);
    EXPECT_TRUE(FrameChecksValid(frame));
    for (int j = 1; j <= c.payloadLength; ++j) {
      EXPECT_EQ(static_cast<std::uint8_t>(frame[PayloadPosition(j) - 1]), c.request.Payload[j - 1]);
    }
    // filled counts the slots the payload's groups take, 40 for 29 bytes, and the loop then
    // expects LayRequest to have zeroed every later slot up to 100 and left slots past 100 as they
    // were.
    const auto filled =
        static_cast<std::size_t>(FrameLength(static_cast<int>(c.request.Payload.size())) - 5);
    for (std::size_t slot = filled + 1; slot <= kBufferSize; ++slot) {
      ASSERT_EQ(state.SendBuffer(slot), slot <= 100 ? 0 : 0x77) << "slot " << slot;
    }
  }
}

TEST(Answer, ReadsPayloadBytesAcrossTheCheckBytes) {
  const std::vector<std::uint8_t> payload = Counting(96, 100);
  const std::string frame = BuildFrame(9, payload);
  // Slots index from 1, so frame byte i goes into slot i + 1.
  Slots<std::uint8_t, kBufferSize> received;
  for (std::size_t i = 0; i < frame.size(); ++i)
    received(i + 1) = static_cast<std::uint8_t>(frame[i]);

  // The second argument is what SaleRecordCount gives back, as checked below.
  const Answer fromBuffer(received, 3);
  const Answer fromFrame(frame, 3);
  for (int j = 1; j <= 96; ++j) {
    ASSERT_EQ(fromBuffer.Data(j), payload[j - 1]) << j;
    ASSERT_EQ(fromFrame.Data(j), payload[j - 1]) << j;
  }
  EXPECT_EQ(fromBuffer.SaleRecordCount(), 3);
}

TEST(Answer, ReadsOnlyWhatTheBufferHolds) {
  // Longer than the buffer: the rest is left out, not written past its end.
  const Answer answer(std::string(400, '\x05'));
  // Payload byte 116 is the fourth byte of group 29: 5 header bytes, plus 28 groups of five, plus
  // 4 make 149.
  EXPECT_EQ(answer.Data(116), 5);  // at position 149
  for (int j : {-4, 0, 117, 1000}) EXPECT_THROW(answer.Data(j), std::out_of_range) << j;
  // A short frame reads zeros beyond its end, as a cleared ReceiveBuffer would.
  EXPECT_EQ(Answer(std::string("\0\0\x24\x03\x4F\x01", 6)).Data(2), 0);
}

}  // namespace
}  // namespace scalelink::link
