// Connections and the engine's life: a scale that comes back takes its session over, one that
// goes ends its requests, a full table refuses, what is no frame gets a connection closed, and
// stopping or destroying the engine ends every request at once.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_joiner.h"

namespace scalelink::engine::test {
namespace {

std::string Weight() {
  return link::BuildFrame(36, {1, 2, 3, 0});
}

TEST_F(EngineTest, ANewConnectionFromTheSameIPTakesTheSessionOver) {
  Start({.AnswerWaitMs = 60000});
  Peer& first = AddPeer("127.0.0.2");  // silent
  const std::uint64_t before = engine->Scale("127.0.0.2")->Connection;
  Results results;
  engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return first.requests.size() == 1; }));

  Peer& second = AddPeer("127.0.0.2", [](const std::string&) { return Weight(); });
  ASSERT_TRUE(RunUntil([&] { return results.All() && first.closed; }));
  EXPECT_EQ(results.Of(0), Status::Cancelled);
  EXPECT_EQ(results.Of(1), Status::Cancelled);
  const ScaleState now = *engine->Scale("127.0.0.2");
  EXPECT_GT(now.Connection, before);
  EXPECT_TRUE(now.Connected);
  EXPECT_EQ(now.Queued, 0u);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].Connection, before);
  EXPECT_EQ(downs[0].Why, "taken over by a new connection");
  const std::vector<std::string> expected = {"up 127.0.0.2 #" + std::to_string(before),
                                             "down 127.0.0.2 #" + std::to_string(before),
                                             "up 127.0.0.2 #" + std::to_string(now.Connection)};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(engine->Scales().size(), 1u);

  EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::Answered);
  EXPECT_EQ(second.requests.size(), 1u);
  EXPECT_EQ(first.requests.size(), 1u);
}

TEST_F(EngineTest, AConnectionTheScaleClosesEndsItsRequests) {
  Start({.AnswerWaitMs = 60000});
  Peer& peer = AddPeer("127.0.0.2");
  Results results;
  engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return peer.requests.size() == 1; }));
  peer.Close();
  ASSERT_TRUE(RunUntil([&] { return results.All() && downs.size() == 1; }));
  EXPECT_EQ(results.Of(0), Status::Cancelled);
  EXPECT_EQ(results.Of(1), Status::Cancelled);
  EXPECT_EQ(downs[0].Why, "closed by the scale");
  const ScaleState gone = *engine->Scale("127.0.0.2");
  EXPECT_FALSE(gone.Connected);
  EXPECT_EQ(gone.Queued, 0u);
  EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::NotConnected);
}

TEST_F(EngineTest, AFullTableRefusesUnlessASessionHasEnded) {
  Start({.MaxScales = 2});
  AddPeer("127.0.0.2", [](const std::string&) { return Weight(); });
  Peer& leaving = AddPeer("127.0.0.3");
  Peer refused("127.0.0.4", port);
  ASSERT_TRUE(RunUntil([&] { return NoticesOf(Notice::Kind::Refused) == 1 && refused.closed; }));
  EXPECT_EQ(notices.back().IP, "127.0.0.4");
  EXPECT_FALSE(engine->Scale("127.0.0.4").has_value());

  // A scale of the table that comes back is no newcomer: it takes its own session over.
  AddPeer("127.0.0.2", [](const std::string&) { return Weight(); });
  EXPECT_EQ(NoticesOf(Notice::Kind::Refused), 1u);

  // Once a connection has ended, its session makes room.
  leaving.Close();
  ASSERT_TRUE(RunUntil([&] { return !ConnectedNow("127.0.0.3"); }));
  AddPeer("127.0.0.4", [](const std::string&) { return Weight(); });
  std::vector<std::string> ips;
  for (const ScaleState& s : engine->Scales()) ips.push_back(s.IP);
  EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.2", "127.0.0.4"}));
  EXPECT_EQ(engine->Call("127.0.0.4", ReadWeight()).Outcome, Status::Answered);
  EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::Answered);
}

// What forms no frame is told; a connection that keeps sending it is closed, and its request
// ends with it. A piece merely left incomplete is dropped and the connection kept.
TEST_F(EngineTest, JunkIsToldAndClosesTheConnection) {
  Start({.AnswerWaitMs = 60000});
  std::string badCheck = link::BuildFrame(link::kSalePacketCode, std::vector<std::uint8_t>(20, 9));
  badCheck[14] = static_cast<char>(badCheck[14] ^ 1);
  struct Case {
    const char* name;
    std::string junk;
  };
  const Case cases[] = {
      {"frames with a bad check byte", badCheck},
      {"headers announcing more than any frame holds",
       std::string("\x00\x00\x14\xC8", 4) + static_cast<char>(link::FrameChecksum(0, 0, 20, 200))},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notices.clear();
    downs.clear();
    const std::string ip = "127.0.0." + std::to_string(n++);
    Peer& peer = AddPeer(ip);
    Results results;
    engine->Submit(ip, ReadWeight(), results.Next());
    ASSERT_TRUE(RunUntil([&] { return peer.requests.size() == 1; }));
    for (int k = 0; k < link::kHostileDropsInARow; ++k) peer.Send(c.junk);
    ASSERT_TRUE(RunUntil([&] { return peer.closed && results.All() && downs.size() == 1; }));
    EXPECT_EQ(results.Of(0), Status::Cancelled);
    EXPECT_GE(NoticesOf(Notice::Kind::PieceDropped), 1u);
    ASSERT_EQ(NoticesOf(Notice::Kind::Closed), 1u);
    EXPECT_EQ(notices.back().What, Notice::Kind::Closed);
    EXPECT_EQ(notices.back().IP, ip);
    EXPECT_NE(downs[0].Why.find("no frame"), std::string::npos) << downs[0].Why;
    EXPECT_FALSE(ConnectedNow(ip));
  }
}

TEST_F(EngineTest, APieceLeftIncompleteIsDroppedAndTheConnectionKept) {
  Start();
  Peer& peer = AddPeer("127.0.0.2", [](const std::string&) { return Weight(); });
  peer.Send(link::BuildFrame(link::kSalePacketCode, std::vector<std::uint8_t>(10, 1)).substr(0, 8));
  ASSERT_TRUE(RunUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(notices[0].What, Notice::Kind::PieceDropped);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::Answered);
}

TEST_F(EngineTest, StopEndsEveryRequestAtOnceAndAcceptsNoMore) {
  Start({.AnswerWaitMs = 60000});
  sim::SimulatedScale& silent = AddScale("127.0.0.2");
  sim::SimulatedScale& other = AddScale("127.0.0.3");
  silent.SetFaults({.Silent = true});
  Results results;
  for (int k = 0; k < 3; ++k) engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  engine->Activate("127.0.0.3", false, results.Next());
  ASSERT_TRUE(RunUntil([&] { return silent.RequestCount() == 1; }));
  engine->SetActivation(true);
  engine->Stop();
  EXPECT_EQ(engine->Port(), 0);
  engine->Submit("127.0.0.3", ReadWeight(), results.Next());
  engine->Activate("127.0.0.3", false, results.Next());
  ASSERT_TRUE(RunUntil([&] { return results.All(); }, 5000));
  for (std::size_t k = 0; k < results.byRequest.size(); ++k) {
    // The activation may have been answered before Stop; nothing else was.
    if (k == 3 && results.Of(k) == Status::Answered) continue;
    EXPECT_EQ(results.Of(k), Status::Cancelled) << k;
  }
  EXPECT_THROW(engine->Listen(0), std::logic_error);
  // The connections stay, and what the scales send is still heard.
  other.PushSales(sales::test::NumberedSales(1, 1));
  ASSERT_TRUE(RunUntil([&] { return reports.size() == 1; }));
  EXPECT_EQ(silent.RequestCount(), 1u);
}

TEST_F(EngineTest, DestroyingTheEngineEndsItsRequestsBeforeItIsGone) {
  Start({.AnswerWaitMs = 60000});
  Peer& peer = AddPeer("127.0.0.2");
  Results results;
  for (int k = 0; k < 3; ++k) engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return peer.requests.size() == 1; }));
  engine.reset();
  ASSERT_TRUE(results.All());
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(results.Of(k), Status::Cancelled);
  EXPECT_TRUE(downs.empty());
  ASSERT_TRUE(RunUntil([&] { return peer.closed; }));
}

// A result callback may destroy the engine: the requests still queued hear of it before the
// destruction returns, and nothing of the engine runs afterwards.
TEST_F(EngineTest, AResultCallbackMayDestroyTheEngine) {
  Start({.AnswerWaitMs = 60000});
  AddPeer("127.0.0.2", [](const std::string&) { return Weight(); });
  Peer& silent = AddPeer("127.0.0.3");
  Results results;
  std::optional<Status> first;
  engine->Submit("127.0.0.3", ReadWeight(), results.Next());
  engine->Submit("127.0.0.3", ReadWeight(), results.Next());
  engine->Submit("127.0.0.2", ReadWeight(), [&](const Result& r) {
    first = r.Outcome;
    engine.reset();
  });
  ASSERT_TRUE(RunUntil([&] { return first.has_value(); }));
  EXPECT_EQ(*first, Status::Answered);
  EXPECT_EQ(engine, nullptr);
  ASSERT_TRUE(results.All());
  EXPECT_EQ(results.Of(0), Status::Cancelled);
  EXPECT_EQ(results.Of(1), Status::Cancelled);
  ASSERT_TRUE(RunUntil([&] { return silent.closed; }));
}

// Scales not activated on their connection are asked again every interval while they are not
// busy; calls queue behind an activation and are never refused for it.
TEST_F(EngineTest, PeriodicActivationActivatesAndNeverRefusesACall) {
  Start({.AnswerWaitMs = 300, .ActivationIntervalMs = 100});
  sim::SimulatedScale& answering = AddScale("127.0.0.2");
  sim::SimulatedScale& mute = AddScale("127.0.0.3");
  mute.SetCommandFaults(link::ActivateScale, {.Silent = true});
  engine->SetActivation(true);
  ASSERT_TRUE(RunUntil([&] { return engine->Scale("127.0.0.2")->Activated; }));
  // Calls to both, one of them surely behind an activation that will not be answered.
  ASSERT_TRUE(RunUntil([&] { return mute.RequestCount() >= 1; }));
  std::vector<Status> calls;
  for (int k = 0; k < 3; ++k) {
    calls.push_back(engine->Call("127.0.0.3", ReadWeight()).Outcome);
    calls.push_back(engine->Call("127.0.0.2", ReadWeight()).Outcome);
  }
  EXPECT_EQ(calls, std::vector<Status>(6, Status::Answered));
  ASSERT_TRUE(RunUntil([&] { return mute.State().Activations == 0 && mute.RequestCount() >= 6; }));

  // The activated scale was asked once; the mute one again and again.
  EXPECT_EQ(answering.State().Activations, 1);
  EXPECT_EQ(answering.State().LastActivationByte, 0);
  EXPECT_FALSE(engine->Scale("127.0.0.3")->Activated);
  bool answered = false, unanswered = false;
  for (const ActivationOutcome& a : activations) {
    EXPECT_FALSE(a.BeforeSale);
    if (a.IP == "127.0.0.2") answered |= a.Outcome == Status::Answered;
    if (a.IP == "127.0.0.3") unanswered |= a.Outcome == Status::NoAnswer;
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(unanswered);
}

}  // namespace
}  // namespace scalelink::engine::test
