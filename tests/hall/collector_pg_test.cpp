// The collector on PostgreSQL against simulated scales: a server stopped and started under a
// running collector, and the collectors of two halls writing into one database.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "hall/collector.h"
#include "hall/pg_server.h"
#include "hall/sale_store.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sales/sale_records.h"
#include "sim/simulated_scale.h"

namespace scalelink::hall {
namespace {

using sales::test::NumberedSales;
using testing::PgServer;

constexpr std::int64_t kActivationMs = 50;

bool RunUntil(const std::function<bool()>& done, std::int64_t ms = 20000) {
  return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + ms);
}

// One hall: a collector on this thread with its scales, from 127.0.0.2 on.
struct Hall {
  Hall(const std::string& db, const std::string& name, int scaleCount)
      : store(OpenSaleStore(db, StoreOptions{.Hall = name})),
        collector(
            *store, [this](const std::string& line) { events.push_back(line); },
            Collector::Options{.RetryMs = 20, .Lan = {.ActivationIntervalMs = kActivationMs}}) {
    collector.ListenLan(0);
    for (int i = 0; i < scaleCount; ++i) {
      sim::ScaleOptions options;
      options.LocalAddress = "127.0.0." + std::to_string(2 + i);
      options.Port = collector.Engine().Port();
      options.ConnectAtStart = false;
      scales.push_back(std::make_unique<sim::SimulatedScale>(options));
    }
  }
  // Sales the scales keep until an activation collects them (invoices from first on).
  void Store(int scale, std::uint16_t first, int count) {
    scales[scale]->StoreSales(NumberedSales(first, count));
    Sent(scale, first, count);
  }
  // A report the scale sends at once.
  void Push(int scale, std::uint16_t first, int count) {
    scales[scale]->PushSales(NumberedSales(first, count));
    Sent(scale, first, count);
  }
  void Sent(int scale, std::uint16_t first, int count) {
    for (int n = 0; n < count; ++n) sent.insert({scales[scale]->IP(), first + n});
  }
  // Every sale sent is stored, no scale holds any, and every scale has been told that its last
  // report is taken (a scale that pushed again before that would have its new report
  // acknowledged by the 170 meant for the old one).
  bool AllStored() {
    const CollectorStatus& status = collector.Status();
    if (status.Pending != 0 || status.Stored != static_cast<std::int64_t>(sent.size()) ||
        collector.AcknowledgementsPending() != 0) {
      return false;
    }
    for (auto& scale : scales) {
      if (scale->StoredSales() != 0) return false;
    }
    return true;
  }

  std::unique_ptr<SaleStore> store;
  std::vector<std::string> events;
  Collector collector;
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
  std::set<std::pair<std::string, int>> sent;
};

// (IP, invoice) of every stored sale of a hall, and how many were stored more than once.
struct Stored {
  std::map<std::string, std::set<std::pair<std::string, int>>> byHall;
  int doubled = 0;
};
Stored ReadBack(const std::string& db) {
  Stored out;
  const auto reader = OpenSaleStore(db, StoreOptions{.ReadOnly = true});
  for (const StoredSale& row : reader->Sales()) {
    if (!out.byHall[row.Hall].insert({row.Sale.IP, row.Sale.FactorNo}).second) ++out.doubled;
  }
  return out;
}

// The server goes away under a running collector (twice, with sales pushed while it is gone and
// more waiting in the scales), and once more between two reports: every sale is stored once;
// while the server is gone the sales are held and no scale is asked to move on.
TEST(CollectorOnPostgres, AServerStoppedAndStartedUnderTheCollectorLosesAndDoublesNothing) {
  if (PgServer::BinDir().empty()) GTEST_SKIP() << PgServer::kMissing;
  PgServer server;  // its own: the test stops it
  const std::string db = server.NewDatabase();
  Hall hall(db, "A", 3);
  for (int i = 0; i < 3; ++i) {
    hall.Store(i, static_cast<std::uint16_t>(500 * i + 1), 25);  // three reports: 10 + 10 + 5
    hall.scales[i]->Connect();
  }
  ASSERT_TRUE(RunUntil([&] { return hall.AllStored(); }));

  std::uint16_t next = 100;
  for (int round = 0; round < 2; ++round) {
    server.Stop();
    for (int i = 0; i < 3; ++i) {
      const auto activations = hall.scales[i]->State().Activations;
      hall.Push(i, static_cast<std::uint16_t>(500 * i + 1 + next), 3);
      ASSERT_TRUE(RunUntil([&] { return hall.collector.Status().Pending == 3u * (i + 1); }));
      EXPECT_EQ(hall.scales[i]->State().Activations, activations)
          << "a scale was asked past a sale only in memory";
      hall.Store(i, static_cast<std::uint16_t>(500 * i + 1 + next + 3), 12);
    }
    EXPECT_TRUE(hall.collector.Status().ActivationPaused);
    next += 15;
    server.Start();
    ASSERT_TRUE(RunUntil([&] { return hall.AllStored(); })) << "round " << round;
    EXPECT_FALSE(hall.collector.Status().ActivationPaused);
  }
  // Gone and back between two reports: the next report goes through on a new connection.
  server.Stop();
  server.Start();
  hall.Push(0, 900, 4);
  ASSERT_TRUE(RunUntil([&] { return hall.AllStored(); }));

  const Stored stored = ReadBack(db);
  EXPECT_EQ(stored.byHall.at("A"), hall.sent);
  EXPECT_EQ(stored.doubled, 0);
  EXPECT_EQ(hall.store->DuplicateCount(), 0);
  std::fprintf(stderr,
               "server stopped and started 3 times: sales sent %zu, stored %zu, doubled %d\n",
               hall.sent.size(), stored.byHall.at("A").size(), stored.doubled);
}

// Two halls, each a collector on its own thread and port, with scales of the same addresses,
// into one database: every sale once, in its own hall.
TEST(CollectorOnPostgres, TwoHallsWriteIntoOneDatabaseEverySaleOnceInItsHall) {
  if (PgServer::BinDir().empty()) GTEST_SKIP() << PgServer::kMissing;
  const std::string db = PgServer::Shared().NewDatabase();
  const char* names[] = {"north", "south"};
  std::set<std::pair<std::string, int>> sent[2];
  std::string failed[2];
  std::vector<std::thread> threads;
  for (int h = 0; h < 2; ++h) {
    threads.emplace_back([&, h] {
      try {
        Hall hall(db, names[h], 3);
        for (int i = 0; i < 3; ++i) {
          hall.Store(i, static_cast<std::uint16_t>(100 * i), 25);
          hall.scales[i]->Connect();
        }
        if (!RunUntil([&] { return hall.AllStored(); })) failed[h] = "stored sales not collected";
        for (int i = 0; i < 3; ++i) hall.Push(i, static_cast<std::uint16_t>(100 * i + 50), 3);
        if (!RunUntil([&] { return hall.AllStored(); })) failed[h] = "pushed sales not collected";
        sent[h] = hall.sent;
      } catch (const std::exception& e) {
        failed[h] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(failed[0], "");
  ASSERT_EQ(failed[1], "");
  const Stored stored = ReadBack(db);
  EXPECT_EQ(stored.doubled, 0);
  EXPECT_EQ(stored.byHall.size(), 2u);
  for (int h = 0; h < 2; ++h) EXPECT_EQ(stored.byHall.at(names[h]), sent[h]) << names[h];
  const auto totals = OpenSaleStore(db, StoreOptions{.ReadOnly = true})->Totals();
  ASSERT_EQ(totals.size(), 6u);
  for (const ScaleTotals& t : totals) EXPECT_EQ(t.Count, 28) << t.Hall << " " << t.IP;
}

}  // namespace
}  // namespace scalelink::hall
