// Sale intake: 100 simulated scales push a sale report (ten sales) each at once, and every
// re-activation that follows a report hands over the scale's next report behind its
// acknowledgement, until their stored sales are gone: sales per second decoded and raised as
// ReceiveSalePacket events, and the driver's CPU per sale. Two references: a raw epoll reader
// that takes the same reports from the same scales and answers each with the same re-activation
// request at once, decoding nothing (the transport's limit for this flow), and a raw blocking
// loop that runs the re-activations one at a time as the control's synchronous commands do.
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "control/scale_control.h"
#include "link/command_table.h"
#include "link/frame_layout.h"
#include "platform/clock.h"
#include "platform/container.h"
#include "platform/event_loop.h"

namespace scalelink::bench {
namespace {

// What a host does with a sale: keeps its figures.
class Host : public platform::HostSite {
 public:
  void RaiseEvent(std::string_view, const std::vector<Variant>& args) override {
    ++sales;
    priceSum += args[5].AsDouble();
  }
  long sales = 0;
  double priceSum = 0;
};

struct Result {
  double salesPerSecond = 0;
  double cpuUsPerSale = 0;
};

struct Setup {
  int scales;
  int reports;  // per scale, the pushed one included
  long Sales() const { return 10L * scales * reports; }
  std::vector<std::string> FarmArgs(std::uint16_t port) const {
    return {"farm",
            "--port",
            std::to_string(port),
            "--count",
            std::to_string(scales),
            "--first",
            "127.0.0.2",
            "--sales",
            std::to_string(10 * (reports - 1))};
  }
};

Result Measured(long sales, double t0, double cpu0) {
  const double wall = WallMs() - t0;
  const double cpu = ProcessCpuMs() - cpu0;
  return Result{sales * 1e3 / wall, cpu * 1e3 / static_cast<double>(sales)};
}

Result Ours(const Options& o, const Setup& s) {
  auto& loop = platform::EventLoop::Current();
  Host host;
  ZelvorScaleOCX3 control(&host);
  control.ConnectionType(LAN);
  control.OpenConnection(0);
  Peer farm(o.peerCpu, s.FarmArgs(control.ListeningPort()));
  if (farm.ReadLine() != "ready") throw std::runtime_error("farm not ready");
  farm.Send("go");
  farm.ReadLine();
  if (!loop.RunUntil([&] { return control.MaxScaleNO() >= s.scales; }, platform::NowMs() + 30000)) {
    throw std::runtime_error("the scales did not all connect");
  }
  // Re-activation after every report, as a collecting host runs it; no timer pass meanwhile.
  control.SetActivationInterval(3600 * 1000);
  control.ActiveTimer();

  const double cpu0 = ProcessCpuMs();
  const double t0 = WallMs();
  farm.Send("push");
  if (!loop.RunUntil([&] { return host.sales >= s.Sales(); }, platform::NowMs() + 60000)) {
    throw std::runtime_error("only " + std::to_string(host.sales) + " of " +
                             std::to_string(s.Sales()) + " sales arrived");
  }
  const Result r = Measured(s.Sales(), t0, cpu0);
  if (host.sales != s.Sales()) throw std::runtime_error("sales were raised more than once");
  farm.ReadLine();
  control.DeActiveTimer();
  return r;
}

Result Raw(const Options& o, const Setup& s) {
  std::uint16_t port = 0;
  const int listener = RawListen(port);
  Peer farm(o.peerCpu, s.FarmArgs(port));
  if (farm.ReadLine() != "ready") throw std::runtime_error("farm not ready");
  farm.Send("go");
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  std::map<int, std::string> pending;
  for (int i = 0; i < s.scales; ++i) {
    const int fd = RawAccept(listener);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    pending[fd];
  }
  farm.ReadLine();
  const std::string reactivate = ActivationRequest(true);

  const double cpu0 = ProcessCpuMs();
  const double t0 = WallMs();
  farm.Send("push");
  long sales = 0;
  epoll_event events[128];
  char buf[65536];
  while (sales < s.Sales()) {
    const int n = epoll_wait(ep, events, 128, 10000);
    if (n <= 0) throw std::runtime_error("raw intake: the scales went quiet");
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      std::string& in = pending[fd];
      const ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) continue;
      in.append(buf, static_cast<std::size_t>(got));
      // Whole frames by their length byte: acknowledgements are skipped, reports counted and
      // answered with the re-activation.
      std::size_t at = 0;
      while (in.size() - at >= 5) {
        const int length = static_cast<std::uint8_t>(in[at + 3]);
        const auto size = static_cast<std::size_t>(link::FrameLength(length));
        if (in.size() - at < size) break;
        if (static_cast<std::uint8_t>(in[at + 2]) == link::kSalePacketCode) {
          sales += length / 10;
          WriteAll(fd, reactivate);
        }
        at += size;
      }
      in.erase(0, at);
    }
  }
  const Result r = Measured(sales, t0, cpu0);
  farm.ReadLine();
  for (auto& [fd, rest] : pending) close(fd);
  close(ep);
  close(listener);
  return r;
}

// A whole frame from a blocking socket, by its length byte.
std::string ReadFrame(int fd) {
  std::string frame(5, '\0');
  if (!ReadExact(fd, frame.data(), 5)) throw std::runtime_error("a scale hung up");
  const auto size =
      static_cast<std::size_t>(link::FrameLength(static_cast<std::uint8_t>(frame[3])));
  frame.resize(size);
  if (!ReadExact(fd, frame.data() + 5, size - 5)) throw std::runtime_error("a scale hung up");
  return frame;
}

// The same flow one exchange at a time, as the control's synchronous commands run it: take a
// report, re-activate its scale and wait for that acknowledgement (and the report behind it)
// before the next scale's turn. Blocking sockets, no decoding.
Result RawOneAtATime(const Options& o, const Setup& s) {
  std::uint16_t port = 0;
  const int listener = RawListen(port);
  Peer farm(o.peerCpu, s.FarmArgs(port));
  if (farm.ReadLine() != "ready") throw std::runtime_error("farm not ready");
  farm.Send("go");
  std::vector<int> fds;
  for (int i = 0; i < s.scales; ++i) fds.push_back(RawAccept(listener));
  farm.ReadLine();
  const std::string reactivate = ActivationRequest(true);

  const double cpu0 = ProcessCpuMs();
  const double t0 = WallMs();
  farm.Send("push");
  long sales = 0;
  std::deque<int> turn;
  std::map<int, int> left;
  for (int fd : fds) {
    sales += static_cast<std::uint8_t>(ReadFrame(fd)[3]) / 10;
    turn.push_back(fd);
    left[fd] = s.reports - 1;
  }
  while (sales < s.Sales() && !turn.empty()) {
    const int fd = turn.front();
    turn.pop_front();
    WriteAll(fd, reactivate);
    ReadFrame(fd);  // the acknowledgement
    if (left[fd]-- > 0) {
      sales += static_cast<std::uint8_t>(ReadFrame(fd)[3]) / 10;
      turn.push_back(fd);
    }
  }
  const Result r = Measured(sales, t0, cpu0);
  farm.ReadLine();
  for (int fd : fds) close(fd);
  close(listener);
  return r;
}

int Run(const Options& o) {
  PrintPlacement("sale intake", o);
  const Setup s = o.smoke ? Setup{5, 2} : Setup{100, 100};
  std::vector<double> rawRate, seqRate, ourRate, rawCpu, seqCpu, ourCpu, ratios, seqRatios;
  for (int round = 0; round < o.rounds; ++round) {
    const Result a = Raw(o, s);
    const Result q = RawOneAtATime(o, s);
    const Result b = Ours(o, s);
    rawRate.push_back(a.salesPerSecond);
    seqRate.push_back(q.salesPerSecond);
    ourRate.push_back(b.salesPerSecond);
    rawCpu.push_back(a.cpuUsPerSale);
    seqCpu.push_back(q.cpuUsPerSale);
    ourCpu.push_back(b.cpuUsPerSale);
    ratios.push_back(b.salesPerSecond / a.salesPerSecond);
    seqRatios.push_back(b.salesPerSecond / q.salesPerSecond);
  }
  std::printf("%d scales x %d reports of ten sales (%ld sales), %d rounds, medians:\n", s.scales,
              s.reports, s.Sales(), o.rounds);
  std::printf("  raw reader (no decoding)   %9.0f sales/s   CPU %6.2f us/sale   rounds: %s\n",
              Median(rawRate), Median(rawCpu), Join(rawRate, 0).c_str());
  std::printf("  raw, one exchange at a time %8.0f sales/s   CPU %6.2f us/sale   rounds: %s\n",
              Median(seqRate), Median(seqCpu), Join(seqRate, 0).c_str());
  std::printf("  ours: decoded + events     %9.0f sales/s   CPU %6.2f us/sale   rounds: %s\n",
              Median(ourRate), Median(ourCpu), Join(ourRate, 0).c_str());
  std::printf("  ratio ours/raw reader     %9.3f             rounds: %s\n",
              Median(ourRate) / Median(rawRate), Join(ratios, 3).c_str());
  std::printf("  ratio ours/one at a time  %9.3f             rounds: %s\n",
              Median(ourRate) / Median(seqRate), Join(seqRatios, 3).c_str());
  std::printf("  stored durably by `scalelink collect`: bench_collect\n");
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_sale_intake", [&] { return Run(ParseOptions(argc, argv, 3, 0)); });
}
