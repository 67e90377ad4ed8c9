// Hostile peers beside good scales: the good scales' sale rate and delay with and without peers
// that send no valid frame (random bytes, a byte streamed without end, sale reports with a bad
// check byte, each connecting again whenever it is closed). Rounds alternate between the two so
// that drift on a shared machine hits both. In a round every good scale pushes a report and then
// hands over its stored reports one per re-activation, as a hall's scales do after a pause; the
// delay is the time from one report of a scale to its next, which waits for the control to take
// the report and re-activate the scale.
#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "control/scale_control.h"
#include "platform/clock.h"
#include "platform/container.h"
#include "platform/event_loop.h"

namespace scalelink::bench {
namespace {

constexpr double kGoal = 0.9;  // with hostile peers, at least this share of the rate

// Keeps when each scale's reports began.
class Host : public platform::HostSite {
 public:
  void RaiseEvent(std::string_view name, const std::vector<Variant>& args) override {
    if (name != "ReceiveSalePacket") return;
    ++sales;
    const std::string ip = args[7].AsText();
    if (perScale[ip]++ % 10 == 0) {
      const double now = WallMs();
      const auto last = lastReport.find(ip);
      if (last != lastReport.end()) gaps.push_back(now - last->second);
      lastReport[ip] = now;
    }
  }
  void Forget() {
    sales = 0;
    perScale.clear();
    lastReport.clear();
    gaps.clear();
  }
  long sales = 0;
  std::map<std::string, long> perScale;
  std::map<std::string, double> lastReport;
  std::vector<double> gaps;
};

struct Round {
  double perSecond = 0;
  double delayMs = 0;  // median from one report of a scale to its next
  double delayP95Ms = 0;
  double delayMaxMs = 0;
};

int Run(const Options& o, int goodScales, int hostilePeers, int reportsPerRound) {
  PrintPlacement("hostile peers beside good scales", o);
  auto& loop = platform::EventLoop::Current();
  Host host;
  ZelvorScaleOCX3 control(&host);
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  const std::string port = std::to_string(control.ListeningPort());
  long closed = 0, dropped = 0;
  control.OnConnectionNotice([&](const link::ConnectionNotice& n) {
    (n.What == link::ConnectionNotice::Kind::Closed ? closed : dropped) += 1;
  });
  Peer good(o.peerCpu, {"farm", "--port", port, "--count", std::to_string(goodScales), "--first",
                        "127.0.0.2"});
  Peer hostile(o.peerCpu, {"hostile", "--port", port, "--count", std::to_string(hostilePeers),
                           "--first", "127.0.1.2"});
  if (good.ReadLine() != "ready" || hostile.ReadLine() != "ready") {
    throw std::runtime_error("peers not ready");
  }
  good.Send("go");
  good.ReadLine();
  if (!loop.RunUntil([&] { return control.MaxScaleNO() >= goodScales; },
                     platform::NowMs() + 30000)) {
    throw std::runtime_error("the good scales did not all connect");
  }
  // As the collector runs it: a re-activation after every report, a pass every 8 s.
  control.ActiveTimer();

  // One cycle: every good scale pushes a report and hands over its stored ones, one per
  // re-activation. A round repeats cycles for o.ms, long enough for the activation pass (every
  // 8 s) to fall into it, which meets the hostile connections as they come and go.
  const long perCycle = 10L * goodScales * reportsPerRound;
  auto timed = [&](bool withHostile, double ms) {
    hostile.Send(withHostile ? "go" : "stop");
    hostile.ReadLine();
    if (withHostile) {
      // Let them connect and get going before the good scales start.
      loop.RunUntil([] { return false; }, platform::NowMs() + 300);
    }
    std::vector<double> gaps;
    long sales = 0;
    const double t0 = WallMs();
    while (WallMs() - t0 < ms) {
      good.Send("store " + std::to_string(10 * (reportsPerRound - 1)));
      good.ReadLine();
      host.Forget();
      good.Send("push");
      if (!loop.RunUntil([&] { return host.sales >= perCycle; }, platform::NowMs() + 120000)) {
        throw std::runtime_error("only " + std::to_string(host.sales) + " of " +
                                 std::to_string(perCycle) + " sales arrived");
      }
      good.ReadLine();
      if (host.sales != perCycle) throw std::runtime_error("sales were raised more than once");
      sales += host.sales;
      gaps.insert(gaps.end(), host.gaps.begin(), host.gaps.end());
    }
    const double wall = WallMs() - t0;
    good.Send("clear");  // the scales' record of requests must not grow without end
    good.ReadLine();
    std::sort(gaps.begin(), gaps.end());
    const double p95 = gaps.empty() ? 0 : gaps[gaps.size() * 95 / 100];
    return Round{sales * 1e3 / wall, Median(gaps), p95, gaps.empty() ? 0 : gaps.back()};
  };

  timed(false, 0);  // warm-up: one cycle
  std::vector<Round> without, with;
  for (int r = 0; r < o.rounds; ++r) {
    without.push_back(timed(false, o.ms));
    with.push_back(timed(true, o.ms));
  }
  hostile.Send("stop");
  hostile.ReadLine();

  auto field = [](const std::vector<Round>& rounds, double Round::*f) {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(r.*f);
    return v;
  };
  std::printf(
      "%d good scales pushing, then handing over %d stored reports of 10 sales each, "
      "again and again; %d hostile peers (random bytes, a byte stream, reports with a bad "
      "check byte); %d rounds of %d ms each way, medians:\n",
      goodScales, reportsPerRound - 1, hostilePeers, o.rounds, o.ms);
  for (const auto& [name, rounds] :
       {std::pair{"without hostile peers", &without}, std::pair{"with hostile peers", &with}}) {
    std::printf("  %-22s %8.0f sales/s   delay %6.2f ms (p95 %6.2f, max %7.1f)   rounds: %s\n",
                name, Median(field(*rounds, &Round::perSecond)),
                Median(field(*rounds, &Round::delayMs)), Median(field(*rounds, &Round::delayP95Ms)),
                Median(field(*rounds, &Round::delayMaxMs)),
                Join(field(*rounds, &Round::perSecond), 0).c_str());
  }
  const double ratio =
      Median(field(with, &Round::perSecond)) / Median(field(without, &Round::perSecond));
  std::printf("  rate with/without %.3f   goal >= %.2f: %s\n", ratio, kGoal,
              Verdict(ratio >= kGoal));
  std::printf("  hostile connections closed by the control: %ld; pieces dropped: %ld\n", closed,
              dropped);
  control.DeActiveTimer();
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_hostile", [&] {
    Options o = ParseOptions(argc, argv, 3, 9000);
    if (o.smoke) return Run(Options{o.smoke, o.peerCpu, 1, 300}, 2, 3, 3);
    return Run(o, 10, 20, 20);
  });
}
