// EEPROM maintenance: bare requests that wait for a pending activation pass instead of refusing.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

struct Maintenance {
  const char* name;
  bool (ZelvorScaleOCX3::*call)(std::string_view);
  std::uint8_t code;
};

const Maintenance kCommands[] = {
    {"EraseE2prom", &ZelvorScaleOCX3::EraseE2prom, 31},
    {"DefaultEErom", &ZelvorScaleOCX3::DefaultEErom, 32},
};

class EepromTest : public CommandTest {
 protected:
  bool Run(const Maintenance& m, const char* ip = kIp) { return (control.get()->*m.call)(ip); }
};

TEST_F(EepromTest, EachSendsItsBareRequest) {
  for (const Maintenance& m : kCommands) {
    EXPECT_EQ(ExpectSent([&] { return Run(m); }), ScaleFrame(m.code, {})) << m.name;
  }
  EXPECT_EQ(model.erased, 1);
  EXPECT_EQ(model.defaults, 1);
}

TEST_F(EepromTest, APendingPassIsWaitedForThenTheCommandRuns) {
  auto& link = link::Link();
  control->ActiveTimer();  // the timer whose next tick will run the pass
  for (const Maintenance& m : kCommands) {
    const std::size_t before = scale->requests.size();
    link.PollingActive = true;  // a tick found a command busy and left the pass due
    std::size_t sentWhileWaiting = 99;
    platform::EventLoop::Current().Post([&] {
      sentWhileWaiting = scale->requests.size() - before;
      link.PollingActive = false;  // the pass has run
    });
    control->SetErrNumber(0);
    EXPECT_TRUE(Run(m)) << m.name;
    EXPECT_EQ(sentWhileWaiting, 0u) << "nothing goes out before the pass has ended";
    EXPECT_EQ(control->ErrNumber(), ErrNone) << "never 8";
    EXPECT_EQ(OnlyRequestSince(before), ScaleFrame(m.code, {}));
    EXPECT_FALSE(link.CommandBusy);
  }
  control->DeActiveTimer();
}

TEST_F(EepromTest, ADeferredActivationPassRunsFirst) {
  platform::VirtualClock clock;
  control->ActiveTimer();
  // The weight request goes unanswered; the activation tick comes during its 4 s wait and is
  // deferred, leaving the pass pending.
  model.silent = true;
  platform::EventLoop::Current().RunUntil([] { return false; }, platform::NowMs() + 8000 - 100);
  EXPECT_FALSE(control->ReadWeight(kIp));
  ASSERT_TRUE(link::Link().PollingActive);
  model.silent = false;

  const std::size_t before = scale->requests.size();
  EXPECT_TRUE(control->EraseE2prom(kIp));
  ASSERT_EQ(scale->requests.size(), before + 2);
  EXPECT_EQ(scale->requests[before], ScaleFrame(19, {0})) << "the pass";
  EXPECT_EQ(scale->requests[before + 1], ScaleFrame(31, {}));
  EXPECT_TRUE(link::Link().ScaleTable[1].Activated);
  control->DeActiveTimer();
}

// A pass that cannot run before the command returns is refused instead of waited for for ever:
// one due while another exchange runs beneath the call, or one no timer will ever start.
TEST_F(EepromTest, APassThatCannotRunBeforeItIsRefused) {
  auto& link = link::Link();
  std::vector<std::pair<bool, int>> outcomes;
  auto runAll = [&] {
    for (const Maintenance& m : kCommands) {
      const bool ok = Run(m);
      outcomes.emplace_back(ok, control->ErrNumber());
    }
  };
  control->ActiveTimer();
  auto& other = Connect("127.0.0.3", [&](const std::string&) {
    link.PollingActive = true;  // a tick came while this exchange ran
    runAll();
    link.PollingActive = false;
    return WeightAnswer(0, 0, 1);
  });
  ASSERT_TRUE(control->ReadWeight("127.0.0.3"));
  EXPECT_EQ(other.requests.size(), 1u);
  control->DeActiveTimer();

  link.PollingActive = true;  // and no timer running
  runAll();
  link.PollingActive = false;

  ASSERT_EQ(outcomes.size(), 4u);
  for (const auto& [ok, err] : outcomes) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, ErrPollingPending);
  }
  EXPECT_TRUE(scale->requests.empty());
}

// The announcement of a scale's sale is suspended beneath any call its host makes from the event,
// so a command to that scale cannot wait for its end: it is refused like every other command,
// while the other scales are served at once.
TEST_F(EepromTest, DuringASaleOnlyTheReportingScaleIsRefused) {
  auto& reporting = Connect("127.0.0.3");
  struct Outcome {
    bool ok;
    int err;
  };
  std::vector<Outcome> same, others;
  host.onSale = [&](const std::vector<Variant>&) {
    for (const Maintenance& m : kCommands) {
      same.push_back({Run(m, "127.0.0.3"), control->ErrNumber()});
      others.push_back({Run(m, kIp), control->ErrNumber()});
    }
  };
  reporting.Send(SaleReport(1));
  ASSERT_TRUE(RunUntil([&] { return same.size() == 2; }));
  for (const Outcome& o : same) {
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, ErrSaleInProgress);
  }
  for (const Outcome& o : others) {
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.err, ErrNone);
  }
  EXPECT_TRUE(reporting.requests.empty());
  EXPECT_EQ(model.erased, 1);
  EXPECT_EQ(model.defaults, 1);
}

}  // namespace
}  // namespace scalelink::testing
