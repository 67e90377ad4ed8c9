// Exchanges: a request goes out as the control sends it, its result carries its own answer and
// no other, a session's requests run one at a time in order, and a silent scale holds up only
// what was asked of it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "link/command_table.h"
#include "link/frame.h"

namespace scalelink::engine::test {
namespace {

// The exact bytes a weight read must put on the wire. Recorded requests are compared against it
// byte for byte, so any change to how requests are built shows up here.
const std::string kReadWeight("\x00\x00\x23\x00\x52", 5);

// Call returns only once the result is in. The scale's weight 0x123456 comes back as payload bytes
// 0x12, 0x34, 0x56, and Data here counts from 1, so Data(1) is the first payload byte and Data(3)
// the last.
TEST_F(EngineTest, ReadWeightSendsRow35AndGetsTheScalesAnswerFrame) {
  Start();
  sim::SimulatedScale& scale = AddScale("127.0.0.2");
  scale.SetWeight(0x123456);
  const Result r = engine->Call("127.0.0.2", ReadWeight());
  EXPECT_EQ(r.Outcome, Status::Answered);
  EXPECT_EQ(r.ErrNumber(), 0);
  EXPECT_EQ(r.Frame, link::BuildFrame(36, {0x12, 0x34, 0x56}));
  EXPECT_EQ(r.Answer().Data(1), 0x12);
  EXPECT_EQ(r.Answer().Data(3), 0x56);
  EXPECT_EQ(scale.Requests(), std::vector<std::string>{kReadWeight});
  // Once the exchange has ended, nothing is left in the session's queue.
  EXPECT_EQ(engine->Scale("127.0.0.2")->Queued, 0u);
}

// The silent scale is asked first. If one queue were shared, the healthy calls would wait behind
// its timeout.
TEST_F(EngineTest, ASilentScaleHoldsUpOnlyItsOwnCall) {
  Start({.AnswerWaitMs = 500});
  sim::SimulatedScale& silent = AddScale("127.0.0.3");
  sim::SimulatedScale& healthy = AddScale("127.0.0.2");
  silent.SetFaults({.Silent = true});
  healthy.SetWeight(0x010203);
  Results results;
  const std::int64_t start = platform::NowMs();
  engine->Submit("127.0.0.3", ReadWeight(), results.Next());
  engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return results.All(); }));
  const std::int64_t elapsed = platform::NowMs() - start;
  // The healthy scale's two calls were answered while the silent one's still waited.
  EXPECT_EQ(results.order, (std::vector<std::size_t>{1, 2, 0}));
  for (std::size_t k : {1, 2}) {
    EXPECT_EQ(results.Of(k), Status::Answered);
    EXPECT_EQ(results.byRequest[k]->Frame, link::BuildFrame(36, {1, 2, 3}));
  }
  EXPECT_EQ(results.Of(0), Status::NoAnswer);
  EXPECT_EQ(results.byRequest[0]->ErrNumber(), 3);
  EXPECT_TRUE(results.byRequest[0]->Frame.empty());
  // The silent call ends no sooner than AnswerWaitMs. Its scale saw exactly one request, so a
  // timed-out exchange is not sent again.
  EXPECT_GE(elapsed, 500);
  EXPECT_EQ(silent.RequestCount(), 1u);
}

// Many calls to two scales at once, interleaved: every result holds its own scale's weight.
TEST_F(EngineTest, ResultsCarryOnlyTheirOwnScalesAnswer) {
  Start();
  sim::SimulatedScale& a = AddScale("127.0.0.2");
  sim::SimulatedScale& b = AddScale("127.0.0.3");
  a.SetWeight(0x0A0B0C);
  b.SetWeight(0x0D0E0F);
  Results results;
  std::vector<std::string> asked;
  for (int k = 0; k < 20; ++k) {
    asked.push_back(k % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
    engine->Submit(asked.back(), ReadWeight(), results.Next());
  }
  ASSERT_TRUE(RunUntil([&] { return results.All(); }));
  for (std::size_t k = 0; k < asked.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(results.Of(k), Status::Answered);
    EXPECT_EQ(results.byRequest[k]->Frame, asked[k] == "127.0.0.2"
                                               ? link::BuildFrame(36, {0x0A, 0x0B, 0x0C})
                                               : link::BuildFrame(36, {0x0D, 0x0E, 0x0F}));
  }
  EXPECT_EQ(a.RequestCount(), 10u);
  EXPECT_EQ(b.RequestCount(), 10u);
}

// With MaxQueue 3 and every answer delayed 30 ms, the fourth Submit finds the queue full.
TEST_F(EngineTest, ASessionRunsItsQueueInOrderAndRefusesBeyondIt) {
  Start({.MaxQueue = 3});
  sim::SimulatedScale& scale = AddScale("127.0.0.2");
  scale.SetFaults({.DelayMs = 30});
  Results results;
  const std::uint8_t rows[] = {link::ReadWeight, link::ReadVersion, link::ReadScaleInfo,
                               link::ReadWeight};
  for (const std::uint8_t row : rows) engine->Submit("127.0.0.2", {row, {}}, results.Next());
  // Queued is read before the loop has turned, so it counts all three accepted requests.
  EXPECT_EQ(engine->Scale("127.0.0.2")->Queued, 3u);
  ASSERT_TRUE(RunUntil([&] { return results.All(); }));
  // The one beyond the queue hears so at once; the others in the order asked.
  EXPECT_EQ(results.order, (std::vector<std::size_t>{3, 0, 1, 2}));
  // The refused request is told first, before any scale has answered.
  EXPECT_EQ(results.Of(3), Status::QueueFull);
  EXPECT_EQ(results.byRequest[3]->ErrNumber(), 3);
  // These are the answer codes expected for the three rows in turn. Byte 2 of an answer frame
  // holds its code, just as byte 2 of a request holds its row.
  const std::uint8_t codes[] = {36, 38, 16};
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(results.Of(k), Status::Answered) << k;
    EXPECT_EQ(static_cast<std::uint8_t>(results.byRequest[k]->Frame[2]), codes[k]);
  }
  const std::vector<std::string> sent = scale.Requests();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(static_cast<std::uint8_t>(sent[k][2]), rows[k]);
  EXPECT_EQ(engine->Scale("127.0.0.2")->Queued, 0u);
}

TEST_F(EngineTest, ARefusalEndsTheExchangeAtOnceAndTheNextOneRuns) {
  // With a 30-second answer wait, treating the refusal like silence would stall the test. The
  // refusal must end the exchange at once, and the next call on the same session must still go out
  // and be answered.
  Start({.AnswerWaitMs = 30000});
  sim::SimulatedScale& scale = AddScale("127.0.0.2");
  scale.SetCommandFaults(link::ReadWeight, {.Refuse = true});
  const Result refused = engine->Call("127.0.0.2", ReadWeight());
  EXPECT_EQ(refused.Outcome, Status::Refused);
  EXPECT_EQ(refused.ErrNumber(), 6);
  EXPECT_EQ(engine->Call("127.0.0.2", {link::ReadVersion, {}}).Outcome, Status::Answered);
}

// The right code with the wrong length: remembered while the exchange waits on.
TEST_F(EngineTest, WrongLengthThenRightOrNothing) {
  Start({.AnswerWaitMs = 1500});
  // The right and wrong answers share code 36 and differ only in payload length: four bytes
  // against eight.
  const std::string right = link::BuildFrame(36, {1, 2, 3, 0});
  const std::string wrong = link::BuildFrame(36, {1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // the peer's answer, in separate writes
    Status outcome;
  };
  // A header with no rest counts as the wrong length once its piece is given up. An answer with
  // another code is ignored, so that exchange times out as NoAnswer.
  const Case cases[] = {
      {"the wrong length, then the right one", {wrong, right}, Status::Answered},
      {"both in one write", {wrong + right}, Status::Answered},
      {"the wrong length only", {wrong}, Status::WrongLength},
      {"the answer's header, its rest never", {right.substr(0, 5)}, Status::WrongLength},
      {"another command's answer", {link::BuildFrame(38, {1, 2, 3, 4, 5, 6})}, Status::NoAnswer},
      {"nothing", {}, Status::NoAnswer},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ip = "127.0.0." + std::to_string(n++);
    // The handler needs its own peer in order to Send, but AddPeer returns the peer only after the
    // handler exists. The pointer is shared through a heap cell that is filled right after AddPeer
    // returns.
    auto self = std::make_shared<Peer*>();
    *self = &AddPeer(ip, [self, writes = c.writes](const std::string&) {
      for (const std::string& w : writes) (*self)->Send(w);
      // The handler writes its answer through Send and returns an empty string rather than a
      // reply.
      return std::string();
    });
    const Result r = engine->Call(ip, ReadWeight());
    EXPECT_EQ(r.Outcome, c.outcome);
    if (c.outcome == Status::Answered) {
      EXPECT_EQ(r.Frame, right);
    }
    if (c.outcome == Status::WrongLength) {
      EXPECT_EQ(r.ErrNumber(), 4);
    }
  }
}

// What cannot be sent is told from the loop, never inside Submit, and sends nothing.
TEST_F(EngineTest, RequestsThatCannotGoAreToldAtTheNextTurn) {
  Start();
  Peer& peer = AddPeer("127.0.0.2", [](const std::string&) {
    return link::BuildFrame(36, {1, 2, 3, 0});
  });
  struct Case {
    const char* name;
    const char* ip;
    Request request;
    Status outcome;
  };
  // Rows 0, 1 and 51 are refused as bad requests, and so is a payload on a row that sends none.
  const Case cases[] = {
      {"an IP never seen", "127.0.0.9", ReadWeight(), Status::NotConnected},
      {"row 0", "127.0.0.2", {0, {}}, Status::BadRequest},
      {"a row no command uses", "127.0.0.2", {1, {}}, Status::BadRequest},
      {"row 51", "127.0.0.2", {51, {}}, Status::BadRequest},
      {"a payload the row does not send",
       "127.0.0.2",
       {link::ReadWeight, {{1}}},
       Status::BadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Result> result;
    // Submit must never call back before it returns. The result stays empty until the loop runs.
    engine->Submit(c.ip, c.request, [&](const Result& r) { result = r; });
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->Outcome, c.outcome);
  }
  // This pins the error number behind BadRequest.
  EXPECT_EQ(ErrNumberOf(Status::BadRequest), 5);
  // Nothing went out: the next request is the first the scale sees.
  EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::Answered);
  // The peer holds only the one good request, which shows that none of the refused cases wrote
  // anything.
  EXPECT_EQ(peer.requests, std::vector<std::string>{kReadWeight});
}

// Once nothing is awaited the engine's deadline timer stops, whatever ended the last wait: an
// idle engine gives the loop at most one tick that finds nothing due, then nothing at all.
TEST_F(EngineTest, AnIdleEngineGivesTheLoopNothingToDo) {
  // A 50 ms answer wait keeps the timed-out case short.
  Start({.AnswerWaitMs = 50});
  AddPeer("127.0.0.2", [](const std::string&) { return link::BuildFrame(36, {1, 2, 3, 0}); });
  AddPeer("127.0.0.3");  // silent
  Peer& broken = AddPeer("127.0.0.4");
  // These are the first 8 bytes of a sale packet with 10 payload bytes. It never becomes whole, so
  // the receiver must drop it once its piece wait runs out.
  const std::string piece =
      link::BuildFrame(link::kSalePacketCode, std::vector<std::uint8_t>(10, 1)).substr(0, 8);
  platform::VirtualClock clock;
  platform::EventLoop& loop = platform::EventLoop::Current();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"an answered exchange",
       [&] { EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::Answered); }},
      {"an exchange that ran out of time",
       [&] { EXPECT_EQ(engine->Call("127.0.0.3", ReadWeight()).Outcome, Status::NoAnswer); }},
      {"a piece that never became whole",
       [&] {
         broken.Send(piece);
         EXPECT_TRUE(RunUntil([&] { return NoticesOf(Notice::Kind::PieceDropped) == 1; }));
       }},
  };
  constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    int turns = 0;
    while (turns < 5 && loop.RunOnce(platform::NowMs() + kDay)) ++turns;
    EXPECT_LE(turns, 1);
  }
}

// Constructing an engine with a value it cannot keep throws invalid_argument.
TEST(EngineOptions, ValuesNoEngineCanKeepAreRefused) {
  struct Case {
    const char* name;
    Engine::Options options;
  };
  const Case cases[] = {
      {"no answer wait", {.AnswerWaitMs = 0}},
      {"a negative answer wait", {.AnswerWaitMs = -5}},
      {"an answer wait of years", {.AnswerWaitMs = std::int64_t{1} << 62}},
      {"a negative activation interval", {.ActivationIntervalMs = -1}},
      {"a keepalive of no seconds between probes",
       {.KeepaliveIdleS = 10, .KeepaliveIntervalS = -1}},
      {"a keepalive beyond what the platform takes", {.KeepaliveCount = 1000}},
  };
  for (const Case& c : cases) EXPECT_THROW(Engine{c.options}, std::invalid_argument) << c.name;
  // One millisecond is an accepted answer wait, and zero is accepted for MaxScales and for
  // MaxQueue.
  EXPECT_NO_THROW(Engine({.AnswerWaitMs = 1, .MaxScales = 0, .MaxQueue = 0}));
}

}  // namespace
}  // namespace scalelink::engine::test
