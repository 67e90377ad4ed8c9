// CPU while waiting: the process CPU time of a ReadWeight to a scale that never answers (the
// 4000 ms answer wait) and of a serial exchange to a silent scale, as a share of the wall time.
// The reference is a wait that spins on Pump(), as a naive port of the design would.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "control/scale_control.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::bench {
namespace {

constexpr double kGoalShare = 0.01;

struct Share {
  double wallMs = 0;
  double cpuMs = 0;
  double Ratio() const { return wallMs > 0 ? cpuMs / wallMs : 0; }
};

template <class F>
Share Measure(F f) {
  const double cpu = ProcessCpuMs();
  const double wall = WallMs();
  f();
  return Share{WallMs() - wall, ProcessCpuMs() - cpu};
}

// Prints the medians and returns the median CPU share (0..1).
double Print(const char* what, const std::vector<Share>& shares, bool goal) {
  std::vector<double> wall, cpu, ratio;
  for (const Share& s : shares) {
    wall.push_back(s.wallMs);
    cpu.push_back(s.cpuMs);
    ratio.push_back(100 * s.Ratio());
  }
  std::printf("  %-34s wall %8.1f ms  CPU %7.2f ms  CPU/wall %6.3f %%  (rounds: %s %%)", what,
              Median(wall), Median(cpu), Median(ratio), Join(ratio, 3).c_str());
  if (goal) {
    std::printf("  goal <= %.0f %%: %s", 100 * kGoalShare,
                Verdict(Median(ratio) <= 100 * kGoalShare));
  }
  std::printf("\n");
  return Median(ratio) / 100;
}

// A wait that lets events run by spinning on the pump, for the same scale: what the design's
// "pump until the answer or the time is up" costs when taken literally.
Share SpinningWait(double ms) {
  return Measure([ms] {
    const std::int64_t end = platform::NowMs() + static_cast<std::int64_t>(ms);
    while (platform::NowMs() < end) platform::EventLoop::Current().Pump();
  });
}

bool RunLan(const Options& o) {
  const std::string ip = "127.0.0.2";
  ZelvorScaleOCX3 control;
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  Peer scale(o.peerCpu, {"farm", "--port", std::to_string(control.ListeningPort()), "--count", "1",
                         "--first", ip, "--silent"});
  if (scale.ReadLine() != "ready") throw std::runtime_error("simulated scale not ready");
  scale.Send("go");
  scale.ReadLine();
  if (!platform::EventLoop::Current().RunUntil([&] { return control.MaxScaleNO() >= 1; },
                                               platform::NowMs() + 10000)) {
    throw std::runtime_error("the simulated scale did not connect");
  }
  // A smoke run lets the answer wait pass on a virtual clock, in milliseconds.
  std::unique_ptr<platform::VirtualClock> clock;
  if (o.smoke) clock = std::make_unique<platform::VirtualClock>(1);

  std::vector<Share> waits;
  bool ok = true;
  for (int r = 0; r < o.rounds; ++r) {
    waits.push_back(Measure([&] { ok = !control.ReadWeight(ip) && ok; }));
    ok = ok && control.ErrNumber() == ErrNoAnswer;
  }
  clock.reset();
  const std::vector<Share> spin = {SpinningWait(o.smoke ? 20 : 500)};
  std::printf("LAN: ReadWeight to a connected scale that never answers, %d rounds, medians:\n",
              o.rounds);
  const double ours = Print("ours: the 4000 ms answer wait", waits, !o.smoke);
  const double spinning = Print("reference: wait spinning on Pump()", spin, false);
  std::printf("  ratio of the CPU shares ours/spinning: %.5f\n", ours / spinning);
  return ok;
}

bool RunSerial(const Options& o) {
  Peer scale(o.peerCpu, {"serial", "--silent"});
  const std::string ready = scale.ReadLine();
  if (ready.rfind("ready ", 0) != 0) throw std::runtime_error("serial scale not ready");
  ::setenv("SCALELINK_COM1", ready.substr(6).c_str(), 1);
  ZelvorScaleOCX3 control;
  control.ConnectionType(RS232);
  control.ReadWeight("");  // opens the port; not measured

  std::vector<Share> waits;
  bool ok = true;
  const int rounds = o.smoke ? 1 : 3 * o.rounds;
  for (int r = 0; r < rounds; ++r) {
    waits.push_back(Measure([&] { ok = !control.ReadWeight("") && ok; }));
    ok = ok && control.ErrNumber() == ErrNoAnswer;
  }
  control.CloseSerialPort();
  std::printf("serial: ReadWeight to a silent scale on a pseudo-terminal, %d rounds, medians:\n",
              rounds);
  Print("ours: paced request + quiet wait", waits, true);
  return ok;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_wait_cpu", [&] {
    const Options o = ParseOptions(argc, argv, 2, 0);
    PrintPlacement("CPU while waiting", o);
    const bool lan = RunLan(o);
    const bool serial = RunSerial(o);
    if (!lan || !serial) std::printf("  an exchange to a silent scale did not fail as it should\n");
    return lan && serial ? 0 : 1;
  });
}
