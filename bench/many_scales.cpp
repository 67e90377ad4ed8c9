// Many scales: 1000 simulated scales (one ScaleFarm in the peer process, each from its own
// loopback address) connect to the control; the time until all are accepted, then one activation
// pass over all of them. The reference is a raw blocking server that accepts the same farm and
// exchanges the same activation once with each socket. Also: the cost of one idle Pump() with one
// socket open and with all of them (epoll), against poll() over as many descriptors, and the
// resident memory each connection adds to the driver's process.
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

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

constexpr double kGoal = 2.0;
constexpr int kPumps = 20000;

struct Result {
  double acceptMs = 0;
  double passMs = 0;
  double pumpFewNs = 0;    // ours: one Pump() with only the listener; raw: poll() over one socket
  double pumpManyNs = 0;   // the same with every connection open
  double epollFewNs = 0;   // raw only: epoll_wait() on a set of one socket
  double epollManyNs = 0;  // and on a set of every connection
  double rssPerConnectionKb = 0;  // meaningful in a fresh process only: freed heap is reused
  double heapPerConnection = 0;   // bytes of heap in use, every round
};

double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// CPU time per call (other processes on the core do not count), median of a few batches.
template <class F>
double PerCallNs(F call) {
  std::vector<double> batches;
  for (int b = 0; b < 9; ++b) {
    const double t = ThreadCpuNs();
    for (int i = 0; i < kPumps / 9; ++i) call();
    batches.push_back((ThreadCpuNs() - t) / (kPumps / 9));
  }
  return Median(batches);
}

double PumpNs() {
  auto& loop = platform::EventLoop::Current();
  return PerCallNs([&] { loop.Pump(); });
}

double EpollNs(const std::vector<int>& fds) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : fds) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  epoll_event events[64];
  const double ns = PerCallNs([&] { epoll_wait(ep, events, 64, 0); });
  close(ep);
  return ns;
}

double PollNs(const std::vector<int>& fds) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  return PerCallNs([&] { poll(p.data(), p.size(), 0); });
}

std::vector<std::string> FarmArgs(std::uint16_t port, int n) {
  return {"farm",    "--port",   std::to_string(port), "--count", std::to_string(n),
          "--first", "127.0.0.2"};
}

bool AllActivated(int n) {
  const auto& table = link::Link().ScaleTable;
  for (int i = 1; i <= n; ++i) {
    if (!table[i].Activated) return false;
  }
  return true;
}

Result Ours(const Options& o, int n) {
  Result r;
  auto& loop = platform::EventLoop::Current();
  ZelvorScaleOCX3 control;
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  r.pumpFewNs = PumpNs();
  const long rss = RssKb();
  const std::size_t heap = mallinfo2().uordblks;

  Peer farm(o.peerCpu, FarmArgs(control.ListeningPort(), n));
  if (farm.ReadLine() != "ready") throw std::runtime_error("farm not ready");
  const double t0 = WallMs();
  farm.Send("go");
  if (!loop.RunUntil([&] { return control.MaxScaleNO() >= n; }, platform::NowMs() + 60000)) {
    throw std::runtime_error("only " + std::to_string(control.MaxScaleNO()) + " scales accepted");
  }
  r.acceptMs = WallMs() - t0;
  farm.ReadLine();
  r.rssPerConnectionKb = static_cast<double>(RssKb() - rss) / n;
  r.heapPerConnection = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap)) / n;
  r.pumpManyNs = PumpNs();

  // One pass of the activation timer, ticking 1 ms after it is switched on.
  control.SetActivationInterval(1);
  const double t1 = WallMs();
  control.ActiveTimer();
  if (!loop.RunUntil([&] { return AllActivated(n); }, platform::NowMs() + 60000)) {
    throw std::runtime_error("the activation pass left scales out");
  }
  r.passMs = WallMs() - t1;
  control.DeActiveTimer();
  return r;
}

Result Raw(const Options& o, int n) {
  Result r;
  std::uint16_t port = 0;
  const int listener = RawListen(port);
  Peer farm(o.peerCpu, FarmArgs(port, n));
  if (farm.ReadLine() != "ready") throw std::runtime_error("farm not ready");
  std::vector<int> fds;
  const double t0 = WallMs();
  farm.Send("go");
  for (int i = 0; i < n; ++i) fds.push_back(RawAccept(listener));
  r.acceptMs = WallMs() - t0;
  farm.ReadLine();
  r.pumpFewNs = PollNs({listener});
  r.pumpManyNs = PollNs(fds);
  r.epollFewNs = EpollNs({listener});
  r.epollManyNs = EpollNs(fds);

  const std::string request = ActivationRequest(false);
  char ack[5];
  const double t1 = WallMs();
  for (int fd : fds) {
    WriteAll(fd, request);
    if (!ReadExact(fd, ack, sizeof ack)) throw std::runtime_error("a scale hung up");
  }
  r.passMs = WallMs() - t1;
  for (int fd : fds) close(fd);
  close(listener);
  return r;
}

int Run(const Options& o) {
  PrintPlacement("many scales", o);
  const int n = o.smoke ? 20 : 1000;
  std::vector<Result> ours, raw;
  for (int round = 0; round < o.rounds; ++round) {
    ours.push_back(Ours(o, n));  // first, so that its first round meets a fresh heap
    raw.push_back(Raw(o, n));
  }
  auto median = [](const std::vector<Result>& rs, double Result::*field) {
    std::vector<double> v;
    for (const Result& r : rs) v.push_back(r.*field);
    return Median(v);
  };
  auto all = [](const std::vector<Result>& rs, double Result::*field) {
    std::vector<double> v;
    for (const Result& r : rs) v.push_back(r.*field);
    return Join(v, 1);
  };
  const double accept = median(ours, &Result::acceptMs) / median(raw, &Result::acceptMs);
  const double pass = median(ours, &Result::passMs) / median(raw, &Result::passMs);
  const double total = (median(ours, &Result::acceptMs) + median(ours, &Result::passMs)) /
                       (median(raw, &Result::acceptMs) + median(raw, &Result::passMs));
  std::printf("%d scales, %d rounds, medians (ms):\n", n, o.rounds);
  std::printf(
      "  all accepted      raw %8.1f   ours %8.1f   ratio %.2f   rounds raw: %s  ours: %s\n",
      median(raw, &Result::acceptMs), median(ours, &Result::acceptMs), accept,
      all(raw, &Result::acceptMs).c_str(), all(ours, &Result::acceptMs).c_str());
  std::printf(
      "  activation pass   raw %8.1f   ours %8.1f   ratio %.2f   rounds raw: %s  ours: %s\n",
      median(raw, &Result::passMs), median(ours, &Result::passMs), pass,
      all(raw, &Result::passMs).c_str(), all(ours, &Result::passMs).c_str());
  std::printf("  both              ratio ours/raw %.2f   goal <= %.1f: %s (accept %s, pass %s)\n",
              total, kGoal, Verdict(total <= kGoal), Verdict(accept <= kGoal),
              Verdict(pass <= kGoal));
  const double few = median(ours, &Result::pumpFewNs);
  const double many = median(ours, &Result::pumpManyNs);
  std::printf(
      "  one idle Pump(), CPU: listener only %.0f ns, %d connections open %.0f ns, ratio %.2f\n",
      few, n, many, many / few);
  std::printf("  reference poll(), CPU: 1 descriptor %.0f ns, %d descriptors %.0f ns, ratio %.2f\n",
              median(raw, &Result::pumpFewNs), n, median(raw, &Result::pumpManyNs),
              median(raw, &Result::pumpManyNs) / median(raw, &Result::pumpFewNs));
  std::printf(
      "  reference epoll_wait(), CPU: 1 descriptor %.0f ns, %d descriptors %.0f ns, ratio %.2f\n",
      median(raw, &Result::epollFewNs), n, median(raw, &Result::epollManyNs),
      median(raw, &Result::epollManyNs) / median(raw, &Result::epollFewNs));
  std::printf(
      "  driver resident memory per connection: %.2f KB in the first round (fresh heap; "
      "later rounds reuse it: %s), heap in use %.0f bytes (rounds: %s); kernel socket "
      "buffers not included\n",
      ours[0].rssPerConnectionKb, all(ours, &Result::rssPerConnectionKb).c_str(),
      median(ours, &Result::heapPerConnection), all(ours, &Result::heapPerConnection).c_str());
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_many_scales", [&] { return Run(ParseOptions(argc, argv, 3, 0)); });
}
