/*
 * Tests of the serial receive path, fed with frames from the test kit. The SerialExchange fixture
 * puts a LinkState into the moment after a request for one command row was sent and its answer is
 * awaited. Text then goes in whole through BufferProcessing or a byte at a time through
 * ReceiveByte, and the InFlight flags, positions and receive buffer are checked. Free tests cover
 * unsolicited text logged as packet records, the bound on collected serial text, Convert's copy
 * into the receive buffer, ChangeToReadState's rounding, and growth of the packet log.
 */
#include "link/receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "link/command_table.h"
#include "link/frame.h"
#include "scale_frames.h"

namespace scalelink::link {
namespace {

using testkit::Bytes;
using testkit::SalePacket;
using testkit::ScaleFrame;

// A serial exchange for one row, up to the point where it waits for the answer.
class SerialExchange : public ::testing::Test {
 protected:
  // BuildCommandTable runs before LoadRow, so the row is loaded from a filled table. The two flags
  // set at the end mean waiting with nothing accepted yet, which is the start every case is
  // measured from.
  void Begin(std::uint8_t row) {
    BuildCommandTable(state);
    ResetReceiveState(state);
    ClearReceiveBuffer(state);
    LoadRow(state, row);
    state.InFlight.AnswerOk = false;
    state.InFlight.WaitingAnswer = true;
  }
  // ReceiveBuffer is indexed from 1, so this returns buffer positions 1..count, comparable with
  // the first count characters of the fed text.
  std::string Received(std::size_t count) const {
    std::string out;
    for (std::size_t i = 1; i <= count; ++i)
      out.push_back(static_cast<char>(state.ReceiveBuffer(i)));
    return out;
  }
  LinkState state;
};

// The position is 1-based like ReceiveBuffer, so position 10 changes frame[9].
std::string WithByte(std::string frame, std::size_t position, int value) {
  frame[position - 1] = static_cast<char>(value);
  return frame;
}

// One expected outcome of feeding a whole text after Begin(row); the four flags are the InFlight
// values afterwards.
struct SerialCase {
  const char* name;
  std::uint8_t row;
  std::string text;
  bool answerOk, waiting, inProgress, refused;
  int position;        // ReceivePosition afterwards: where the receiver stopped
  int expectedLength;  // ExpectedAnswerLength afterwards
};

// Each case starts again from Begin, so no flag or buffer byte carries over from the case before.
TEST_F(SerialExchange, FrameReceiverOutcomes) {
  // Three payload bytes make one padded group: 5 header bytes plus 4 data and 1 check byte, 10 in
  // all, hence the expected lengths of 10.
  const std::string weight = ScaleFrame(36, {0x12, 0x34, 0x56});
  const SerialCase cases[] = {
      {"complete weight answer", ReadWeight, weight, true, true, false, false, 10, 10},
      {"bad check byte at 10", ReadWeight, WithByte(weight, 10, weight[9] ^ 1), false, false, false,
       false, 10, 10},
      {"bad header check byte", ReadWeight, WithByte(weight, 5, weight[4] ^ 0x40), false, false,
       false, false, 5, 10},
      {"refusal stops at byte 3", ReadWeight, WithByte(weight, 3, 85), false, false, false, true, 3,
       10},
      {"acknowledgement without records", ManagerLockOn, ScaleFrame(170, {}), true, true, false,
       false, 5, 5},
      {"acknowledgement length 7 fails at 4", ManagerLockOn, ScaleFrame(170, {}, 0, 7), false,
       false, true, false, 4, 5},
      {"acknowledgement length 110 fails at 4", ManagerLockOn, ScaleFrame(170, {}, 0, 110), false,
       false, true, false, 4, 5},
      // Five bytes times ceil(10 / 4) plus the header: 20, so five bytes leave the frame open.
      {"acknowledgement length 10 waits for 20", ManagerLockOn, ScaleFrame(170, {}, 0, 10), false,
       true, true, false, 5, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin(c.row);
    BufferProcessing(state, c.text);
    EXPECT_EQ(state.InFlight.AnswerOk, c.answerOk);
    EXPECT_EQ(state.InFlight.WaitingAnswer, c.waiting);
    EXPECT_EQ(state.InFlight.FrameInProgress, c.inProgress);
    EXPECT_EQ(state.InFlight.ScaleRefused, c.refused);
    EXPECT_EQ(state.InFlight.ReceivePosition, c.position);
    EXPECT_EQ(state.InFlight.ExpectedAnswerLength, c.expectedLength);
    // Only the bytes up to the stop position are stored, unchanged.
    EXPECT_EQ(Received(c.position), c.text.substr(0, c.position));
    // Begin cleared the buffer, so a nonzero byte here would mean the receiver stored bytes after
    // the point where it stopped.
    EXPECT_EQ(state.ReceiveBuffer(c.position + 1), 0) << "fed past the stop";
    EXPECT_EQ(state.PacketCount, 0u) << "an awaited answer is not logged";
  }
}

// Ten record bytes give a length byte of 10, so the frame is 5 + 5 × ceil(10/4) = 20 bytes and
// holds one 10-byte sale record.
TEST_F(SerialExchange, AcknowledgementWithRecordsCompletesAtItsRaisedLength) {
  Begin(ManagerLockOn);
  const std::string ack = ScaleFrame(170, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  for (char c : ack) ReceiveByte(state, static_cast<unsigned char>(c));
  EXPECT_TRUE(state.InFlight.AnswerOk);
  EXPECT_FALSE(state.InFlight.FrameInProgress);
  EXPECT_EQ(state.InFlight.SaleRecordCount, 1);
  EXPECT_EQ(state.InFlight.ExpectedAnswerLength, 20);
}

// Five payload bytes need two groups, so the frame is 5 + 10 = 15 bytes. Since ReceivePosition
// stays 0, the text is rejected before any byte is fed.
TEST_F(SerialExchange, TextOfTheWrongLengthChangesNothing) {
  Begin(ReadWeight);
  BufferProcessing(state, ScaleFrame(36, {1, 2, 3, 4, 5}));  // 15 bytes where 10 are expected
  EXPECT_EQ(state.InFlight.ReceivePosition, 0);
  EXPECT_FALSE(state.InFlight.AnswerOk);
  EXPECT_TRUE(state.InFlight.WaitingAnswer);
  EXPECT_EQ(state.PacketCount, 0u);
}

// 116 payload bytes fill exactly 29 groups: 5 + 29 × 5 = 150 bytes, the full answer.
TEST_F(SerialExchange, BytesBeyondTheBufferFailTheAnswerWithoutOverflowing) {
  Begin(ReadWeight);
  state.InFlight.ExpectedAnswerLength = 150;  // the longest frame the buffer holds
  std::vector<std::uint8_t> payload(116);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const std::string frame = ScaleFrame(36, payload);
  ASSERT_EQ(frame.size(), 150u);
  for (char c : frame) ReceiveByte(state, static_cast<unsigned char>(c));
  ASSERT_TRUE(state.InFlight.AnswerOk);

  // Once the answer is complete, the 300 extra bytes move neither the position nor the stored
  // frame. They only turn the answer into a failure.
  for (int extra = 0; extra < 300; ++extra) ReceiveByte(state, 0xEE);
  EXPECT_EQ(state.InFlight.ReceivePosition, 150);
  EXPECT_FALSE(state.InFlight.AnswerOk);
  EXPECT_FALSE(state.InFlight.WaitingAnswer);
  EXPECT_TRUE(state.InFlight.FrameInProgress);  // reported as an answer of the wrong length
  EXPECT_EQ(Received(150), frame);
}

// The 5-byte acknowledgement and a 20-byte sale packet arrive as one text. The acknowledgement
// answers the activation, and the sale that follows is logged as row 1. The sale's own bytes end
// up at buffer position 1 onward.
TEST_F(SerialExchange, ActivationFollowedByASalePacketLogsTheSale) {
  Begin(ActivateScale);
  const std::string sale = SalePacket(1);
  BufferProcessing(state, ScaleFrame(170, {}) + sale);
  EXPECT_TRUE(state.InFlight.AnswerOk);
  ASSERT_EQ(state.PacketCount, 1u);
  const PacketRecord& row = state.Log(1);
  // Serial records carry an empty IP. Aux holds the sale packet's second byte, 1 here.
  EXPECT_EQ(row.IP, "");
  EXPECT_EQ(row.Data, sale);
  EXPECT_EQ(row.Code, 20);
  EXPECT_EQ(row.Aux, 1);
  EXPECT_FALSE(row.Consumed);
  EXPECT_EQ(state.InFlight.ExpectedAnswerCode, kSalePacketCode);
  EXPECT_EQ(Received(20), sale);
}

// With no exchange waiting, every text is logged, even an empty one. Aux is taken from the second
// byte only for the sale code: the weight frame's 9 is not recorded.
TEST_F(SerialExchange, UnsolicitedTextIsLoggedWithItsCodes) {
  const struct {
    std::string text;
    std::uint8_t code, aux, expectedCode;
  } cases[] = {
      {SalePacket(3), 20, 3, kSalePacketCode},
      {ScaleFrame(36, {1}, 9), 36, 0, 0},
      {Bytes({20, 20}), 0, 0, 0},  // too short to carry a code
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    BuildCommandTable(state);
    ResetReceiveState(state);
    // Row 2 is pre-filled with stale values, so each assertion shows that the field was
    // overwritten rather than left over.
    state.PacketCount = 1;
    state.Log(2) = PacketRecord{"x", "old", 20, true, 7};  // a row used before
    BufferProcessing(state, c.text);
    ASSERT_EQ(state.PacketCount, 2u);
    const PacketRecord& row = state.Log(2);
    EXPECT_EQ(row.Data, c.text);
    EXPECT_EQ(row.IP, "");
    EXPECT_EQ(row.Code, c.code);
    EXPECT_EQ(row.Aux, c.aux);
    EXPECT_FALSE(row.Consumed);
    EXPECT_EQ(state.InFlight.ExpectedAnswerCode, c.expectedCode);
  }
}

// Characters that arrive while no exchange waits: a sale report is logged once whole, and noise
// that no report can be is dropped before it grows past the longest message.
TEST(CollectSerialText, NoiseIsDroppedAndTheNextReportStillLogged) {
  // Ten thousand stray characters must never let the collected text reach kMaxSerialText, and
  // nothing is logged from them.
  LinkState state;
  for (int i = 0; i < 10000; ++i) {
    CollectSerialText(state, "x");
    ASSERT_LT(state.SerialRxText.size(), kMaxSerialText) << i;
  }
  EXPECT_EQ(state.PacketCount, 0u);

  state.SerialRxText.clear();  // what the next exchange does with leftovers
  const std::string report = SalePacket(4);
  for (char c : report) CollectSerialText(state, std::string(1, c));
  ASSERT_EQ(state.PacketCount, 1u);
  EXPECT_EQ(state.Log(1).Data, report);
  EXPECT_TRUE(state.SerialRxText.empty());
}

// While an exchange waits, a scale that never falls quiet fills the text up to the bound and no
// further; that is where the exchange's wait ends (SerialTextFull).
TEST_F(SerialExchange, AnswerTextStopsGrowingAtTheBound) {
  // Both rows fill the text to exactly the bound after 1000 characters. For a weight read, the
  // wait limit ends at CommandTimeout minus 999; for an activation it keeps the 2070 set here.
  for (std::uint8_t row : {ActivateScale, ReadWeight}) {
    SCOPED_TRACE(int(row));
    Begin(row);
    state.SerialRxText.clear();
    state.InFlight.WaitLimit = 2070;
    for (int i = 0; i < 1000; ++i) CollectSerialText(state, "x");
    EXPECT_EQ(state.SerialRxText.size(), kMaxSerialText);
    EXPECT_TRUE(SerialTextFull(state));
    if (row == ActivateScale) {
      EXPECT_EQ(state.InFlight.WaitLimit, 2070) << "an activation's answer may pause";
    } else {
      EXPECT_EQ(state.InFlight.WaitLimit, state.InFlight.CommandTimeout - 999)
          << "silence allowed shrinks";
    }
  }
}

// The 200-byte text is longer than the buffer, so only kBufferSize bytes are copied, starting with
// 255 at position 1. The later two-byte Convert overwrites positions 1 and 2 and leaves position 3
// at 253, the value from the first copy.
TEST(Convert, CopiesUpToTheBufferAndKeepsWhatFollows) {
  LinkState state;
  state.ReceiveBuffer.Fill(0xCC);
  std::string text(200, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(255 - i);
  EXPECT_EQ(Convert(state, text), 0);
  for (std::size_t i = 1; i <= kBufferSize; ++i) {
    EXPECT_EQ(state.ReceiveBuffer(i), static_cast<std::uint8_t>(255 - (i - 1))) << i;
  }
  Convert(state, Bytes({1, 2}));
  EXPECT_EQ(state.ReceiveBuffer(2), 2);
  EXPECT_EQ(state.ReceiveBuffer(3), static_cast<std::uint8_t>(253));
}

// The cases show ties rounding to the even row: 2.5 to 2, 3.5 to 4, 999.5 and 1000.5 both to 1000.
// A fresh log accepts row 1000 and refuses 1001 (1000.51), and refuses 0.5 (which becomes 0),
// zero, negatives, NaN and infinities.
TEST(ChangeToReadState, RoundsHalfToEvenAndRefusesRowsOutsideTheLog) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double index;
    std::size_t row;  // 0: the call is refused
  } cases[] = {{1, 1},         {1.4999, 1},   {2.5, 2}, {3.5, 4}, {0.6, 1},
               {1000.5, 1000}, {999.5, 1000}, {0.5, 0}, {0, 0},   {-1, 0},
               {1000.51, 0},   {1e300, 0},    {nan, 0}, {inf, 0}, {-inf, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    LinkState state;
    if (c.row == 0) {
      EXPECT_THROW(ChangeToReadState(state, c.index), std::out_of_range);
      // A refused call must not mark any row as consumed.
      for (std::size_t r = 1; r <= state.Log.Rows(); ++r) ASSERT_FALSE(state.Log(r).Consumed);
    } else {
      ChangeToReadState(state, c.index);
      EXPECT_TRUE(state.Log(c.row).Consumed);
    }
  }
}

// Starting the count at 999 and then 9999 makes each pair of logs land on rows 1000–1001 and
// 10000–10001. The log must grow to hold them while row 5 keeps its data.
TEST(PacketLog, GrowsPastItsFirstRowsAndKeepsContents) {
  LinkState state;
  state.Log(5).Data = "five";
  for (std::size_t start : {std::size_t{999}, std::size_t{9999}}) {
    state.PacketCount = start;
    BufferProcessing(state, "a" + std::to_string(start + 1));
    BufferProcessing(state, "b" + std::to_string(start + 2));
    EXPECT_EQ(state.PacketCount, start + 2);
    ASSERT_GE(state.Log.Rows(), start + 2);
  }
  EXPECT_EQ(state.Log(5).Data, "five");
  EXPECT_EQ(state.Log(1000).Data, "a1000");
  EXPECT_EQ(state.Log(1001).Data, "b1001");
  EXPECT_EQ(state.Log(10000).Data, "a10000");
  EXPECT_EQ(state.Log(10001).Data, "b10001");
}

}  // namespace
}  // namespace scalelink::link
