// LAN exchange rate: ReadWeight round trips per second between the control and a simulated scale
// in another process, against a plain blocking TCP pair exchanging the same 5-byte request and
// 10-byte answer. Rounds alternate between the two so that drift on a shared machine hits both.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "control/scale_control.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::bench {
namespace {

constexpr double kGoal = 0.8;

double UserCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec) / 1e3;
}

struct Round {
  double perSecond = 0;
  double cpuUsPerExchange = 0;      // the driver's process
  double userUsPerExchange = 0;     // of which in user space
  double peerCpuUsPerExchange = 0;  // the scale's process
};

template <class Exchange>
Round Timed(double ms, const Peer& peer, Exchange exchange) {
  const double peer0 = peer.CpuMs();
  const double cpu0 = ProcessCpuMs();
  const double user0 = UserCpuMs();
  const double t0 = WallMs();
  long n = 0;
  double t = t0;
  while (t - t0 < ms) {
    exchange();
    ++n;
    t = WallMs();
  }
  const double each = 1e3 / static_cast<double>(n);
  return Round{n * 1e3 / (t - t0), (ProcessCpuMs() - cpu0) * each, (UserCpuMs() - user0) * each,
               (peer.CpuMs() - peer0) * each};
}

int Run(const Options& o) {
  PrintPlacement("LAN exchange rate", o);
  const std::string ip = "127.0.0.2";

  ZelvorScaleOCX3 control;
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  Peer scale(o.peerCpu, {"farm", "--port", std::to_string(control.ListeningPort()), "--count", "1",
                         "--first", ip});
  if (scale.ReadLine() != "ready") throw std::runtime_error("simulated scale not ready");
  scale.Send("go");
  scale.ReadLine();
  if (!platform::EventLoop::Current().RunUntil([&] { return control.MaxScaleNO() >= 1; },
                                               platform::NowMs() + 10000)) {
    throw std::runtime_error("the simulated scale did not connect");
  }

  std::uint16_t rawPort = 0;
  const int listener = RawListen(rawPort);
  Peer rawScale(o.peerCpu, {"raw", "--port", std::to_string(rawPort), "--address", "127.0.0.3"});
  const int raw = RawAccept(listener);
  if (rawScale.ReadLine() != "ready") throw std::runtime_error("raw scale not ready");

  // The control against the raw scale as well: the driver's own share of the difference.
  const std::string rawIp = "127.0.0.4";
  Peer rawScale2(o.peerCpu,
                 {"raw", "--port", std::to_string(control.ListeningPort()), "--address", rawIp});
  if (rawScale2.ReadLine() != "ready") throw std::runtime_error("raw scale not ready");
  if (!platform::EventLoop::Current().RunUntil([&] { return control.MaxScaleNO() >= 2; },
                                               platform::NowMs() + 10000)) {
    throw std::runtime_error("the raw scale did not connect");
  }
  const std::string request = WeightRequest();
  const std::string answer = WeightAnswer();

  long failures = 0;
  auto ours = [&] {
    if (!control.ReadWeight(ip)) ++failures;
  };
  auto oursRaw = [&] {
    if (!control.ReadWeight(rawIp)) ++failures;
  };
  char got[16];
  auto plain = [&] {
    WriteAll(raw, request);
    if (!ReadExact(raw, got, answer.size())) throw std::runtime_error("raw scale hung up");
  };

  // Warm-up: caches, the scheduler's idea of both processes, the kernel's socket buffers.
  Timed(o.ms / 4.0, rawScale, plain);
  Timed(o.ms / 4.0, scale, ours);
  Timed(o.ms / 4.0, rawScale2, oursRaw);
  if (std::memcmp(got, answer.data(), answer.size()) != 0 ||
      control.Answer(1) != Variant::Double(0x123456)) {
    throw std::runtime_error("an exchange brought the wrong answer");
  }

  std::vector<double> rawRates, ourRates, ratios, rawCpu, ourCpu, driverRates, driverRatios;
  std::vector<double> rawPeerCpu, simPeerCpu, rawUser, ourUser;
  for (int r = 0; r < o.rounds; ++r) {
    scale.Send("clear");  // the simulated scale's record of requests must not grow without end
    scale.ReadLine();
    const Round a = Timed(o.ms, rawScale, plain);
    const Round b = Timed(o.ms, scale, ours);
    const Round c = Timed(o.ms, rawScale2, oursRaw);
    driverRates.push_back(c.perSecond);
    driverRatios.push_back(c.perSecond / a.perSecond);
    rawRates.push_back(a.perSecond);
    ourRates.push_back(b.perSecond);
    ratios.push_back(b.perSecond / a.perSecond);
    rawCpu.push_back(a.cpuUsPerExchange);
    rawPeerCpu.push_back(a.peerCpuUsPerExchange);
    rawUser.push_back(a.userUsPerExchange);
    ourUser.push_back(b.userUsPerExchange);
    simPeerCpu.push_back(b.peerCpuUsPerExchange);
    ourCpu.push_back(b.cpuUsPerExchange);
  }
  close(raw);
  close(listener);

  const double ratio = Median(ourRates) / Median(rawRates);
  std::printf("round trips per second, %d rounds of %d ms each side, medians:\n", o.rounds, o.ms);
  std::printf("  raw blocking pair    %9.0f /s   rounds: %s\n", Median(rawRates),
              Join(rawRates, 0).c_str());
  std::printf("  ours (ReadWeight)    %9.0f /s   rounds: %s\n", Median(ourRates),
              Join(ourRates, 0).c_str());
  std::printf(
      "  ratio ours/raw       %9.3f      (median of the paired rounds %.3f; rounds: %s)   goal >= "
      "%.2f: %s\n",
      ratio, Median(ratios), Join(ratios, 3).c_str(), kGoal, Verdict(ratio >= kGoal));
  std::printf(
      "  ours vs the raw scale %8.0f /s   ratio to raw %.3f (rounds: %s): the driver alone\n",
      Median(driverRates), Median(driverRates) / Median(rawRates), Join(driverRatios, 3).c_str());
  std::printf("  driver CPU per exchange: raw %.2f us (user %.2f), ours %.2f us (user %.2f)\n",
              Median(rawCpu), Median(rawUser), Median(ourCpu), Median(ourUser));
  std::printf("  scale CPU per exchange: raw %.2f us, simulated %.2f us\n", Median(rawPeerCpu),
              Median(simPeerCpu));
  std::printf("  failed ReadWeight calls: %ld\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  try {
    Options o = ParseOptions(argc, argv, 15, 400);
    if (o.smoke) {
      o.rounds = 2;
      o.ms = 50;
    }
    return Run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_lan_rate: %s\n", e.what());
    return 1;
  }
}
