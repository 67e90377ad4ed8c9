// The activation timer and its polling pass, on a virtual clock: eight-second ticks run at once.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lan_fixture.h"
#include "platform/timer.h"

namespace scalelink::testing {
namespace {

constexpr std::int64_t kTickMs = 8000;

class ActivationTest : public LanTest {
 protected:
  // Lets virtual time pass (ticks run inside) without a condition to end on.
  void Let(std::int64_t ms) {
    const std::int64_t end = platform::NowMs() + ms;
    platform::EventLoop::Current().RunUntil([] { return false; }, end);
  }
  void TearDown() override {
    // A test that failed early leaves no timer to a scale that is gone.
    for (const auto id : sendTimers_) platform::EventLoop::Current().Remove(id);
    sendTimers_.clear();
    LanTest::TearDown();
  }
  // Sends bytes from the scale after ms on the thread's clock.
  void SendAfter(FakeScale& scale, std::string bytes, std::int64_t ms) {
    auto& loop = platform::EventLoop::Current();
    auto id = std::make_shared<platform::EventLoop::SourceId>();
    *id = loop.AddTimer(ms, true, [&loop, id, &scale, bytes = std::move(bytes)] {
      loop.Remove(*id);
      scale.Send(bytes);
    });
    sendTimers_.push_back(*id);
  }
  static std::size_t Activations(const FakeScale& scale) {
    std::size_t n = 0;
    for (const auto& r : scale.requests) n += r.size() > 2 && r[2] == 19;
    return n;
  }

 private:
  std::vector<platform::EventLoop::SourceId> sendTimers_;
};

TEST_F(ActivationTest, EachTickRetriesOnlyTheScalesNotYetActivated) {
  auto& a = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  auto& b = Connect("127.0.0.3", [](const std::string&) { return Ack(); });
  auto& silent = Connect("127.0.0.4");
  platform::VirtualClock clock;
  control->ActiveTimer();
  Let(kTickMs + 10);
  const auto& table = link::Link().ScaleTable;
  EXPECT_TRUE(table[1].Activated);
  EXPECT_TRUE(table[2].Activated);
  EXPECT_FALSE(table[3].Activated);
  EXPECT_FALSE(link::Link().PollingActive);

  Let(2 * (kTickMs + 4000) + 10);  // two more passes, each waiting out the silent scale
  EXPECT_EQ(Activations(a), 1u);
  EXPECT_EQ(Activations(b), 1u);
  EXPECT_EQ(Activations(silent), 3u);
}

// A pass tries the scales that are connected: one whose connection is gone costs it no wait,
// and is activated once it connects again (as a new row).
TEST_F(ActivationTest, APassSkipsAScaleWhoseConnectionIsGone) {
  Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  scales.push_back(std::make_unique<FakeScale>("127.0.0.3", port));
  ASSERT_TRUE(RunUntil([&] { return control->ScaleConnected(2); }));
  scales.back()->Close();
  ASSERT_TRUE(RunUntil([&] { return !control->ScaleConnected(2); }));
  platform::VirtualClock clock;
  control->ActiveTimer();
  const std::int64_t start = platform::NowMs();
  Let(kTickMs + 10);
  EXPECT_LT(platform::NowMs() - start, kTickMs + 400) << "the pass waited for the scale gone";
  EXPECT_TRUE(control->ScaleActivated(1));
  EXPECT_FALSE(control->ScaleActivated(2));
  EXPECT_FALSE(link::Link().PollingActive);

  auto& back = Connect("127.0.0.3", [](const std::string&) { return Ack(); });
  Let(kTickMs + 10);
  EXPECT_EQ(Activations(back), 1u);
  EXPECT_TRUE(control->ScaleActivated(3));
}

// A tick that finds a command exchanging only marks the pass due: every command is refused with 8,
// also once the loop has turned after that command, until a later tick finds no command busy and
// runs the pass; its end lets commands run again.
TEST_F(ActivationTest, ATickDuringACommandDefersThePassAndRefusesLaterCommands) {
  platform::VirtualClock clock;
  auto& scale = Connect("127.0.0.2", [](const std::string& request) {
    return request[2] == 19 ? Ack() : std::string();  // weight requests go unanswered
  });
  control->ActiveTimer();
  const std::int64_t firstTick = platform::NowMs() + kTickMs;
  Let(kTickMs - 100);
  EXPECT_FALSE(control->ReadWeight("127.0.0.2")) << "the tick comes during this 4 s wait";
  EXPECT_TRUE(link::Link().PollingActive);
  EXPECT_FALSE(link::Link().ScaleTable[1].Activated);

  EXPECT_FALSE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->ErrNumber(), 8);
  Let(kTickMs / 4);  // the loop turns; the next tick is still to come
  EXPECT_EQ(Activations(scale), 0u) << "the pass ran before a later tick";
  EXPECT_FALSE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->ErrNumber(), 8);

  ASSERT_TRUE(RunUntil([] { return link::Link().ScaleTable[1].Activated; }, 2 * kTickMs));
  EXPECT_GE(platform::NowMs(), firstTick + kTickMs) << "the pass ran before the next tick";
  EXPECT_FALSE(link::Link().PollingActive);
  EXPECT_TRUE(control->ActivationTimer().Enabled());
  EXPECT_EQ(Activations(scale), 1u);
}

TEST_F(ActivationTest, DeActiveTimerWhileAPassIsDeferredLetsCommandsRunAgain) {
  platform::VirtualClock clock;
  Connect("127.0.0.2",
          [](const std::string& request) { return request[2] == 19 ? Ack() : std::string(); });
  control->ActiveTimer();
  Let(kTickMs - 100);
  EXPECT_FALSE(control->ReadWeight("127.0.0.2")) << "the tick is deferred during this wait";
  ASSERT_TRUE(link::Link().PollingActive);
  control->DeActiveTimer();
  EXPECT_FALSE(link::Link().PollingActive);
  EXPECT_FALSE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->ErrNumber(), 3) << "the command ran (no answer), it was not refused with 8";
}

TEST_F(ActivationTest, WithTheTimerOffASaleClearsActivatedAndSendsNothing) {
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  ASSERT_TRUE(control->ActivateScale("127.0.0.2", false));
  link::Link().ScaleTable[1].Activated = true;
  control->ActiveTimer();
  control->DeActiveTimer();
  link::Link().ScaleTable[1].Activated = true;
  scale.Send(SaleReport(1));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == 1; }));
  EXPECT_FALSE(link::Link().ScaleTable[1].Activated);
  EXPECT_EQ(Activations(scale), 1u);
}

TEST_F(ActivationTest, WithTheTimerOnASaleReactivatesTheScaleWithTheBeforeSaleByte) {
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  control->ActiveTimer();
  scale.Send(SaleReport(1));
  ASSERT_TRUE(RunUntil([&] { return Activations(scale) == 1; }));
  EXPECT_EQ(scale.requests.back(), Bytes({0, 0, 0x13, 0x01, 0x05, 0xAA, 0, 0, 0, 0x0D}));
  EXPECT_TRUE(RunUntil([] { return link::Link().ScaleTable[1].Activated; }));
}

// A control starts with activation off, whatever a control before it on the same thread left:
// its scales' reports are not followed by an activation until its own host switches it on.
TEST_F(ActivationTest, ANewControlStartsWithActivationOff) {
  control->ActiveTimer();
  control = std::make_unique<ZelvorScaleOCX3>(&host);
  control->ConnectionType(LAN);
  control->OpenConnection(0);
  port = control->ListeningPort();
  auto& scale = Connect("127.0.0.2", [](const std::string& request) {
    return request[2] == 19 ? Ack() : WeightAnswer(0, 0, 1);
  });
  scale.Send(SaleReport(1));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == 1; }));
  // A real exchange afterwards: an activation sent for the report would have reached the scale
  // before it.
  ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(Activations(scale), 0u);
  EXPECT_EQ(scale.requests.size(), 1u);
}

TEST_F(ActivationTest, DeActiveTimerDuringAPassKeepsTheTimerOff) {
  platform::VirtualClock clock;
  Connect("127.0.0.2", [&](const std::string&) {
    control->DeActiveTimer();  // the host stops the timer while the pass is running
    return Ack();
  });
  auto& later = Connect("127.0.0.3");
  control->ActiveTimer();
  Let(kTickMs + 4000 + 10);
  const auto afterFirstPass = Activations(later);
  EXPECT_EQ(afterFirstPass, 1u);
  Let(3 * kTickMs);
  EXPECT_EQ(Activations(later), afterFirstPass) << "no pass after DeActiveTimer";
  EXPECT_FALSE(link::Link().ActivationEnabled);
}

TEST_F(ActivationTest, AReportWhileAnotherScaleIsAskedDoesNotSpoilThatExchange) {
  auto& reporting = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  auto& asked = Connect("127.0.0.3");
  asked.SetAnswerer([&](const std::string&) {
    reporting.Send(SaleReport(1));  // a sale lands while the weight answer is on its way
    return WeightAnswer(0, 1, 2);
  });
  control->ActiveTimer();
  ASSERT_TRUE(control->ReadWeight("127.0.0.3"));
  EXPECT_EQ(control->Answer(1), Variant::Double(258));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == 1 && Activations(reporting) == 1; }));
}

// The pass asks every scale at once, each on its own connection: silent scales cost it one answer
// wait between them, not one each, and each row takes its own scale's outcome.
TEST_F(ActivationTest, APassOverSilentScalesLastsOneAnswerWait) {
  auto& answering = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  std::vector<FakeScale*> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(&Connect("127.0.0.1" + std::to_string(10 + i)));
  // The last row answers last: the pass leaves its outcome behind, as asking one at a time did.
  auto& last = Connect("127.0.0.3", [](const std::string&) { return Ack(); });
  platform::VirtualClock clock;
  control->ActiveTimer();
  Let(kTickMs + 4000 + 10);
  EXPECT_FALSE(link::Link().PollingActive) << "the pass is over within one answer wait";
  EXPECT_EQ(Activations(answering), 1u);
  EXPECT_EQ(Activations(last), 1u);
  for (FakeScale* s : silent) EXPECT_EQ(Activations(*s), 1u);
  const auto& table = link::Link().ScaleTable;
  EXPECT_TRUE(table[1].Activated);
  for (int row = 2; row <= 11; ++row) EXPECT_FALSE(table[row].Activated) << row;
  EXPECT_TRUE(table[12].Activated);
  EXPECT_EQ(control->ErrNumber(), 0);
  EXPECT_TRUE(control->ActivationTimer().Enabled()) << "on again after the pass";

  // The next pass asks only the silent ones, 8000 ms after the first ended.
  Let(kTickMs + 4000);
  EXPECT_EQ(Activations(answering), 1u);
  for (FakeScale* s : silent) EXPECT_EQ(Activations(*s), 2u);
  EXPECT_EQ(control->ErrNumber(), 3) << "the last row asked was silent";
}

// A scale that hands over a report behind its acknowledgement during a pass: the report is split
// off and announced at once, while the pass still waits for the silent scale; commands are
// refused with 8 meanwhile, and the re-activation after the sale follows the pass.
TEST_F(ActivationTest, AReportBehindAnAcknowledgementDuringAPassIsAnnouncedAtOnce) {
  bool reported = false;
  auto& selling = Connect("127.0.0.2", [&](const std::string&) {
    if (std::exchange(reported, true)) return Ack();
    return Ack() + SaleReport(2);
  });
  auto& silent = Connect("127.0.0.3");
  std::uint8_t refusedWith = 0;
  std::int64_t announcedAt = 0;
  host.onSale = [&](const std::vector<Variant>&) {
    EXPECT_TRUE(link::Link().PassRunning);
    announcedAt = platform::NowMs();
    control->ReadWeight("127.0.0.3");
    refusedWith = control->ErrNumber();
  };
  platform::VirtualClock clock;
  control->ActiveTimer();
  const std::int64_t tick = platform::NowMs() + kTickMs;
  Let(kTickMs + 4000 + 10);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(refusedWith, 8);
  EXPECT_LT(announcedAt - tick, 4000) << "the report waited for the silent scale";
  const auto& log = link::Link().Log;
  EXPECT_EQ(log(1).Data, Ack());
  EXPECT_TRUE(log(1).Consumed);
  EXPECT_EQ(log(2).Data, SaleReport(2));
  EXPECT_TRUE(log(2).Consumed);
  ASSERT_TRUE(RunUntil([&] { return Activations(selling) == 2; }));
  EXPECT_EQ(selling.requests.back(), Bytes({0, 0, 0x13, 0x01, 0x05, 0xAA, 0, 0, 0, 0x0D}));
  EXPECT_TRUE(link::Link().ScaleTable[1].Activated);
  EXPECT_FALSE(link::Link().ScaleTable[2].Activated);
  EXPECT_EQ(Activations(silent), 1u);
}

// From the tick until the pass has collected every answer, the pass is pending: a host's command
// is refused with 8 and the timer is off, while the rows that answered are already taken. At its
// end ErrNumber is the last row's outcome, commands run again, and the next tick comes a whole
// interval after that end.
TEST_F(ActivationTest, CommandsDuringAPassAreRefusedUntilItsLastAnswerIsIn) {
  Connect("127.0.0.2", [](const std::string& request) {
    return request[2] == 19 ? Ack() : WeightAnswer(0, 0, 1);
  });
  auto& silent = Connect("127.0.0.3");
  platform::VirtualClock clock;
  control->ActiveTimer();
  const std::int64_t tick = platform::NowMs() + kTickMs;
  // A look 2 s into the pass, as a host's timer would take it.
  struct Look {
    bool polling = false, timerOn = true, activated = false, commandRan = true;
    std::uint8_t err = 0;
  };
  std::optional<Look> look;
  auto& loop = platform::EventLoop::Current();
  auto id = std::make_shared<platform::EventLoop::SourceId>();
  *id = loop.AddTimer(kTickMs + 2000, true, [&, id] {
    loop.Remove(*id);
    Look now;
    now.polling = link::Link().PollingActive;
    now.timerOn = control->ActivationTimer().Enabled();
    now.activated = control->ScaleActivated(1);
    now.commandRan = control->ReadWeight("127.0.0.2");
    now.err = control->ErrNumber();
    look = now;
  });
  ASSERT_TRUE(RunUntil([&] { return Activations(silent) == 1; }, 2 * kTickMs));
  ASSERT_TRUE(look.has_value()) << "the look came after the pass";
  EXPECT_TRUE(look->polling) << "cleared before the silent scale's wait ended";
  EXPECT_FALSE(look->timerOn) << "the timer ran during the pass";
  EXPECT_TRUE(look->activated) << "taken as it answered";
  EXPECT_FALSE(look->commandRan);
  EXPECT_EQ(look->err, 8);

  EXPECT_FALSE(link::Link().PollingActive);
  const std::int64_t ended = platform::NowMs();
  EXPECT_GE(ended - tick, 4000);
  EXPECT_FALSE(control->ScaleActivated(2));
  EXPECT_EQ(control->ErrNumber(), 3) << "the last row asked was silent";
  EXPECT_TRUE(control->ActivationTimer().Enabled()) << "on again at the pass's end";
  EXPECT_TRUE(control->ReadWeight("127.0.0.2"));

  ASSERT_TRUE(RunUntil([&] { return Activations(silent) == 2; }, 2 * kTickMs));
  EXPECT_GE(platform::NowMs() - ended, kTickMs) << "the interval counts from the pass's end";
}

// Asked all at once, the scales' answers are taken in the order of the rows, as asking one after
// the other takes them: a quick scale's report waits for a slow scale before it, the log ends
// with the last answering row's answer, and ErrNumber with the last row's outcome (a refusal: 6).
// (With reports, the re-activations that follow the pass leave ErrNumber and the log their own.)
TEST_F(ActivationTest, APassTakesTheAnswersInTheOrderOfItsRows) {
  enum Kind { Quick, QuickWithReport, Slow, SlowWithReport, Silent, Refusing };
  struct Case {
    const char* name;
    std::vector<Kind> scales;  // rows 1, 2, ... on 127.0.0.2, .3, ...
    std::vector<std::string> reportsFrom;
    std::optional<std::uint8_t> errNumber;
    std::optional<std::string> lastLogged;  // the IP of log row 1 after the pass
  };
  const Case cases[] = {
      {"a slow scale's report before a quick one's behind it",
       {SlowWithReport, QuickWithReport, Silent, Quick},
       {"127.0.0.2", "127.0.0.3"},
       std::nullopt,
       std::nullopt},
      {"a quick scale behind a slow one, then a silent one",
       {Slow, Quick, Silent},
       {},
       3,
       "127.0.0.3"},
      {"a slow scale last", {Quick, Silent, Slow}, {}, 0, "127.0.0.4"},
      {"a refusing scale last", {Quick, Silent, Refusing}, {}, 6, "127.0.0.4"},
  };
  constexpr std::int64_t kSlowMs = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    platform::VirtualClock clock;
    std::vector<std::string> announced;
    host.onSale = [&](const std::vector<Variant>& args) { announced.push_back(args[7].text()); };
    for (std::size_t i = 0; i < c.scales.size(); ++i) {
      const Kind kind = c.scales[i];
      const std::string ip = "127.0.0." + std::to_string(2 + i);
      const bool report = kind == QuickWithReport || kind == SlowWithReport;
      FakeScale& scale = Connect(ip);
      scale.SetAnswerer([this, kind, report, &scale](const std::string&) {
        const std::string answer = Ack() + (report ? SaleReport(1) : std::string());
        switch (kind) {
          case Silent:
            return std::string();
          case Refusing:
            return ScaleFrame(85, {});
          case Slow:
          case SlowWithReport:
            SendAfter(scale, answer, kSlowMs);
            return std::string();
          case Quick:
          case QuickWithReport:
            break;
        }
        return answer;
      });
    }
    control->ActiveTimer();
    // The whole pass runs inside the tick: once the last row has been asked, it is over.
    ASSERT_TRUE(RunUntil([&] { return Activations(*scales.back()) == 1; }, 2 * kTickMs));
    EXPECT_FALSE(link::Link().PollingActive);
    EXPECT_EQ(announced, c.reportsFrom);
    if (c.errNumber) {
      EXPECT_EQ(control->ErrNumber(), *c.errNumber);
    }
    if (c.lastLogged) {
      EXPECT_EQ(link::Link().Log(1).IP, *c.lastLogged);
    }
    for (std::size_t i = 0; i < c.scales.size(); ++i) {
      const bool answers = c.scales[i] != Silent && c.scales[i] != Refusing;
      EXPECT_EQ(control->ScaleActivated(static_cast<std::int16_t>(i + 1)), answers) << i;
    }
    host.onSale = nullptr;
  }
}

// A scale takes a 170 as the acknowledgement of the newest report it sent. One queued for an
// earlier report must wait for a newer report that has already reached the control: held by the
// host (activation switched off in its handler), that report gets no 170 at all; taken, the one
// 170 follows its announcement.
TEST_F(ActivationTest, AQueuedReactivationWaitsForANewerReportOfItsScale) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "newer report held" : "newer report taken");
    TearDown();
    SetUp();
    std::vector<std::size_t> eventsAtEach170;
    bool handedOver = false;
    auto& selling = Connect("127.0.0.2", [&](const std::string& request) {
      if (request[5] != 0) {
        eventsAtEach170.push_back(host.events.size());
        return Ack();
      }
      if (std::exchange(handedOver, true)) return Ack();
      return Ack() + SaleReport(1, 0, 42);  // the earlier report, behind the acknowledgement
    });
    host.events.clear();
    host.onSale = [&](const std::vector<Variant>& args) {
      if (held && args[3].integer() == 256 + 50) control->DeActiveTimer();
    };
    platform::VirtualClock clock;
    control->ActiveTimer();
    ASSERT_TRUE(control->ActivateScale("127.0.0.2", false));
    ASSERT_EQ(host.events.size(), 1u);
    ASSERT_TRUE(control->ReactivationsPending()) << "the 170 waits for the exchange's end";

    selling.Send(SaleReport(1, 0, 50));  // the newer report
    ASSERT_TRUE(control->Sockets()[1].DataWaiting(5000)) << "it has reached the control";
    // The pass is due before the loop has read the report; it starts with the re-activations
    // that wait.
    clock.Advance(kTickMs + 10);
    ASSERT_TRUE(RunUntil([&] { return !control->ReactivationsPending(); }));
    ASSERT_EQ(host.events.size(), 2u);
    if (held) {
      EXPECT_TRUE(eventsAtEach170.empty()) << "a 170 acknowledged a report the host held";
    } else {
      EXPECT_EQ(eventsAtEach170, std::vector<std::size_t>{2}) << "one 170, after the newer report";
      EXPECT_TRUE(link::Link().ScaleTable[1].Activated);
    }
  }
}

// A host's command is one exchange: a re-activation queued before it (here for a scale that then
// falls silent, so its 170 waits out the full 4 s) goes out at the loop's next turn, after the
// call has returned, not inside it.
TEST_F(ActivationTest, AHostCommandDoesNotWaitForAQueuedReactivation) {
  auto& selling = Connect("127.0.0.2", [](const std::string& request) {
    return request[5] != 0 ? std::string() : Ack() + SaleReport(1);  // silent to the 170
  });
  Connect("127.0.0.3", [](const std::string&) { return WeightAnswer(0, 0, 1); });
  control->SetActivationInterval(3600 * 1000);  // no pass during the test
  control->ActiveTimer();
  platform::VirtualClock clock;
  ASSERT_TRUE(control->ActivateScale("127.0.0.2", false));
  ASSERT_TRUE(control->ReactivationsPending()) << "the 170 waits for the exchange's end";

  const std::uint64_t started = link::Link().ExchangesStarted;
  const std::int64_t start = platform::NowMs();
  EXPECT_TRUE(control->ReadWeight("127.0.0.3"));
  EXPECT_LT(platform::NowMs() - start, 4000) << "the call waited for the silent scale's 170";
  EXPECT_EQ(link::Link().ExchangesStarted - started, 1u) << "the call ran more than its own";
  EXPECT_EQ(Activations(selling), 1u);

  ASSERT_TRUE(RunUntil([&] { return !control->ReactivationsPending(); }, 10000));
  EXPECT_EQ(Activations(selling), 2u) << "the queued 170 still goes out";
  EXPECT_EQ(static_cast<std::uint8_t>(selling.requests.back()[5]), 170);
  EXPECT_FALSE(link::Link().ScaleTable[1].Activated);
}

// Re-activations queued for several scales go out together, each on its own connection: scales
// that stay silent to their 170 cost the drain one answer wait between them, not one each, and
// each row takes its own scale's outcome.
TEST_F(ActivationTest, QueuedReactivationsGoOutTogether) {
  std::vector<std::int64_t> sentAt;  // virtual time each 170 reached its scale
  auto selling = [&](bool answers170) {
    return [&sentAt, answers170](const std::string& request) {
      if (request[5] == 0) return Ack() + SaleReport(1);
      sentAt.push_back(platform::NowMs());
      return answers170 ? Ack() : std::string();
    };
  };
  const std::vector<std::string> ips = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (const auto& ip : ips) Connect(ip, selling(ip == "127.0.0.4"));  // the others stay silent
  control->SetActivationInterval(3600 * 1000);                         // no pass during the test
  control->ActiveTimer();
  platform::VirtualClock clock;
  // Each report behind an acknowledgement queues its scale's 170 until the loop turns.
  for (const auto& ip : ips) ASSERT_TRUE(control->ActivateScale(ip, false)) << ip;
  ASSERT_EQ(host.events.size(), ips.size());
  ASSERT_TRUE(control->ReactivationsPending());

  ASSERT_TRUE(RunUntil([&] { return !control->ReactivationsPending(); }, 60000));
  ASSERT_EQ(sentAt.size(), ips.size());
  for (const std::int64_t at : sentAt) {
    EXPECT_LT(at - sentAt.front(), 4000) << "a 170 waited for the silent scale before it";
  }
  EXPECT_LE(platform::NowMs() - sentAt.front(), 4000 + 100) << "the drain outlasted one wait";
  const auto& table = link::Link().ScaleTable;
  EXPECT_FALSE(table[1].Activated);
  EXPECT_FALSE(table[2].Activated);
  EXPECT_TRUE(table[3].Activated);
  EXPECT_FALSE(table[4].Activated);
}

// A host that stops (EndWaits) while a pass waits for silent scales does not wait for them.
TEST_F(ActivationTest, EndWaitsEndsARunningPassAtOnce) {
  auto& reporting = Connect("127.0.0.2", [](const std::string&) { return Ack() + SaleReport(1); });
  for (int i = 0; i < 5; ++i) Connect("127.0.0.1" + std::to_string(10 + i));
  host.onSale = [&](const std::vector<Variant>&) {
    control->DeActiveTimer();
    control->EndWaits();
  };
  platform::VirtualClock clock;
  control->ActiveTimer();
  const std::int64_t tick = platform::NowMs() + kTickMs;
  Let(kTickMs + 10);
  EXPECT_EQ(host.events.size(), 1u);
  EXPECT_FALSE(link::Link().PollingActive);
  EXPECT_LT(platform::NowMs() - tick, 4000) << "the pass waited for its silent scales";
  EXPECT_TRUE(link::Link().ScaleTable[1].Activated);
  Let(3 * kTickMs);
  EXPECT_EQ(Activations(reporting), 1u) << "no re-activation once the timer is off";
}

}  // namespace
}  // namespace scalelink::testing
