// The hall service's HTTP API under load, against the goals it was built for.
//
// 1. GET /api/v1/scales with 1000 scales connected to `scalelink collect` (its own process),
//    while member calls keep waiting on a silent scale (each ReadWeight waits 4 s for its
//    answer): latency per request, p99 goal <= 20 ms. The reference is the same request while no
//    call waits.
// 2. A sale's commit to its event at a stream client: a store, the event hub and the HTTP server
//    in this process, 10 clients on the event stream over loopback; the delay from the commit's
//    return to the event's arrival at each client, p99 goal <= 50 ms.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "hall/event_stream.h"
#include "hall/http_api.h"
#include "hall/http_client.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"

namespace scalelink::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HttpGet;
using testing::HttpRequest;
using testing::TempDir;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void PrintLatencies(const char* what, const std::vector<double>& ms) {
  std::printf("  %-44s n %5zu  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, ms.size(),
              Percentile(ms, 0.5), Percentile(ms, 0.99),
              ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The collector's stdout, read on a thread of its own so that it never waits for us.
class CollectorLines {
 public:
  explicit CollectorLines(Peer& collector) {
    reader_ = std::thread([this, &collector] {
      try {
        for (;;) {
          const std::string line = collector.ReadLine();
          std::lock_guard lock(mutex_);
          const auto take = [&](const char* word, std::string& into) {
            const auto at = line.find(word);
            if (at != std::string::npos && into.empty()) into = line.substr(at + std::strlen(word));
          };
          take("listening port ", port_);
          take("HTTP API on http://127.0.0.1:", http_);
          changed_.notify_all();
        }
      } catch (const std::exception&) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
      }
    });
  }
  ~CollectorLines() { reader_.join(); }  // after the collector ended
  // The scales' port and the HTTP port, once both were announced.
  std::pair<std::string, std::uint16_t> Ports() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return ended_ || (!port_.empty() && !http_.empty()); }) ||
        ended_)
      throw std::runtime_error("the collector did not start");
    return {port_, static_cast<std::uint16_t>(std::stoi(http_))};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string port_, http_;
  bool ended_ = false;
  std::thread reader_;
};

std::size_t Connected(std::uint16_t http) {
  const std::string body = HttpGet(http, "/api/v1/scales").Body;
  std::size_t n = 0;
  for (std::size_t at = 0; (at = body.find("\"connected\":true", at)) != std::string::npos; ++at)
    ++n;
  return n;
}

void ScalesWhileACallWaits(const Options& o) {
  const int scales = o.smoke ? 20 : 999;  // and the silent one: 1000
  const int samples = o.smoke ? 50 : 2000;
  TempDir dir;
  Peer collector(-1,
                 {"collect", "--port", "0", "--db", dir.File("sales.db"), "--lines", "--http",
                  "127.0.0.1:0", "--activation-interval", "600000"},
                 "scalelink");
  CollectorLines lines(collector);
  const auto [port, http] = lines.Ports();
  Peer farm(o.peerCpu, {"farm", "--port", port, "--count", std::to_string(scales)});
  Peer silent(o.peerCpu,
              {"farm", "--port", port, "--count", "1", "--first", "127.0.4.1", "--silent"});
  for (Peer* p : {&farm, &silent}) {
    if (p->ReadLine() != "ready") throw std::runtime_error("farm not ready");
    p->Send("go");
    p->ReadLine();
  }
  // Every scale up in the published state (published every 200 ms).
  const auto t0 = Clock::now();
  while (Connected(http) < static_cast<std::size_t>(scales) + 1) {
    if (MsSince(t0) > 60000) throw std::runtime_error("the scales did not all connect");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  const auto measure = [&](std::vector<double>& into, const std::atomic<bool>* waiting) {
    while (static_cast<int>(into.size()) < samples) {
      const auto start = Clock::now();
      const bool during = waiting == nullptr || waiting->load();
      const auto answer = HttpGet(http, "/api/v1/scales");
      const double ms = MsSince(start);
      if (answer.Status != 200) throw std::runtime_error("GET scales: " + answer.Body);
      // Only requests that both began and ended while a call waited count for that figure.
      if (waiting == nullptr || (during && waiting->load())) into.push_back(ms);
    }
  };
  std::vector<double> idle, busy;
  measure(idle, nullptr);

  std::atomic<bool> waiting{false}, stop{false};
  int calls = 0, err3 = 0;
  std::thread caller([&] {
    while (!stop) {
      waiting = true;
      const auto answer =
          HttpRequest(http, "POST", "/api/v1/scales/127.0.4.1/call", R"({"member":"ReadWeight"})");
      waiting = false;
      ++calls;
      if (answer.Body.find("\"ErrNumber\":3") != std::string::npos) ++err3;
    }
  });
  // The first call's request has reached the silent scale before the figures start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  measure(busy, &waiting);
  stop = true;
  caller.join();

  std::printf("GET /api/v1/scales, %d scales connected (one silent)\n", scales + 1);
  PrintLatencies("reference: no call waiting", idle);
  PrintLatencies("while ReadWeight waits on the silent scale", busy);
  std::printf("  calls made meanwhile: %d, of them %d ended with ErrNumber 3 (no answer in 4 s)\n",
              calls, err3);
  std::printf("  goal p99 <= 20 ms: %s\n", Verdict(Percentile(busy, 0.99) <= 20));
  farm.Finish();
  silent.Finish();
  collector.Signal(SIGTERM);
  collector.Finish();
}

// An event-stream client that notes when each sale's event arrived.
class StreamClient {
 public:
  StreamClient(std::uint16_t port, std::map<std::int64_t, Clock::time_point>& seen,
               std::mutex& mutex, std::condition_variable& changed)
      : stream_(port, "/api/v1/events") {
    reader_ = std::thread([this, seen = &seen, mutex = &mutex, changed = &changed] {
      std::size_t parsed = 0;
      stream_.ReadUntil(
          [&](const std::string& text) {
            const auto now = Clock::now();
            std::size_t at;
            while ((at = text.find("id: ", parsed)) != std::string::npos) {
              const auto end = text.find('\n', at);
              if (end == std::string::npos) break;
              const std::int64_t id = std::stoll(text.substr(at + 4, end - at - 4));
              {
                std::lock_guard lock(*mutex);
                seen->emplace(id, now);
              }
              changed->notify_all();
              parsed = end;
            }
            return done_.load();
          },
          std::chrono::minutes(10));
    });
  }
  void Stop() { done_ = true; }
  ~StreamClient() { reader_.join(); }

 private:
  testing::HttpStream stream_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

void CommitToEvent(const Options& o) {
  const int clients = o.smoke ? 2 : 10;
  const int sales = o.smoke ? 20 : 1000;
  TempDir dir;
  hall::SqliteSaleStore writer(dir.File("sales.db"));
  hall::SqliteSaleStore reader(dir.File("sales.db"),
                               hall::SqliteSaleStore::Options{.ReadOnly = true});
  hall::StatusBoard board;
  hall::EventHub hub;
  hall::HttpApi api(hall::HttpApi::Options{}, board, reader, &hub);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::map<std::int64_t, Clock::time_point>> seen(clients);
  std::vector<std::unique_ptr<StreamClient>> streams;
  for (int c = 0; c < clients; ++c)
    streams.push_back(std::make_unique<StreamClient>(api.Port(), seen[c], mutex, changed));
  // Every stream has started (they begin after the newest sale stored when they connect).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<double> delays;
  for (int i = 1; i <= sales; ++i) {
    hall::SaleValues sale{1,    "1401/09/21", "09:30",     3, static_cast<std::int16_t>(i % 30000),
                          4500, 1250,         "127.0.0.2", 0};
    const hall::ReportResult r = writer.StoreReport({{sale}, hall::UtcNow(), i});
    const auto committed = Clock::now();
    const std::int64_t id = r.SaleIds.back();
    hub.SaleStored(id);
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] {
          for (const auto& s : seen)
            if (!s.count(id)) return false;
          return true;
        }))
      throw std::runtime_error("sale " + std::to_string(id) + " never reached every client");
    for (const auto& s : seen)
      delays.push_back(std::chrono::duration<double, std::milli>(s.at(id) - committed).count());
  }
  for (auto& s : streams) s->Stop();
  hub.Close();  // ends the streams
  streams.clear();
  std::printf("sale commit to its event at the client (%d stream clients, %d sales)\n", clients,
              sales);
  PrintLatencies("delay after the commit returned", delays);
  std::printf("  goal p99 <= 50 ms: %s\n", Verdict(Percentile(delays, 0.99) <= 50));
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_hall_api", [&] {
    const Options o = ParseOptions(argc, argv, 1, 0);
    PrintPlacement("hall service HTTP API", o);
    ScalesWhileACallWaits(o);
    CommitToEvent(o);
    return 0;
  });
}
