// Price-list sync: simulated scales with empty memories connect to a collector whose price list
// fills every memory; the time until every scale is in sync, against the bound of one write and
// one read exchange per memory at the exchange rate measured on the same scales just before
// (ReadDirectMemory back to back, round robin over the scales). --ms N: how often the status is
// asked meanwhile (default 200).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "bench/bench_common.h"
#include "commands/command_values.h"
#include "hall/collector.h"
#include "hall/sqlite_store.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sim/scale_farm.h"

namespace scalelink::bench {
namespace {

std::vector<hall::Product> FullList(int products) {
  std::vector<hall::Product> list;
  for (int m = 0; m < products; ++m) {
    list.push_back(
        {m, "\xD8\xB3" + std::to_string(m), 1000 + m, m % 2, std::nullopt, std::nullopt, {}});
  }
  return list;
}

int Run(const Options& o) {
  const int scales = o.smoke ? 3 : 100;
  const int products = o.smoke ? 20 : 771;
  const std::string db = "/tmp/scalelink-bench-price-sync-" + std::to_string(getpid()) + ".db";
  auto& loop = platform::EventLoop::Current();
  double exchangesPerSecond = 0;
  double syncMs = 0;
  long writes = 0, reads = 0;
  {
    hall::SqliteSaleStore store(db);
    hall::Collector::Options options;
    options.Sync = {.TickMs = 10, .RefreshMs = 1000, .RetryMs = 100, .MaxRetryMs = 1000};
    hall::Collector collector(
        store, [](const std::string&) {}, options);
    collector.ListenLan(0);
    sim::FarmOptions farmOptions;
    farmOptions.Count = static_cast<std::size_t>(scales);
    farmOptions.Port = collector.Engine().Port();
    sim::ScaleFarm farm(farmOptions);
    const auto connected = [&] {
      std::size_t n = 0;
      for (const auto& s : collector.Status().PriceLists) n += s.Connected;
      return n == static_cast<std::size_t>(scales);
    };
    if (!loop.RunUntil(connected, platform::NowMs() + 60000)) {
      throw std::runtime_error("the scales did not all connect");
    }
    // The exchange rate on these scales, with nothing else to do.
    collector.Prices().Stop();
    const int probes = o.smoke ? 60 : 3000;
    double t0 = WallMs();
    for (int i = 0; i < probes; ++i) {
      const engine::Result read = collector.Engine().Call(
          farm[static_cast<std::size_t>(i % scales)].IP(),
          engine::Request{commands::kReadDirectMemory.Row,
                          std::get<link::Request>(commands::FillReadDirectMemory(
                              static_cast<std::int16_t>(i % products)))});
      if (read.Outcome != engine::Status::Answered) {
        throw std::runtime_error("a probe exchange failed");
      }
    }
    exchangesPerSecond = probes * 1e3 / (WallMs() - t0);

    store.ReplaceCatalogue(FullList(products));
    t0 = WallMs();
    collector.Prices().Start();
    // Asked every --ms (200 by default, as often as `collect` publishes its status): a status
    // walks every memory of every scale that is not in sync.
    std::int64_t nextLook = 0;
    const auto inSync = [&] {
      if (platform::NowMs() < nextLook) return false;
      nextLook = platform::NowMs() + o.ms;
      std::size_t n = 0;
      for (const auto& s : collector.Status().PriceLists) n += s.Connected && s.State == "in-sync";
      return n == static_cast<std::size_t>(scales);
    };
    if (!loop.RunUntil(inSync, platform::NowMs() + (o.smoke ? 60000 : 3600000))) {
      throw std::runtime_error("the scales did not come in sync");
    }
    syncMs = WallMs() - t0;
    writes = collector.Prices().Writes();
    reads = collector.Prices().Reads();
    collector.Stop();
  }
  std::remove(db.c_str());
  std::remove((db + "-wal").c_str());
  std::remove((db + "-shm").c_str());
  const double boundMs = 2.0 * scales * products * 1e3 / exchangesPerSecond;
  std::printf(
      "price sync: %d scales x %d memories: %.0f ms (%ld writes, %ld reads; status every %d ms); "
      "exchange rate %.0f/s, bound (1 write + 1 read per memory) %.0f ms; ratio %.2f\n",
      scales, products, syncMs, writes, reads, o.ms, exchangesPerSecond, boundMs, syncMs / boundMs);
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_price_sync", [&] {
    const Options o = ParseOptions(argc, argv, 1, 200);
    PrintPlacement("bench_price_sync", o);
    return Run(o);
  });
}
