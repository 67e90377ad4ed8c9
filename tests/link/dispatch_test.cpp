/*
 * Tests how LAN arrivals become answers and sale announcements. StoreLanArrival writes each
 * arrival into log row 1, and DispatchLanMessage classifies that row into a LanMessage outcome and
 * may set InFlight.AnswerOk and AnswerIndex. TakeLanAnswer then copies the accepted answer into
 * ReceiveBuffer, splitting an activation acknowledgement from whatever followed it into a new log
 * row and announcing that row when it is a sale packet. A strict mock stands in for the announcer,
 * so any announcement not expected fails. NextLanMessage is checked on its own for how it groups
 * one connection's frames into messages.
 */
#include "link/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "link/command_table.h"
#include "link/frame.h"
#include "scale_frames.h"

namespace scalelink::link {
namespace {

using ::testing::Invoke;
using ::testing::StrictMock;
using testkit::Bytes;
using testkit::SalePacket;
using testkit::ScaleFrame;

// Records the log row each sale announcement names.
class MockAnnouncer : public SaleAnnouncer {
 public:
  MOCK_METHOD(void, AnnounceSalePacket, (std::size_t row), (override));
};

constexpr const char* kScaleIP = "10.0.0.5";

// A LAN exchange waiting for its answer, as the transport leaves it before events run.
class LanExchange : public ::testing::Test {
 protected:
  // Prepares a fresh exchange for row; AnswerOk and AnswerIndex are set after LoadRow so each case
  // starts with nothing accepted, whatever LoadRow leaves in them.
  void Begin(std::uint8_t row) {
    BuildCommandTable(state);
    ResetReceiveState(state);
    ClearReceiveBuffer(state);
    state.InFlight.CurrentIP = kScaleIP;
    LoadRow(state, row);
    state.InFlight.AnswerOk = false;
    state.InFlight.AnswerIndex = 0;
  }
  // What the arrival handler does: overwrite row 1, then dispatch it.
  LanMessage Arrive(const std::string& ip, const std::string& data) {
    StoreLanArrival(state, ip, data);
    return DispatchLanMessage(state, 1, announcer);
  }
  LinkState state;
  StrictMock<MockAnnouncer> announcer;
};

struct LanCase {
  const char* name;
  std::uint8_t row;
  std::string ip;
  std::string data;
  // What DispatchLanMessage must return for data arriving from ip while row awaits its answer.
  LanMessage outcome;
};

TEST_F(LanExchange, AnswersAreAcceptedOnlyFromTheAddressedScaleWithTheExpectedCode) {
  const std::string weight = ScaleFrame(36, {1, 2, 3});
  // The weight frame is 10 bytes (header plus one group), so 9 and 11 bytes are wrong lengths,
  // while two bytes are too short to classify; the activation answer is accepted bare, cut to
  // three bytes, or with a sale packet behind it.
  const LanCase cases[] = {
      {"the awaited answer", ReadWeight, kScaleIP, weight, LanMessage::Accepted},
      {"another scale", ReadWeight, "10.0.0.6", weight, LanMessage::LoggedOnly},
      {"an address that only starts alike", ReadWeight, "10.0.0.50", weight,
       LanMessage::LoggedOnly},
      {"another code", ReadWeight, kScaleIP, ScaleFrame(38, {1, 2, 3}), LanMessage::LoggedOnly},
      {"two bytes", ReadWeight, kScaleIP, Bytes({0, 0}), LanMessage::Short},
      {"one byte short", ReadWeight, kScaleIP, weight.substr(0, 9), LanMessage::WrongLength},
      {"one byte long", ReadWeight, kScaleIP, weight + '\0', LanMessage::WrongLength},
      {"activation, bare", ActivateScale, kScaleIP, ScaleFrame(170, {}), LanMessage::Accepted},
      {"activation with more behind", ActivateScale, kScaleIP, ScaleFrame(170, {}) + SalePacket(0),
       LanMessage::Accepted},
      {"activation, three bytes", ActivateScale, kScaleIP, Bytes({0, 0, 170}),
       LanMessage::Accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin(c.row);
    state.InFlight.AnswerOk = true;  // an earlier wrong answer must not stay accepted
    const bool accepted = c.outcome == LanMessage::Accepted;
    const bool before = state.InFlight.AnswerOk;
    EXPECT_EQ(Arrive(c.ip, c.data), c.outcome);
    // Acceptance sets AnswerOk and a wrong-length answer clears it, while Short and LoggedOnly
    // must leave the true value set above.
    if (accepted || c.outcome == LanMessage::WrongLength) {
      EXPECT_EQ(state.InFlight.AnswerOk, accepted);
    } else {
      EXPECT_EQ(state.InFlight.AnswerOk, before)
          << "a message that is not the answer changes nothing";
    }
    // Only an accepted answer points AnswerIndex at row 1.
    EXPECT_EQ(state.InFlight.AnswerIndex, accepted ? 1u : 0u);
    // Every outcome leaves the arrival in row 1, unconsumed, as the log's only packet.
    EXPECT_EQ(state.Log(1).Data, c.data);
    EXPECT_FALSE(state.Log(1).Consumed);
    EXPECT_EQ(state.PacketCount, 1u);
  }
}

TEST_F(LanExchange, ShortMessageLeavesNoEarlierCodeInItsRow) {
  Begin(ReadWeight);
  // Row 1 is seeded with an earlier arrival's code and aux, and a two-byte arrival must reset both
  // to zero.
  state.Log(1).Code = 20;
  state.Log(1).Aux = 4;
  EXPECT_EQ(Arrive(kScaleIP, Bytes({0, 9})), LanMessage::Short);
  EXPECT_EQ(state.Log(1).Code, 0);
  EXPECT_EQ(state.Log(1).Aux, 0);
}

TEST_F(LanExchange, SalePacketIsAnnouncedAndClearsAnswerOkAfterwards) {
  Begin(ReadWeight);
  const std::string sale = SalePacket(1);
  // The announcement sees row 1 with the sale's data and aux and the expected answer code switched
  // to the sale packet; it then marks the row consumed and sets AnswerOk, which DispatchLanMessage
  // must clear again once the call returns.
  EXPECT_CALL(announcer, AnnounceSalePacket(1u)).WillOnce(Invoke([&](std::size_t row) {
    EXPECT_EQ(state.Log(row).Data, sale);
    EXPECT_EQ(state.Log(row).Aux, 1);
    EXPECT_EQ(state.InFlight.ExpectedAnswerCode, kSalePacketCode);
    state.Log(row).Consumed = true;
    state.InFlight.AnswerOk = true;  // the re-activation inside the announcement succeeded
  }));
  // From any scale, whatever the running exchange waits for.
  EXPECT_EQ(Arrive("10.0.0.9", sale), LanMessage::SalePacket);
  EXPECT_FALSE(state.InFlight.AnswerOk);
  EXPECT_EQ(state.Log(1).Code, kSalePacketCode);
  EXPECT_EQ(state.InFlight.AnswerIndex, 0u);
}

TEST_F(LanExchange, TakesAPlainAnswerWhole) {
  Begin(ReadWeight);
  const std::string weight = ScaleFrame(36, {1, 2, 3});
  ASSERT_EQ(Arrive(kScaleIP, weight), LanMessage::Accepted);
  TakeLanAnswer(state, announcer);
  EXPECT_TRUE(state.Log(1).Consumed);
  EXPECT_EQ(state.PacketCount, 1u);
  // ReceiveBuffer is indexed from 1, so frame byte i - 1 lands in slot i.
  for (std::size_t i = 1; i <= weight.size(); ++i) {
    EXPECT_EQ(state.ReceiveBuffer(i), static_cast<std::uint8_t>(weight[i - 1])) << i;
  }
}

TEST_F(LanExchange, ActivationAnswerIsSplitAndTheSaleBehindItAnnounced) {
  Begin(ActivateScale);
  const std::string ack = ScaleFrame(170, {});
  const std::string sale = SalePacket(1);
  // The arrival holds the 5-byte acknowledgement then the sale; the split must put the sale into
  // new row 2 with the same address, its own code and aux, still unconsumed when announced.
  ASSERT_EQ(Arrive(kScaleIP, ack + sale), LanMessage::Accepted);
  EXPECT_CALL(announcer, AnnounceSalePacket(2u)).WillOnce(Invoke([&](std::size_t row) {
    const PacketRecord& r = state.Log(row);
    EXPECT_EQ(r.IP, kScaleIP);
    EXPECT_EQ(r.Data, sale);
    EXPECT_EQ(r.Code, kSalePacketCode);
    EXPECT_EQ(r.Aux, 1);
    EXPECT_FALSE(r.Consumed);
  }));
  TakeLanAnswer(state, announcer);
  EXPECT_EQ(state.Log(1).Data, ack);
  EXPECT_TRUE(state.Log(1).Consumed);
  EXPECT_EQ(state.PacketCount, 2u);
  EXPECT_TRUE(state.InFlight.AnswerOk);
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(state.ReceiveBuffer(i), static_cast<std::uint8_t>(ack[i - 1]));
  }
  EXPECT_EQ(state.ReceiveBuffer(6), 0) << "only the acknowledgement is the answer";
}

// On the LAN every arrival reuses row 1: another scale's report can take the row between the
// acceptance of an activation answer and its collection. The sale behind the answer must survive.
TEST_F(LanExchange, AnAnswerWhoseRowWasTakenOverIsStillSplitFromItsCopy) {
  Begin(ActivateScale);
  const std::string ack = ScaleFrame(170, {});
  const std::string sale = SalePacket(3);
  ASSERT_EQ(Arrive(kScaleIP, ack + sale), LanMessage::Accepted);
  const std::string other = SalePacket(9);
  // Overwrites row 1 as a later, already handled report from another address would; TakeLanAnswer
  // must still split the accepted arrival, not what row 1 now holds.
  state.Log(1) = PacketRecord{"127.0.0.77", other, 20, true, 9};  // the other report, handled

  EXPECT_CALL(announcer, AnnounceSalePacket(2u)).WillOnce(Invoke([&](std::size_t row) {
    EXPECT_EQ(state.Log(row).IP, kScaleIP);
    EXPECT_EQ(state.Log(row).Data, sale);
  }));
  TakeLanAnswer(state, announcer);
  EXPECT_EQ(state.Log(1).Data, other) << "the other scale's row is left as it is";
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(state.ReceiveBuffer(i), static_cast<std::uint8_t>(ack[i - 1]));
  }
}

TEST_F(LanExchange, RemainderThatIsNoSaleIsOnlyLogged) {
  Begin(ActivateScale);
  const std::string rest = ScaleFrame(36, {1});
  ASSERT_EQ(Arrive(kScaleIP, ScaleFrame(170, {}) + rest), LanMessage::Accepted);
  TakeLanAnswer(state, announcer);  // the strict mock fails on any announcement
  // A remainder that is no sale packet still gets row 2, with its own code, left unconsumed.
  EXPECT_EQ(state.Log(2).Data, rest);
  EXPECT_EQ(state.Log(2).Code, 36);
  EXPECT_FALSE(state.Log(2).Consumed);
}

TEST_F(LanExchange, ShortActivationAnswerAddsNoEmptyRow) {
  Begin(ActivateScale);
  // Row 2 is seeded so that an empty remainder row written over it would show.
  state.Log(2).Data = "kept";
  ASSERT_EQ(Arrive(kScaleIP, Bytes({0, 0, 170})), LanMessage::Accepted);
  TakeLanAnswer(state, announcer);
  EXPECT_EQ(state.PacketCount, 1u);
  EXPECT_TRUE(state.Log(1).Consumed);
  EXPECT_EQ(state.Log(2).Data, "kept");
}

TEST_F(LanExchange, SplitThatGrowsTheLogKeepsTheAcknowledgement) {
  Begin(ActivateScale);
  const std::string ack = ScaleFrame(170, {});
  ASSERT_EQ(Arrive(kScaleIP, ack + SalePacket(0)), LanMessage::Accepted);
  // With PacketCount at the log's initial size the remainder needs row kInitialRows + 1, so the
  // log grows during the split, and row 1 must still hold the acknowledgement and its address
  // afterwards.
  state.PacketCount = PacketLog::kInitialRows;  // the remainder needs a row the log lacks
  EXPECT_CALL(announcer, AnnounceSalePacket(PacketLog::kInitialRows + 1));
  TakeLanAnswer(state, announcer);
  EXPECT_EQ(state.Log(1).Data, ack);
  EXPECT_EQ(state.Log(1).IP, kScaleIP);
  EXPECT_EQ(state.Log(PacketLog::kInitialRows + 1).IP, kScaleIP);
}

// A peer that streams bytes fills one arrival as fast as the loop reads. Nothing of a message is
// read past the receive buffer, so the row keeps that much and every outcome stays as it was: the
// acknowledgement is accepted and the whole sale packet behind it announced.
TEST_F(LanExchange, AnArrivalIsKeptOnlyAsFarAsTheReceiveBufferReaches) {
  Begin(ActivateScale);
  const std::string ack = ScaleFrame(170, {});
  const std::string sale = SalePacket(2);
  // A 1 MiB arrival, far beyond kMaxLanMessage.
  const std::string flood(1 << 20, 'x');
  ASSERT_EQ(Arrive(kScaleIP, ack + sale + flood), LanMessage::Accepted);
  EXPECT_EQ(state.Log(1).Data.size(), kMaxLanMessage);
  EXPECT_CALL(announcer, AnnounceSalePacket(2u)).WillOnce(Invoke([&](std::size_t row) {
    EXPECT_EQ(state.Log(row).Data.substr(0, sale.size()), sale);
    // The remainder is what is left of the kept kMaxLanMessage bytes after the 5-byte
    // acknowledgement.
    EXPECT_EQ(state.Log(row).Data.size(), kMaxLanMessage - ack.size());
  }));
  TakeLanAnswer(state, announcer);

  // A flood from another scale is cut the same way and only logged, and the log keeps its initial
  // row count.
  EXPECT_EQ(Arrive("10.0.0.9", flood), LanMessage::LoggedOnly);
  EXPECT_EQ(state.Log(1).Data.size(), kMaxLanMessage);
  EXPECT_EQ(state.Log.Rows(), PacketLog::kInitialRows);
}

TEST_F(LanExchange, AnswerIndexNamingNoRowStillTakesTheAcceptedAnswer) {
  Begin(ReadWeight);
  const std::string weight = ScaleFrame(36, {1, 2, 3});
  ASSERT_EQ(Arrive(kScaleIP, weight), LanMessage::Accepted);
  // Clearing AnswerIndex after acceptance leaves no row to mark, yet the answer is still copied,
  // as slot 6 holding the first payload byte 1 shows.
  state.InFlight.AnswerIndex = 0;
  TakeLanAnswer(state, announcer);
  EXPECT_EQ(state.ReceiveBuffer(6), 1);
  EXPECT_FALSE(state.Log(1).Consumed) << "no row named, none marked";
}

}  // namespace
}  // namespace scalelink::link

namespace scalelink::link {
namespace {

using testkit::Bytes;
using testkit::SalePacket;
using testkit::ScaleFrame;

// The messages of one connection's whole frames: one frame each, except the awaited activation's
// acknowledgement with the frame right behind it in the same arrival, whatever that frame is,
// which stays one message.
TEST(NextLanMessage, IsOneFrameExceptTheAwaitedActivationsAcknowledgementWithWhatCameBehindIt) {
  const std::string weight = ScaleFrame(36, {1, 2, 3});
  const std::string ack = ScaleFrame(170, {});
  const std::string report = SalePacket(1);
  // What the link awaits when the frames arrive: nothing, this scale's activation, another scale's
  // activation, a weight answer, or a pass waiting for this scale.
  enum class During { Nothing, Activation, ActivationOfAnother, Weight, Pass };
  struct Case {
    const char* name;
    std::vector<LanFrame> frames;  // each with the arrival it came in
    During during;
    std::vector<std::string> messages;
  };
  // The cases show the merge takes only the first frame behind the acknowledgement, only from the
  // same arrival, only when the acknowledgement comes first, and only while this scale's
  // activation or a pass for it is awaited; a weight exchange or another scale's activation keeps
  // frames apart.
  const Case cases[] = {
      {"nothing", {}, During::Nothing, {}},
      {"one frame", {{weight, 1}}, During::Nothing, {weight}},
      {"two reports", {{report, 1}, {SalePacket(2), 1}}, During::Nothing, {report, SalePacket(2)}},
      {"answer then report", {{weight, 1}, {report, 1}}, During::Weight, {weight, report}},
      {"acknowledgement then report", {{ack, 1}, {report, 1}}, During::Nothing, {ack, report}},
      {"the activation's own answer",
       {{ack, 1}, {report, 1}, {report, 1}},
       During::Activation,
       {ack + report, report}},
      {"an acknowledgement behind it", {{ack, 1}, {ack, 1}}, During::Activation, {ack + ack}},
      {"a weight answer behind it", {{ack, 1}, {weight, 1}}, During::Activation, {ack + weight}},
      {"a pass's answer", {{ack, 1}, {ack, 1}}, During::Pass, {ack + ack}},
      {"a report of a later arrival", {{ack, 1}, {report, 2}}, During::Activation, {ack, report}},
      {"an acknowledgement of a later arrival",
       {{ack, 3}, {ack, 4}},
       During::Activation,
       {ack, ack}},
      {"another scale's activation",
       {{ack, 1}, {report, 1}},
       During::ActivationOfAnother,
       {ack, report}},
      {"a report then the acknowledgement",
       {{report, 1}, {ack, 1}},
       During::Activation,
       {report, ack}},
  };
  for (const Case& c : cases) {
    LinkState state;
    PassExchanges pass;
    state.InFlight.CurrentIP = c.during == During::ActivationOfAnother ? "127.0.0.3" : "127.0.0.2";
    if (c.during == During::Pass) {
      // The pass waits for this scale; the exchange in flight is nobody's.
      pass.Rows.push_back(state.InFlight);
      pass.Registry.push_back(1);
      pass.Sent.push_back(true);
      pass.ByIP.emplace("127.0.0.2", 0);
      pass.Waiting = 1;
      // state.Pass points at the local pass, which lives only for this loop iteration.
      state.Pass = &pass;
      state.InFlight.CurrentIP.clear();
    } else if (c.during != During::Nothing) {
      // ExchangeDepth 1 marks one exchange in flight, awaiting either a weight answer or the
      // activation.
      state.ExchangeDepth = 1;
      state.InFlight.CurrentCommand = c.during == During::Weight ? ReadWeight : ActivateScale;
    }
    std::deque<LanFrame> frames(c.frames.begin(), c.frames.end());
    std::vector<std::string> messages;
    // The loop ends at the first empty optional, so each call must take the frames it returns off
    // the deque.
    while (std::optional<std::string> m = NextLanMessage(state, "127.0.0.2", frames)) {
      messages.push_back(*m);
    }
    EXPECT_EQ(messages, c.messages) << c.name;
  }
}

}  // namespace
}  // namespace scalelink::link
