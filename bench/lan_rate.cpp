// LAN exchange rate: ReadWeight round trips per second between the control and a simulated scale
// in another process, against a plain blocking TCP pair exchanging the same 5-byte request and
// 10-byte answer. Rounds alternate between the configurations so that drift on a shared machine
// hits all of them. Two more configurations show where a difference comes from: the control
// against the raw scale (the driver alone), and the raw pair with both sides waiting in
// epoll_wait before every read (what an event loop costs by itself, whoever writes it).
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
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

constexpr double kGoal = 0.8;

double UserCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec) / 1e3;
}

struct Round {
  double perSecond = 0;
  double cpuUs = 0;      // the driver's process, per exchange
  double userUs = 0;     // of which in user space
  double peerCpuUs = 0;  // the scale's process, per exchange
};

// One way of making the exchange, and its rounds.
struct Config {
  const char* name;
  Peer* peer;
  std::function<void()> exchange;
  std::vector<Round> rounds;

  Round Timed(double ms) const {
    const double peer0 = peer->CpuMs();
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
                 (peer->CpuMs() - peer0) * each};
  }
  std::vector<double> Field(double Round::*field) const {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(r.*field);
    return v;
  }
  double Median(double Round::*field) const { return bench::Median(Field(field)); }
};

// Per-round ratios a/b of the rates, paired in time.
std::vector<double> Ratios(const Config& a, const Config& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.rounds.size(); ++i) {
    r.push_back(a.rounds[i].perSecond / b.rounds[i].perSecond);
  }
  return r;
}

// A raw blocking client of a raw scale, optionally waiting in epoll_wait before each read.
class RawClient {
 public:
  RawClient(int cpu, bool epoll, const std::string& address) {
    std::uint16_t port = 0;
    listener_ = RawListen(port);
    std::vector<std::string> args = {"raw", "--port", std::to_string(port), "--address", address};
    if (epoll) args.push_back("--epoll");
    peer_ = std::make_unique<Peer>(cpu, args);
    fd_ = RawAccept(listener_);
    if (peer_->ReadLine() != "ready") throw std::runtime_error("raw scale not ready");
    if (epoll) {
      ep_ = epoll_create1(EPOLL_CLOEXEC);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd_;
      epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &ev);
    }
  }
  ~RawClient() {
    close(fd_);
    close(listener_);
    if (ep_ >= 0) close(ep_);
  }
  Peer& peer() { return *peer_; }
  void Exchange() {
    WriteAll(fd_, request_);
    if (ep_ >= 0) {
      epoll_event ev;
      while (epoll_wait(ep_, &ev, 1, -1) < 1) {
      }
    }
    if (!ReadExact(fd_, got_, answer_.size())) throw std::runtime_error("raw scale hung up");
  }
  bool GotTheAnswer() const { return std::memcmp(got_, answer_.data(), answer_.size()) == 0; }

 private:
  int listener_ = -1;
  int fd_ = -1;
  int ep_ = -1;
  std::unique_ptr<Peer> peer_;
  const std::string request_ = WeightRequest();
  const std::string answer_ = WeightAnswer();
  char got_[16] = {};
};

void AwaitScales(ZelvorScaleOCX3& control, int scales) {
  if (!platform::EventLoop::Current().RunUntil([&] { return control.MaxScaleNO() >= scales; },
                                               platform::NowMs() + 10000)) {
    throw std::runtime_error("a scale did not connect");
  }
}

int Run(const Options& o) {
  PrintPlacement("LAN exchange rate", o);
  const std::string simIp = "127.0.0.2";
  const std::string rawIp = "127.0.0.4";

  ZelvorScaleOCX3 control;
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  const std::string port = std::to_string(control.ListeningPort());
  Peer sim(o.peerCpu, {"farm", "--port", port, "--count", "1", "--first", simIp});
  if (sim.ReadLine() != "ready") throw std::runtime_error("simulated scale not ready");
  sim.Send("go");
  sim.ReadLine();
  AwaitScales(control, 1);
  // The control against the raw scale as well: the driver's own share of the difference.
  Peer rawForControl(o.peerCpu, {"raw", "--port", port, "--address", rawIp});
  if (rawForControl.ReadLine() != "ready") throw std::runtime_error("raw scale not ready");
  AwaitScales(control, 2);
  RawClient raw(o.peerCpu, false, "127.0.0.3");
  RawClient rawEpoll(o.peerCpu, true, "127.0.0.5");

  long failures = 0;
  std::vector<Config> configs = {
      {"raw blocking pair", &raw.peer(), [&] { raw.Exchange(); }, {}},
      {"ours: ReadWeight, simulated scale",
       &sim,
       [&] { failures += control.ReadWeight(simIp) ? 0 : 1; },
       {}},
      {"ours: ReadWeight, raw scale",
       &rawForControl,
       [&] { failures += control.ReadWeight(rawIp) ? 0 : 1; },
       {}},
      {"raw pair, both in epoll_wait", &rawEpoll.peer(), [&] { rawEpoll.Exchange(); }, {}},
  };
  const Config& plain = configs[0];
  const Config& ours = configs[1];
  const Config& driver = configs[2];
  const Config& looped = configs[3];

  // Warm-up: caches, the scheduler's idea of the processes, the kernel's socket buffers.
  for (const Config& c : configs) c.Timed(o.ms / 4.0);
  if (!raw.GotTheAnswer() || !rawEpoll.GotTheAnswer() ||
      control.Answer(1) != Variant::Double(0x123456)) {
    throw std::runtime_error("an exchange brought the wrong answer");
  }
  for (int r = 0; r < o.rounds; ++r) {
    sim.Send("clear");  // the simulated scale's record of requests must not grow without end
    sim.ReadLine();
    for (Config& c : configs) c.rounds.push_back(c.Timed(o.ms));
  }

  std::printf("round trips per second, %d rounds of %d ms each, medians:\n", o.rounds, o.ms);
  for (const Config& c : configs) {
    std::printf("  %-36s %8.0f /s   rounds: %s\n", c.name, c.Median(&Round::perSecond),
                Join(c.Field(&Round::perSecond), 0).c_str());
  }
  const double ratio = ours.Median(&Round::perSecond) / plain.Median(&Round::perSecond);
  std::printf("  ratio ours/raw %.3f (paired rounds: median %.3f, %s)   goal >= %.2f: %s\n", ratio,
              Median(Ratios(ours, plain)), Join(Ratios(ours, plain), 3).c_str(), kGoal,
              Verdict(ratio >= kGoal));
  std::printf("  the driver alone, against the raw scale: ratio to raw %.3f (paired median %.3f)\n",
              driver.Median(&Round::perSecond) / plain.Median(&Round::perSecond),
              Median(Ratios(driver, plain)));
  std::printf(
      "  an event loop by itself, raw pair in epoll_wait: ratio to raw %.3f (paired median "
      "%.3f); ours to it %.3f\n",
      looped.Median(&Round::perSecond) / plain.Median(&Round::perSecond),
      Median(Ratios(looped, plain)),
      ours.Median(&Round::perSecond) / looped.Median(&Round::perSecond));
  // On one core the two sides take turns, so their CPU per exchange bounds the rate; unlike the
  // rate it hardly depends on what else the machine runs.
  std::printf("  CPU per exchange (us), driver process (user) + scale process = both:\n");
  for (const Config& c : configs) {
    std::printf("    %-36s %6.2f (%5.2f) + %6.2f = %6.2f\n", c.name, c.Median(&Round::cpuUs),
                c.Median(&Round::userUs), c.Median(&Round::peerCpuUs),
                c.Median(&Round::cpuUs) + c.Median(&Round::peerCpuUs));
  }
  const double rawBoth = plain.Median(&Round::cpuUs) + plain.Median(&Round::peerCpuUs);
  const double ourBoth = ours.Median(&Round::cpuUs) + ours.Median(&Round::peerCpuUs);
  std::printf("  CPU ratio raw/ours, both sides: %.3f\n", rawBoth / ourBoth);
  std::printf("  failed ReadWeight calls: %ld\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_lan_rate", [&] {
    Options o = ParseOptions(argc, argv, 15, 400);
    if (o.smoke) {
      o.rounds = 2;
      o.ms = 50;
    }
    return Run(o);
  });
}
