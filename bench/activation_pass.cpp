// The activation pass when scales stay silent: one pass of the activation timer over a hall in
// which some connected scales never answer (they lost their program, or their power with the
// connection not yet noticed). The scales are a ScaleFarm in the peer process. Goal: one pass
// within 5 s, however many are silent (asking one at a time gave each silent scale its whole
// 4000 ms answer wait).
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "control/scale_control.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::bench {
namespace {

constexpr double kGoalMs = 5000;

struct Hall {
  int scales;
  int silent;
};

// Milliseconds of the first pass over a freshly connected hall.
double OnePass(const Options& o, const Hall& hall) {
  auto& loop = platform::EventLoop::Current();
  ZelvorScaleOCX3 control;
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  Peer farm(o.peerCpu, {"farm", "--port", std::to_string(control.ListeningPort()), "--count",
                        std::to_string(hall.scales), "--first", "127.0.0.2", "--silent-last",
                        std::to_string(hall.silent)});
  if (farm.ReadLine() != "ready") throw std::runtime_error("farm not ready");
  farm.Send("go");
  if (!loop.RunUntil([&] { return control.MaxScaleNO() >= hall.scales; },
                     platform::NowMs() + 60000)) {
    throw std::runtime_error("only " + std::to_string(control.MaxScaleNO()) + " scales accepted");
  }
  farm.ReadLine();

  const auto& link = link::Link();
  const int answering = hall.scales - hall.silent;
  auto firstPassOver = [&] {
    if (link.PassRunning) return false;
    int activated = 0;
    for (int i = 1; i <= hall.scales; ++i) activated += link.ScaleTable[i].Activated ? 1 : 0;
    return activated == answering;
  };
  // The timer ticks 1 ms after it is switched on; the whole pass runs inside that tick.
  control.SetActivationInterval(1);
  const double t0 = WallMs();
  control.ActiveTimer();
  if (!loop.RunUntil(firstPassOver, platform::NowMs() + 600000)) {
    throw std::runtime_error("the pass did not activate every answering scale");
  }
  const double ms = WallMs() - t0;
  control.DeActiveTimer();
  return ms;
}

int Run(const Options& o) {
  PrintPlacement("activation pass", o);
  const std::vector<Hall> halls =
      o.smoke ? std::vector<Hall>{{3, 1}} : std::vector<Hall>{{11, 10}, {1000, 100}};
  for (const Hall& hall : halls) {
    std::vector<double> rounds;
    for (int r = 0; r < o.rounds; ++r) rounds.push_back(OnePass(o, hall));
    const double median = Median(rounds);
    std::printf("  %4d scales, %3d silent: one pass %8.1f ms (rounds: %s)   goal <= %.0f ms: %s\n",
                hall.scales, hall.silent, median, Join(rounds, 1).c_str(), kGoalMs,
                Verdict(median <= kGoalMs));
  }
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_activation_pass", [&] { return Run(ParseOptions(argc, argv, 3, 0)); });
}
