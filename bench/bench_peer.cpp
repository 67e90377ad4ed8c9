// The far side of the benchmarks, in a process of its own so that it can be pinned apart from the
// driver. Commands come one per line on stdin; the end of stdin ends the process.
//
//   bench_peer raw --port P --address A [--epoll]
//       a plain blocking scale: connects from A, answers every 5-byte weight request with the
//       10-byte answer, nothing else; with --epoll it waits in epoll_wait before every read.
//   bench_peer farm --port P --count N [--first A] [--weight W] [--sales K] [--silent]
//                   [--silent-last S]
//       N simulated scales (a ScaleFarm) from A, A+1, ...; each holds K stored sales; with
//       --silent-last the last S of them never answer.
//       Lines: "go" connects them all, "push" makes every scale send a report of ten sales,
//       "store K" gives every scale K more stored sales, "clear" forgets the requests they
//       recorded. Each line is answered with "ok".
//   bench_peer hostile --port P --count N [--first A]
//       N peers from A, A+1, ... that send no valid frame, by turns: random bytes, one byte
//       streamed without end, sale reports with a bad check byte. A peer the PC closes connects
//       again at once. Lines: "go" starts them, "stop" closes them all; each answered with "ok".
//   bench_peer serial [--silent]
//       a simulated scale on a pseudo-terminal; prints "ready <device path>".
// Every kind prints "ready" once set up.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "sim/scale_farm.h"
#include "sim/simulated_serial_scale.h"

namespace scalelink::bench {
namespace {

struct PeerArgs {
  std::string kind;
  std::uint16_t port = 0;
  std::string address = "127.0.0.2";
  std::size_t count = 1;
  std::uint32_t weight = 0x123456;
  std::size_t sales = 0;
  bool silent = false;
  std::size_t silentLast = 0;
  bool epoll = false;
};

PeerArgs Parse(int argc, char** argv) {
  PeerArgs a;
  if (argc < 2) throw std::invalid_argument("bench_peer raw|farm|serial [options]");
  a.kind = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view o = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(std::string(o) + " needs a value");
      return argv[++i];
    };
    if (o == "--port") {
      a.port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (o == "--address" || o == "--first") {
      a.address = value();
    } else if (o == "--count") {
      a.count = std::stoul(value());
    } else if (o == "--weight") {
      a.weight = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (o == "--sales") {
      a.sales = std::stoul(value());
    } else if (o == "--silent") {
      a.silent = true;
    } else if (o == "--silent-last") {
      a.silentLast = std::stoul(value());
    } else if (o == "--epoll") {
      a.epoll = true;
    } else {
      throw std::invalid_argument("unknown option " + std::string(o));
    }
  }
  return a;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Connect(const std::string& from, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    throw std::runtime_error("raw scale: cannot connect from " + from);
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int RunRaw(const PeerArgs& a) {
  // The end of stdin ends the process even while the loop below blocks in read().
  std::thread([] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    _exit(0);
  }).detach();
  const int fd = Connect(a.address, a.port);
  const std::string answer = WeightAnswer();
  const std::size_t requestSize = WeightRequest().size();
  int ep = -1;
  if (a.epoll) {
    ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  Say("ready");
  char request[64];
  for (;;) {
    if (ep >= 0) {
      epoll_event ev;
      while (epoll_wait(ep, &ev, 1, -1) < 1) {
      }
    }
    if (!ReadExact(fd, request, requestSize)) break;
    WriteAll(fd, answer);
  }
  close(fd);
  return 0;
}

// Sale k of a scale: every field varies, all within what a record holds.
sales::SaleRecord SaleNo(std::size_t scale, std::size_t k) {
  sales::SaleRecord s;
  s.Vazni = k % 2 == 0;
  s.Memory = static_cast<std::uint16_t>((scale + k) % 771);
  s.Hour = static_cast<std::uint8_t>(k % 24);
  s.Minute = static_cast<std::uint8_t>(k % 60);
  s.Year = static_cast<std::int16_t>(1390 + k % 10);
  s.Month = static_cast<std::uint8_t>(1 + k % 12);
  s.Day = static_cast<std::uint8_t>(1 + k % 29);
  s.FactorNo = static_cast<std::uint16_t>(k % 2048);
  s.Price = static_cast<std::uint32_t>(1000 + k % 100000);
  s.Weight = static_cast<std::uint32_t>(250 + k % 5000);
  return s;
}

int RunFarm(const PeerArgs& a) {
  sim::FarmOptions options;
  options.Count = a.count;
  options.FirstAddress = a.address;
  options.Port = a.port;
  options.ConnectAtStart = false;
  options.Notify = nullptr;  // nobody waits on this thread's loop
  sim::ScaleFarm farm(options);
  farm.ForEach([&](std::size_t i, sim::ScaleDevice& d) {
    d.State().Weight = a.weight;
    if (a.silent || i + a.silentLast >= a.count) d.SetFaults(sim::Faults{.Silent = true});
    std::vector<sales::SaleRecord> stored;
    for (std::size_t k = 0; k < a.sales; ++k) stored.push_back(SaleNo(i, 10 + k));
    d.StoreSales(stored);
  });
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "go") {
      farm.ForEach([](std::size_t, sim::ScaleDevice& d) { d.Connect(); });
    } else if (line == "push") {
      farm.ForEach([](std::size_t i, sim::ScaleDevice& d) {
        std::vector<sales::SaleRecord> report;
        for (std::size_t k = 0; k < 10; ++k) report.push_back(SaleNo(i, k));
        d.PushSales(report);
      });
    } else if (line.rfind("store ", 0) == 0) {
      const std::size_t more = std::stoul(line.substr(6));
      farm.ForEach([&](std::size_t i, sim::ScaleDevice& d) {
        std::vector<sales::SaleRecord> stored;
        for (std::size_t k = 0; k < more; ++k) stored.push_back(SaleNo(i, 10 + k));
        d.StoreSales(stored);
      });
    } else if (line == "clear") {
      farm.ForEach([](std::size_t, sim::ScaleDevice& d) { d.ClearRequests(); });
    }
    Say("ok");
  }
  return 0;
}

// What a hostile peer sends every kHostileTickMs, by its number.
constexpr int kHostileTickMs = 10;
std::string HostileChunk(std::size_t i, std::mt19937& rng) {
  switch (i % 3) {
    case 0: {
      std::string bytes(512, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      return bytes;
    }
    case 1:
      return std::string(4096, 'A');
    default: {
      const std::vector<sales::SaleRecord> sale = {SaleNo(i, 0)};
      std::string report = sim::SaleReport(sale, 0);
      report.back() = static_cast<char>(report.back() ^ 1);
      return report;
    }
  }
}

int RunHostile(const PeerArgs& a) {
  std::mutex mutex;
  bool running = false;
  std::vector<int> fds(a.count, -1);
  const auto closeAll = [&] {
    for (int& fd : fds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  };
  std::thread([&] {
    std::mt19937 rng(7);
    char sink[4096];
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        for (std::size_t i = 0; running && i < fds.size(); ++i) {
          int& fd = fds[i];
          if (fd < 0) {
            try {
              fd = Connect(sim::ScaleFarm::AddressAt(a.address, i), a.port);
            } catch (const std::exception&) {
              continue;  // the PC is not taking connections: try at the next tick
            }
          }
          // What the PC asks (its activation pass) is read and left unanswered; a closed
          // connection is connected again at the next tick.
          const ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
          const std::string chunk = HostileChunk(i, rng);
          const bool gone =
              got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
              (send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
               errno != EAGAIN && errno != EWOULDBLOCK);
          if (gone) {
            close(fd);
            fd = -1;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kHostileTickMs));
    }
  }).detach();
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    {
      const std::lock_guard lock(mutex);
      running = line == "go";
      if (!running) closeAll();
    }
    Say("ok");
  }
  const std::lock_guard lock(mutex);
  closeAll();
  _exit(0);  // the sending thread must not outlive what it uses
}

int RunSerial(const PeerArgs& a) {
  sim::SimulatedSerialScale scale;
  scale.Run([&](sim::SerialScaleDevice& d) {
    d.State().Weight = a.weight;
    if (a.silent) d.SetFaults(sim::Faults{.Silent = true});
  });
  Say("ready " + scale.DevicePath());
  std::string line;
  while (std::getline(std::cin, line)) Say("ok");
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_peer", [&] {
    const PeerArgs a = Parse(argc, argv);
    if (a.kind == "raw") return RunRaw(a);
    if (a.kind == "farm") return RunFarm(a);
    if (a.kind == "serial") return RunSerial(a);
    if (a.kind == "hostile") return RunHostile(a);
    throw std::invalid_argument("unknown kind " + a.kind);
  });
}
