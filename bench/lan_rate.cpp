// LAN exchange rate: ReadWeight round trips per second between the control and a simulated scale
// in another process, against a plain blocking TCP pair exchanging the same 5-byte request and
// 10-byte answer. Rounds alternate between the configurations so that drift on a shared machine
// hits all of them. Two more configurations show where a difference comes from: the control
// against the raw scale (the driver alone), and the raw pair with both sides waiting in
// epoll_wait before every read (what an event loop costs by itself, whoever writes it).
// The scale engine makes the same exchange with a simulated scale of its own (the same peer
// program, connected to the engine's port): through Call, and as a chain of Submits whose done
// callback sends the next request.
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
#include "engine/engine.h"
#include "link/command_table.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::bench {
namespace {

constexpr double kGoal = 0.8;
// The engine against the two raw pairs, and the control against the engine.
constexpr double kEngineToEpoll = 0.95;
constexpr double kEngineToBlocking = 0.72;
constexpr double kFacadeToEngine = 0.95;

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

// Makes exchanges one after another until the wall clock passes `until`; returns how many.
using Runner = std::function<long(double until)>;

// Runner of one exchange at a time, the clock read after each.
Runner EachAlone(std::function<void()> exchange) {
  return [exchange = std::move(exchange)](double until) {
    long n = 0;
    do {
      exchange();
      ++n;
    } while (WallMs() < until);
    return n;
  };
}

// One way of making the exchange, and its rounds.
struct Config {
  const char* name;
  Peer* peer;
  Runner run;
  std::vector<Round> rounds;

  Round Timed(double ms) const {
    const double peer0 = peer->CpuMs();
    const double cpu0 = ProcessCpuMs();
    const double user0 = UserCpuMs();
    const double t0 = WallMs();
    const long n = run(t0 + ms);
    const double t = WallMs();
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

// The engine's own scales: an engine listening on a port of its own, the same peer program
// connected to it from simIp, and a raw scale waiting in epoll_wait from rawIp (the engine's own
// share, beside the raw pair whose both sides wait so).
class EngineScale {
 public:
  EngineScale(int cpu, const std::string& simIp, const std::string& rawIp)
      : ip_(simIp), rawIp_(rawIp) {
    engine_.Listen(0);
    const std::string port = std::to_string(engine_.Port());
    peer_ = std::make_unique<Peer>(
        cpu, std::vector<std::string>{"farm", "--port", port, "--count", "1", "--first", simIp});
    if (peer_->ReadLine() != "ready") throw std::runtime_error("simulated scale not ready");
    peer_->Send("go");
    peer_->ReadLine();
    raw_ = std::make_unique<Peer>(
        cpu, std::vector<std::string>{"raw", "--port", port, "--address", rawIp, "--epoll"});
    if (raw_->ReadLine() != "ready") throw std::runtime_error("raw scale not ready");
    if (!platform::EventLoop::Current().RunUntil(
            [&] { return Connected(ip_) && Connected(rawIp_); }, platform::NowMs() + 10000)) {
      throw std::runtime_error("a scale did not connect to the engine");
    }
  }
  Peer& peer() { return *peer_; }
  Peer& rawPeer() { return *raw_; }
  long failures = 0;

  void Call() { Check(engine_.Call(ip_, Request())); }
  void CallRaw() { Check(engine_.Call(rawIp_, Request())); }

  // Submits, and the done callback submits the next one, until the clock passes `until`.
  long Chain(double until) {
    chain_ = ChainState{until, 0, false};
    Next();
    platform::EventLoop::Current().RunUntil([this] { return chain_.finished; },
                                            platform::kNoDeadline);
    return chain_.n;
  }

  bool GotTheAnswer() const { return last_ == WeightAnswer(); }

 private:
  struct ChainState {
    double until = 0;
    long n = 0;
    bool finished = false;
  };
  // The callback holds only a pointer, so that the benchmark's own share stays small.
  void Next() {
    engine_.Submit(ip_, Request(), [this](const engine::Result& r) {
      Check(r);
      ++chain_.n;
      if (WallMs() < chain_.until) {
        Next();
      } else {
        chain_.finished = true;
      }
    });
  }
  static engine::Request Request() { return engine::Request{link::ReadWeight, {}}; }
  bool Connected(const std::string& ip) const {
    const auto s = engine_.Scale(ip);
    return s && s->Connected;
  }
  void Check(const engine::Result& r) {
    if (r.Outcome != engine::Status::Answered) {
      ++failures;
    } else {
      last_ = r.Frame;
    }
  }

  engine::Engine engine_;
  std::string ip_;
  std::string rawIp_;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<Peer> raw_;
  std::string last_;
  ChainState chain_;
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
  EngineScale engineScale(o.peerCpu, "127.0.0.6", "127.0.0.7");

  long failures = 0;
  std::vector<Config> configs = {
      {"raw blocking pair", &raw.peer(), EachAlone([&] { raw.Exchange(); }), {}},
      {"control: ReadWeight, simulated scale",
       &sim,
       EachAlone([&] { failures += control.ReadWeight(simIp) ? 0 : 1; }),
       {}},
      {"control: ReadWeight, raw scale",
       &rawForControl,
       EachAlone([&] { failures += control.ReadWeight(rawIp) ? 0 : 1; }),
       {}},
      {"raw pair, both in epoll_wait",
       &rawEpoll.peer(),
       EachAlone([&] { rawEpoll.Exchange(); }),
       {}},
      {"engine: Call, simulated scale",
       &engineScale.peer(),
       EachAlone([&] { engineScale.Call(); }),
       {}},
      {"engine: Submit from done, simulated scale",
       &engineScale.peer(),
       [&](double until) { return engineScale.Chain(until); },
       {}},
      {"engine: Call, raw scale in epoll_wait",
       &engineScale.rawPeer(),
       EachAlone([&] { engineScale.CallRaw(); }),
       {}},
  };
  const Config& plain = configs[0];
  const Config& facade = configs[1];
  const Config& driver = configs[2];
  const Config& looped = configs[3];
  const Config& engineCall = configs[4];
  const Config& engineChain = configs[5];
  const Config& engineAlone = configs[6];

  // Warm-up: caches, the scheduler's idea of the processes, the kernel's socket buffers.
  for (const Config& c : configs) c.Timed(o.ms / 4.0);
  if (!raw.GotTheAnswer() || !rawEpoll.GotTheAnswer() || !engineScale.GotTheAnswer() ||
      control.Answer(1) != Variant::Double(0x123456)) {
    throw std::runtime_error("an exchange brought the wrong answer");
  }
  for (int r = 0; r < o.rounds; ++r) {
    // The simulated scales' records of requests must not grow without end.
    for (Peer* farm : {&sim, &engineScale.peer()}) {
      farm->Send("clear");
      farm->ReadLine();
    }
    for (Config& c : configs) c.rounds.push_back(c.Timed(o.ms));
  }

  std::printf("round trips per second, %d rounds of %d ms each, medians:\n", o.rounds, o.ms);
  for (const Config& c : configs) {
    std::printf("  %-42s %8.0f /s   rounds: %s\n", c.name, c.Median(&Round::perSecond),
                Join(c.Field(&Round::perSecond), 0).c_str());
  }
  const double ratio = facade.Median(&Round::perSecond) / plain.Median(&Round::perSecond);
  std::printf("  ratio control/raw %.3f (paired rounds: median %.3f, %s)   goal >= %.2f: %s\n",
              ratio, Median(Ratios(facade, plain)), Join(Ratios(facade, plain), 3).c_str(), kGoal,
              Verdict(ratio >= kGoal));
  std::printf("  the driver alone, against the raw scale: ratio to raw %.3f (paired median %.3f)\n",
              driver.Median(&Round::perSecond) / plain.Median(&Round::perSecond),
              Median(Ratios(driver, plain)));
  std::printf(
      "  an event loop by itself, raw pair in epoll_wait: ratio to raw %.3f (paired median "
      "%.3f); the control to it %.3f\n",
      looped.Median(&Round::perSecond) / plain.Median(&Round::perSecond),
      Median(Ratios(looped, plain)),
      facade.Median(&Round::perSecond) / looped.Median(&Round::perSecond));
  // The engine against both raw pairs, and the control (the facade hosts see) against it.
  for (const Config* e : {&engineCall, &engineChain}) {
    const double toEpoll = e->Median(&Round::perSecond) / looped.Median(&Round::perSecond);
    const double toBlocking = e->Median(&Round::perSecond) / plain.Median(&Round::perSecond);
    const double toEngine = facade.Median(&Round::perSecond) / e->Median(&Round::perSecond);
    std::printf("  %s: %.0f /s\n", e->name, e->Median(&Round::perSecond));
    std::printf("    engine/epoll pair    %.3f (paired median %.3f)   goal >= %.2f: %s\n", toEpoll,
                Median(Ratios(*e, looped)), kEngineToEpoll, Verdict(toEpoll >= kEngineToEpoll));
    std::printf("    engine/blocking pair %.3f (paired median %.3f)   goal >= %.2f: %s\n",
                toBlocking, Median(Ratios(*e, plain)), kEngineToBlocking,
                Verdict(toBlocking >= kEngineToBlocking));
    std::printf("    facade/engine        %.3f (paired median %.3f)   goal >= %.2f: %s\n", toEngine,
                Median(Ratios(facade, *e)), kFacadeToEngine, Verdict(toEngine >= kFacadeToEngine));
  }
  std::printf(
      "  the engine alone, against a raw scale in epoll_wait: ratio to the epoll pair %.3f "
      "(paired median %.3f)\n",
      engineAlone.Median(&Round::perSecond) / looped.Median(&Round::perSecond),
      Median(Ratios(engineAlone, looped)));
  // On one core the two sides take turns, so their CPU per exchange bounds the rate; unlike the
  // rate it hardly depends on what else the machine runs.
  std::printf("  CPU per exchange (us), driver process (user) + scale process = both:\n");
  for (const Config& c : configs) {
    std::printf("    %-42s %6.2f (%5.2f) + %6.2f = %6.2f\n", c.name, c.Median(&Round::cpuUs),
                c.Median(&Round::userUs), c.Median(&Round::peerCpuUs),
                c.Median(&Round::cpuUs) + c.Median(&Round::peerCpuUs));
  }
  const double rawBoth = plain.Median(&Round::cpuUs) + plain.Median(&Round::peerCpuUs);
  const double facadeBoth = facade.Median(&Round::cpuUs) + facade.Median(&Round::peerCpuUs);
  std::printf("  CPU ratio raw/control, both sides: %.3f\n", rawBoth / facadeBoth);
  std::printf("  failed ReadWeight exchanges: control %ld, engine %ld\n", failures,
              engineScale.failures);
  return failures == 0 && engineScale.failures == 0 ? 0 : 1;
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
