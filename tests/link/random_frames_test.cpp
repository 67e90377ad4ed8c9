// Random frames and random garbage through the receive paths, with fixed seeds so a failure
// repeats. Valid frames must be accepted, every corrupted one refused, and nothing may throw or
// leave the receive buffer's bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/dispatch.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "link/receiver.h"

namespace scalelink::link {
namespace {

// Stands in for the sale handler: each announced row must be in the log with the sale packet code,
// and calls counts how often the sale path was reached.
class CheckingAnnouncer : public SaleAnnouncer {
 public:
  explicit CheckingAnnouncer(LinkState& state) : state_(state) {}
  void AnnounceSalePacket(std::size_t row) override {
    EXPECT_TRUE(state_.Log.Has(row));
    EXPECT_EQ(state_.Log(row).Code, kSalePacketCode);
    ++calls;
  }
  int calls = 0;

 private:
  LinkState& state_;
};

class RandomFrames : public ::testing::Test {
 protected:
  // Both bounds are inclusive, so Uniform(0, 255) covers every byte value.
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
  std::uint8_t RandomByte() { return static_cast<std::uint8_t>(Uniform(0, 255)); }

  // A request-shaped frame for a random row and payload length, built the way requests are.
  std::string RandomFrame(std::uint8_t row, int payloadLength) {
    // Rewrites the row's lengths so AssembleRequest sends exactly this payload; SentBytes is the
    // frame length minus its five-byte header, so 7 payload bytes give two groups, a 15-byte frame
    // and SentBytes 10.
    CommandDescriptor& d = state.CommandTable(row);
    d.PayloadLength = static_cast<std::uint8_t>(payloadLength);
    d.SentBytes = static_cast<std::uint8_t>(FrameLength(payloadLength) - 5);
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(payloadLength));
    for (auto& b : payload) b = RandomByte();
    FillPayload(state, payload);
    return AssembleRequest(state, row);
  }

  // Resets the receiver and marks an answer as awaited with the given code and length; AnswerOk
  // starts false, so only a pass that accepts the frame sets it.
  void Await(std::uint8_t answerCode, int answerLength) {
    ClearReceiveBuffer(state);
    ResetReceiveState(state);
    state.InFlight.AnswerOk = false;
    state.InFlight.ExpectedAnswerCode = answerCode;
    state.InFlight.ExpectedAnswerLength = answerLength;
    state.InFlight.WaitingAnswer = true;
  }

  std::mt19937 rng{0x5CA1E};
  LinkState state;
};

TEST_F(RandomFrames, ValidFramesAreAcceptedAndEveryFlippedBitRefused) {
  for (int round = 0; round < 3000; ++round) {
    const auto row = static_cast<std::uint8_t>(Uniform(1, 50));
    const int n = Uniform(0, 116);  // 116 payload bytes make the longest frame the buffer holds
    const std::string frame = RandomFrame(row, n);
    SCOPED_TRACE(::testing::Message() << "row " << int{row} << " n " << n);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(FrameLength(n)));

    Await(static_cast<std::uint8_t>(row + 1), static_cast<int>(frame.size()));
    // The whole frame goes in at once; it must be accepted and copied byte for byte into the
    // receive buffer from slot 1.
    BufferProcessing(state, frame);
    ASSERT_TRUE(state.InFlight.AnswerOk);
    ASSERT_FALSE(state.InFlight.FrameInProgress);
    for (std::size_t i = 1; i <= frame.size(); ++i) {
      ASSERT_EQ(state.ReceiveBuffer(i), static_cast<std::uint8_t>(frame[i - 1])) << i;
    }

    std::string corrupted = frame;
    // One bit flipped anywhere, in a data byte or a check byte, breaks the check of its group, so
    // the frame must be refused.
    const auto at = static_cast<std::size_t>(Uniform(0, static_cast<int>(frame.size()) - 1));
    corrupted[at] = static_cast<char>(corrupted[at] ^ (1 << Uniform(0, 7)));
    Await(static_cast<std::uint8_t>(row + 1), static_cast<int>(frame.size()));
    BufferProcessing(state, corrupted);
    ASSERT_FALSE(state.InFlight.AnswerOk) << "bit flipped at position " << at + 1;
  }
}

TEST_F(RandomFrames, AcknowledgementsWithRecordsAreAcceptedByteByByte) {
  for (int round = 0; round < 500; ++round) {
    const int records = Uniform(0, 10);
    // Row-19 frames with ten payload bytes per record, awaited with a length of only 5: after the
    // byte-by-byte pass the expected length must have grown to the whole frame and the record
    // count must match.
    const std::string frame = RandomFrame(19, records * 10);
    Await(kAcknowledgeCode, 5);
    for (char c : frame) ReceiveByte(state, static_cast<unsigned char>(c));
    ASSERT_TRUE(state.InFlight.AnswerOk) << records;
    ASSERT_EQ(state.InFlight.SaleRecordCount, records);
    ASSERT_EQ(state.InFlight.ExpectedAnswerLength, static_cast<int>(frame.size()));
  }
}

TEST_F(RandomFrames, GarbageNeverThrowsNorLeavesTheBuffer) {
  BuildCommandTable(state);
  CheckingAnnouncer announcer(state);
  // Commands 0 and 85 and random answer codes sit beside real ones, so paths with an unknown or
  // missing row run too.
  const std::uint8_t commands[] = {0, ActivateScale, ReadWeight, ManagerLockOn, 85};
  const std::uint8_t codes[] = {0, kSalePacketCode, 36, kAcknowledgeCode, kRefusalCode};
  const std::string ips[] = {"", "10.0.0.5", "10.0.0.6"};
  for (int round = 0; round < 20000; ++round) {
    state.InFlight.WaitingAnswer = Uniform(0, 1) == 1;
    state.InFlight.CurrentCommand = commands[Uniform(0, 4)];
    state.InFlight.ExpectedAnswerCode = Uniform(0, 3) == 0 ? RandomByte() : codes[Uniform(0, 4)];
    state.InFlight.ExpectedAnswerLength = Uniform(0, 3) == 0 ? Uniform(0, 255) : 5 * Uniform(0, 30);
    // Sometimes starts mid-frame, anywhere from 0 to 150, the same range the position must stay
    // within afterwards.
    state.InFlight.ReceivePosition = Uniform(0, 5) == 0 ? Uniform(0, 150) : 0;
    state.InFlight.CurrentIP = ips[Uniform(1, 2)];
    state.PacketCount = static_cast<std::size_t>(Uniform(0, 1100));

    std::string text(static_cast<std::size_t>(Uniform(0, 400)), '\0');
    for (char& c : text) c = static_cast<char>(RandomByte());
    // Setting the third byte, where a header keeps its code, to a known code makes more garbage
    // reach the code-specific paths.
    if (text.size() > 3 && Uniform(0, 3) == 0) text[2] = static_cast<char>(codes[Uniform(0, 4)]);
    SCOPED_TRACE(round);

    ASSERT_NO_THROW(BufferProcessing(state, text));
    ASSERT_GE(state.InFlight.ReceivePosition, 0);
    ASSERT_LE(state.InFlight.ReceivePosition, 150);

    // The same bytes again through the byte-at-a-time path, on whatever state the block pass left
    // behind.
    for (char c : text) ASSERT_NO_THROW(ReceiveByte(state, static_cast<unsigned char>(c)));
    ASSERT_GE(state.InFlight.ReceivePosition, 0);
    ASSERT_LE(state.InFlight.ReceivePosition, 150);

    // Stored the way the arrival handler stores it: as the row written last.
    const std::size_t row = Uniform(0, 1) == 0 ? 1 : state.PacketCount + 1;
    // The row is either 1 or one past PacketCount, so it is always the last row written.
    state.PacketCount = row;
    PacketRecord& record = state.Log.Grow(row);
    record.IP = ips[Uniform(0, 2)];
    record.Data = text;
    state.InFlight.AnswerOk = false;
    LanMessage outcome{};
    // An accepted message must point AnswerIndex at its row, and taking the answer must then mark
    // that row consumed.
    ASSERT_NO_THROW(outcome = DispatchLanMessage(state, row, announcer));
    if (outcome == LanMessage::Accepted) {
      ASSERT_EQ(state.InFlight.AnswerIndex, row);
      ASSERT_NO_THROW(TakeLanAnswer(state, announcer));
      ASSERT_TRUE(state.Log(row).Consumed);
    }
  }
  EXPECT_GT(announcer.calls, 0) << "the garbage never reached the sale path";
}

}  // namespace
}  // namespace scalelink::link
