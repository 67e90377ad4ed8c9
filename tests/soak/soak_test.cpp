// The soak: many simulated scales on 127.0.0.x connect to one control, the activation timer runs,
// the scales push reports, hold sales behind their activations, answer badly, fall silent, drop
// their connections and come back, while the host commands them round-robin. At the end:
//  - every sale a scale wrote to its connection (pushed, or handed over behind an activation
//    acknowledgement) reached the host as exactly one ReceiveSalePacket event with that scale's IP;
//  - no host call and no turn of the host's pump took longer than the exchanges it ran were
//    allowed (4000 ms each, counted by ExchangesStarted) plus one second;
//  - with the scales quiet and some connections closed by their peers, the control's thread uses
//    next to no CPU (no socket makes the loop spin);
//  - the process' memory grew by a bounded amount.
// Size and length: SCALELINK_SOAK_SCALES (default 50), SCALELINK_SOAK_SECONDS (default 20).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>

#include "control/scale_control.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/container.h"
#include "platform/event_loop.h"
#include "soak/scale_driver.h"
#include "soak/soak_measure.h"

namespace scalelink::soak {
namespace {

constexpr double kExchangeLimitMs = 4000;
constexpr double kSlackMs = 1000;
constexpr double kIdleCpuLimit = 0.05;
// Well inside the test's own time limit, so a drain that does not end says which scales it waits
// for (it takes a few seconds).
constexpr std::int64_t kDrainLimitMs = 30000;
constexpr std::size_t kNoticesKept = 8;

// The host: every sale event, by scale, as the id its fields carry.
class Host : public platform::HostSite {
 public:
  void RaiseEvent(std::string_view, const std::vector<Variant>& args) override {
    const auto it = scaleOf.find(args[7].text());
    if (it == scaleOf.end()) {
      ++unknownIp;
      return;
    }
    received[it->second].push_back(SaleId(static_cast<std::uint16_t>(args[3].integer()),
                                          static_cast<std::uint16_t>(args[4].integer())));
    repeats += args[8].integer() != 0;
    ++events;
  }
  // What the LAN side dropped or closed, by IP, the last few.
  void Notice(const link::ConnectionNotice& notice) {
    std::deque<std::string>& kept = notices[notice.IP];
    if (kept.size() == kNoticesKept) kept.pop_front();
    kept.push_back(
        std::to_string(platform::NowMs() - start) + " ms " +
        (notice.What == link::ConnectionNotice::Kind::Closed ? "closed: " : "dropped: ") +
        notice.Detail);
  }
  std::unordered_map<std::string, std::size_t> scaleOf;
  std::map<std::size_t, std::vector<std::uint32_t>> received;
  std::map<std::string, std::deque<std::string>> notices;
  std::int64_t start = 0;  // the driver's start, which the scales' times count from
  std::size_t events = 0, unknownIp = 0, repeats = 0;
};

// Blocking periods of the control's thread, each against what its exchanges were allowed.
struct Timing {
  std::size_t periods = 0, overruns = 0;
  double longestMs = 0, worstExcessMs = -1e9;
  template <class F>
  void Measure(F&& run) {
    const std::uint64_t before = link::Link().ExchangesStarted;
    const std::int64_t start = platform::NowMs();
    run();
    const double took = static_cast<double>(platform::NowMs() - start);
    const double allowed =
        kExchangeLimitMs * static_cast<double>(link::Link().ExchangesStarted - before) + kSlackMs;
    ++periods;
    longestMs = std::max(longestMs, took);
    worstExcessMs = std::max(worstExcessMs, took - allowed);
    overruns += took > allowed;
  }
};

TEST(Soak, EverySaleArrivesOnceAndNothingHangsSpinsOrGrows) {
  const std::size_t scales = Setting("SCALELINK_SOAK_SCALES", 50);
  const std::size_t seconds = Setting("SCALELINK_SOAK_SECONDS", 20);
  ASSERT_GE(RaiseFileLimit(), 2 * scales + 64) << "raise the hard limit of open files";

  Host host;
  ZelvorScaleOCX3 control(&host);
  control.OnConnectionNotice([&host](const link::ConnectionNotice& n) { host.Notice(n); });
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  sim::ScaleFarm farm(
      sim::FarmOptions{.Count = scales, .Port = control.ListeningPort(), .Notify = nullptr});
  for (std::size_t i = 0; i < scales; ++i) host.scaleOf[farm[i].IP()] = i;
  auto& loop = platform::EventLoop::Current();
  ASSERT_TRUE(loop.RunUntil([&] { return control.MaxScaleNO() >= static_cast<int>(scales); },
                            platform::NowMs() + 60000));
  const long rssStart = RssKb();
  const double cpuStart = ProcessCpuMs();

  host.start = platform::NowMs();
  ScaleDriver driver(farm, DriverOptions{});
  control.SetActivationInterval(1000);
  control.ActiveTimer();

  // The host: one command after another, round-robin, letting events run in between.
  Timing calls, pumps;
  std::map<int, std::size_t> errNumbers;
  std::size_t ok = 0;
  const std::int64_t end = platform::NowMs() + static_cast<std::int64_t>(seconds) * 1000;
  for (std::size_t k = 0; platform::NowMs() < end; ++k) {
    const std::size_t i = k % scales;
    const std::string ip = farm[i].IP();
    driver.Commanding() = static_cast<int>(i);
    bool done = false;
    calls.Measure([&] {
      switch (k / scales % 4) {
        case 0:
          done = control.ReadWeight(ip);
          break;
        case 1:
          done = control.ReadClockDate(ip);
          break;
        case 2:
          done = control.ReadFactorNumber(ip);
          break;
        default:
          done = control.ReadScaleInfo(ip);
          break;
      }
    });
    driver.Commanding() = -1;
    ok += done;
    ++errNumbers[control.ErrNumber()];
    pumps.Measure([&] { loop.RunUntil([] { return false; }, platform::NowMs() + 2); });
  }

  // Calm: the scales stop misbehaving and selling, come back on line and hand over what they
  // hold; the host lets events run until every sale sent has arrived.
  driver.Calm();
  const std::int64_t drainStart = platform::NowMs();
  const bool drained = loop.RunUntil(
      [&] {
        return driver.ScalesOffline() == 0 && driver.SalesHeld() == 0 &&
               host.events >= driver.SalesSent();
      },
      drainStart + kDrainLimitMs);
  const std::int64_t drainMs = platform::NowMs() - drainStart;
  pumps.Measure([&] { loop.RunUntil([] { return false; }, platform::NowMs() + 500); });
  driver.Stop();
  if (!drained) {
    // Each scale the drain waited for, seen from both ends.
    const auto& table = link::Link().ScaleTable;
    for (std::size_t i = 0; i < scales; ++i) {
      const ScaleLog& log = driver.Logs()[i];
      const std::string ip = farm[i].IP();
      if (log.held.empty() && log.sent.size() == host.received[i].size() && farm[i].Connected()) {
        continue;
      }
      std::string rows;
      for (int r = 1; r <= control.MaxScaleNO(); ++r) {
        if (table[r].IP != ip) continue;
        const auto row = static_cast<std::int16_t>(r);
        rows += " " + std::to_string(r) + (table[r].Active ? " active" : " not active") +
                (control.ScaleActivated(row) ? " activated" : " not activated") +
                (control.ScaleConnected(row) ? " connected;" : " not connected;");
      }
      std::printf("stuck %s (scale %zu): host got %zu of %zu sales; rows:%s\n  %s\n", ip.c_str(), i,
                  host.received[i].size(), log.sent.size(), rows.c_str(),
                  driver.Describe(i).c_str());
      for (const std::string& n : host.notices[ip]) std::printf("  control: %s\n", n.c_str());
    }
  }

  // Idle with a tenth of the peers gone: their sockets closed at the far end must not keep the
  // loop busy.
  for (std::size_t i = 0; i < scales; i += 10) farm[i].Disconnect();
  const double idleShare = IdleShare(loop);
  const long rssEnd = RssKb();
  const double cpuMs = ProcessCpuMs() - cpuStart;

  // Every sale sent arrived once, under its own scale's IP.
  std::size_t sent = 0, reports = 0, handovers = 0, activations = 0, reactivations = 0;
  std::size_t disconnects = 0, badSpells = 0, silentSpells = 0, acksMissed = 0, failures = 0;
  std::size_t mismatched = 0;
  std::map<Role, std::size_t> roles;
  for (std::size_t i = 0; i < scales; ++i) {
    const ScaleLog& log = driver.Logs()[i];
    ++roles[log.role];
    sent += log.sent.size();
    reports += log.reports;
    handovers += log.handovers;
    activations += log.activations;
    reactivations += log.reactivations;
    disconnects += log.disconnects;
    badSpells += log.badSpells;
    silentSpells += log.silentSpells;
    acksMissed += log.acksMissed;
    failures += log.sendFailures;
    std::vector<std::uint32_t> want = log.sent;
    std::vector<std::uint32_t> got = host.received[i];
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    if (want != got) {
      ++mismatched;
      ADD_FAILURE() << farm[i].IP() << ": sent " << want.size() << " sales, host got "
                    << got.size();
    }
  }

  std::printf(
      "soak: %zu scales (%zu pushing, %zu holding, %zu faulty, %zu sleepy), %zu s, drain %lld ms\n"
      "  sales sent %zu (%zu reports pushed, %zu hand-overs behind acknowledgements), events %zu, "
      "scales with a mismatch %zu, events of unknown IP %zu, repeats %zu\n"
      "  activations %zu (re-activations after a sale %zu, reports unanswered after 10 s %zu), "
      "disconnects %zu, bad-answer spells %zu, silent spells %zu, failed scale writes %zu\n"
      "  host calls %zu (true %zu), ErrNumber:",
      scales, roles[Role::Pusher], roles[Role::Holder], roles[Role::Faulty], roles[Role::Sleepy],
      seconds, static_cast<long long>(drainMs), sent, reports, handovers, host.events, mismatched,
      host.unknownIp, host.repeats, activations, reactivations, acksMissed, disconnects, badSpells,
      silentSpells, failures, calls.periods, ok);
  for (const auto& [err, n] : errNumbers) std::printf(" %d:%zu", err, n);
  std::printf(
      "\n  exchanges %llu; longest call %.0f ms, longest pump %.0f ms, worst margin to the limit "
      "%.0f ms, overruns %zu\n"
      "  CPU: %.0f ms in all (%.1f%% of one core over the run), control thread idle %.2f%%\n"
      "  RSS: %ld kB after connecting, %ld kB at the end (%+ld kB)\n",
      static_cast<unsigned long long>(link::Link().ExchangesStarted), calls.longestMs,
      pumps.longestMs, -std::max(calls.worstExcessMs, pumps.worstExcessMs),
      calls.overruns + pumps.overruns, cpuMs,
      100.0 * cpuMs / (static_cast<double>(seconds) * 1000 + static_cast<double>(drainMs)),
      100.0 * idleShare, rssStart, rssEnd, rssEnd - rssStart);

  EXPECT_TRUE(drained) << "sent " << driver.SalesSent() << ", events " << host.events << ", held "
                       << driver.SalesHeld() << ", off line " << driver.ScalesOffline();
  EXPECT_EQ(mismatched, 0u);
  EXPECT_EQ(host.events, sent);
  EXPECT_EQ(host.unknownIp, 0u);
  EXPECT_EQ(failures, 0u) << "an answer the scale wrote did not leave";
  EXPECT_GT(reports, 0u);
  EXPECT_GT(handovers, 0u);
  EXPECT_EQ(calls.overruns + pumps.overruns, 0u) << "a call or pump outlasted its exchanges";
  EXPECT_LT(idleShare, kIdleCpuLimit) << "the loop spins";
  EXPECT_LT(rssEnd - rssStart, 64L * 1024) << "memory grew by more than 64 MB";
}

}  // namespace
}  // namespace scalelink::soak
