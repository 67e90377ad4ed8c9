// The scalelink command as a whole program: collect stopped by signals, killed in the middle of
// a burst, refused its database; sales reading back; simulate feeding a collector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/sim_market.h"
#include "hall/collector.h"
#include "hall/pg_server.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"
#include "link/command_table.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sales/sale_records.h"
#include "sim/simulated_scale.h"

namespace scalelink::cli {
namespace {

using hall::Collector;
using hall::Describe;
using hall::SaleValues;
using hall::StoredSale;
using SaleStore = hall::SqliteSaleStore;
using scalelink::testing::TempDir;
using testing::ChildProcess;

const std::string kBin = SCALELINK_BIN;

bool IsSale(const std::string& line) {
  return line.find(" sale ") != std::string::npos;
}

// The port a collector printed in its "listening port N" line.
int ListeningPort(ChildProcess& collector) {
  const auto line = collector.WaitForLine(
      [](const std::string& l) { return l.find(" listening port ") != std::string::npos; });
  if (!line) return -1;
  return std::stoi(line->substr(line->rfind(' ') + 1));
}

// Runs events until done() holds; false after ms of real time. The bound is real even under a
// virtual clock, whose time runs ahead of the processes and threads the test waits for.
bool RunUntil(const std::function<bool()>& done, std::int64_t ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::EventLoop::Current().RunUntil(done, platform::NowMs() + 100);
  }
  return true;
}

// The closing line of `scalelink simulate`: "stopped: ... sales made N, waiting in the scales M".
bool IsStoppedLine(const std::string& line) {
  return line.rfind("stopped: ", 0) == 0;
}

// Runs the collector's events until the simulated scales have handed over what they hold and said
// so; a collector that stopped pumping here would leave their last reports unanswered.
bool RunUntilStopped(ChildProcess& simulate) {
  return RunUntil([&] {
    return simulate.WaitForLine(IsStoppedLine, std::chrono::milliseconds(0)).has_value();
  });
}

int Activations(sim::SimulatedScale& scale) {
  int n = 0;
  for (const std::string& request : scale.Requests()) {
    n += static_cast<std::uint8_t>(request[2]) == link::ActivateScale ? 1 : 0;
  }
  return n;
}

// Three scales (127.0.0.2 to .4) with sales 0 .. stored-1 in their memory, connected to port and
// reconnecting 20 ms after a lost connection.
std::vector<std::unique_ptr<sim::SimulatedScale>> ScalesWithStoredSales(int port, int stored) {
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
  for (int i = 0; i < 3; ++i) {
    sim::ScaleOptions options;
    options.LocalAddress = "127.0.0." + std::to_string(2 + i);
    options.Port = static_cast<std::uint16_t>(port);
    options.ConnectAtStart = false;
    options.ReconnectMs = 20;
    scales.push_back(std::make_unique<sim::SimulatedScale>(options));
    scales.back()->StoreSales(sales::test::NumberedSales(0, stored));
    scales.back()->Connect();
  }
  return scales;
}

// Killed mid-burst, the collector has stored every sale a scale was re-activated past: each
// activation makes a scale hand over its next report, so the reports before a scale's last
// activation are the ones it was told to move past. Restarted on the same database, it collects
// the rest; at most the one report in flight at the kill is missing, and nothing twice.
TEST(CollectCommandTest, SigkillInABurstLosesNoSaleAScaleWasMovedPast) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  constexpr int kStored = 200;
  const std::vector<std::string> args = {
      kBin, "collect", "--db", db, "--lines", "--activation-interval", "50", "--port"};
  auto first = std::make_unique<ChildProcess>([&] {
    auto a = args;
    a.push_back("0");
    return a;
  }());
  const int port = ListeningPort(*first);
  ASSERT_GT(port, 0) << first->Errors();

  auto scales = ScalesWithStoredSales(port, kStored);
  ASSERT_TRUE(first->WaitForLines(IsSale, kStored));
  first->Signal(SIGKILL);
  ASSERT_EQ(first->Wait(), 128 + SIGKILL);

  std::map<std::string, int> activationsAtKill;
  for (auto& scale : scales) activationsAtKill[scale->IP()] = Activations(*scale);
  {
    SaleStore store(db);
    std::map<std::string, std::set<int>> stored;
    for (const StoredSale& row : store.Sales()) stored[row.Sale.IP].insert(row.Sale.FactorNo);
    for (auto& scale : scales) {
      const int movedPast = std::min(kStored, 10 * (activationsAtKill[scale->IP()] - 1));
      for (int n = 0; n < movedPast; ++n) {
        EXPECT_TRUE(stored[scale->IP()].count(n)) << scale->IP() << " lost invoice " << n;
      }
    }
  }

  ChildProcess second([&] {
    auto a = args;
    a.push_back(std::to_string(port));
    return a;
  }());
  for (auto& scale : scales) {
    const int left = std::max(0, kStored - 10 * activationsAtKill[scale->IP()]);
    const int needed = activationsAtKill[scale->IP()] + (left + 9) / 10 + 1;
    ASSERT_TRUE(RunUntil([&] { return scale->State().Activations >= needed; })) << scale->IP();
  }
  second.Signal(SIGTERM);
  ASSERT_EQ(second.Wait(), 0) << second.Errors();

  SaleStore store(db);
  EXPECT_EQ(store.DuplicateCount(), 0);
  std::map<std::string, std::set<int>> stored;
  for (const StoredSale& row : store.Sales()) {
    EXPECT_TRUE(stored[row.Sale.IP].insert(row.Sale.FactorNo).second);
  }
  for (auto& scale : scales) {
    // Only the report handed over by the last activation before the kill may be missing.
    const int a = activationsAtKill[scale->IP()];
    for (int n = 0; n < kStored; ++n) {
      const bool inFlight = n >= 10 * (a - 1) && n < 10 * a;
      EXPECT_TRUE(inFlight || stored[scale->IP()].count(n)) << scale->IP() << " #" << n;
    }
  }
}

// The scale's side of an unacknowledged report: a scale keeps the report it handed over last
// until an activation tells it to move on, and hands it over again on its next activation. The
// simulated scale forgets a report once it has sent it, so the test puts it back at the front of
// its memory, as a scale that was never acknowledged would have it. Sales are numbered by their
// invoice from 0 and handed over ten at a time.
void PutBackUnacknowledgedReport(sim::SimulatedScale& scale, int stored) {
  scale.Update([stored](sim::ScaleState& state) {
    const int next = state.SaleMemory.empty() ? stored : state.SaleMemory.front().FactorNo;
    if (next == 0) return;
    for (int n = next - 1; n >= (next - 1) / 10 * 10; --n) {
      state.SaleMemory.push_front(sales::test::NumberedSale(static_cast<std::uint16_t>(n)));
    }
  });
}

// kill -9 of the collector again and again in the middle of bursts, with a restart on the same
// database each time, and scales that resend the report they were not told to move past: in the
// end every sale is stored, and none twice. A report is committed whole or not at all, so its
// resend is either stored or recognised whole.
TEST(CollectCommandTest, RepeatedKillsInBurstsLoseNothingAndStoreNothingTwice) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  constexpr int kStored = 300;
  const int killAfter[] = {25, 60, 35, 80, 45};  // sale lines of each run
  const auto start = [&](int port) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{kBin, "collect", "--db", db, "--lines", "--activation-interval",
                                 "50", "--port", std::to_string(port)});
  };
  auto collector = start(0);
  const int port = ListeningPort(*collector);
  ASSERT_GT(port, 0) << collector->Errors();

  auto scales = ScalesWithStoredSales(port, kStored);
  for (const int lines : killAfter) {
    ASSERT_TRUE(collector->WaitForLines(IsSale, static_cast<std::size_t>(lines)))
        << collector->Errors();
    collector->Signal(SIGKILL);
    ASSERT_EQ(collector->Wait(), 128 + SIGKILL);
    for (auto& scale : scales) PutBackUnacknowledgedReport(*scale, kStored);
    collector = start(port);
    ASSERT_EQ(ListeningPort(*collector), port) << collector->Errors();
  }
  const auto storedCount = [&] { return SaleStore(db, {.ReadOnly = true}).SaleCount(); };
  ASSERT_TRUE(RunUntil([&] {
    for (auto& scale : scales) {
      if (scale->StoredSales() != 0) return false;
    }
    return storedCount() >= 3 * kStored;  // more would be sales stored twice
  })) << storedCount()
      << " stored";
  collector->Signal(SIGTERM);
  ASSERT_EQ(collector->Wait(), 0) << collector->Errors();

  SaleStore store(db);
  std::map<std::string, std::map<int, int>> copies;
  for (const StoredSale& row : store.Sales()) ++copies[row.Sale.IP][row.Sale.FactorNo];
  int lost = 0, twice = 0;
  for (auto& scale : scales) {
    for (int n = 0; n < kStored; ++n) {
      const int c = copies[scale->IP()][n];
      lost += c == 0;
      twice += c > 1;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
  std::fprintf(stderr,
               "%zu kills, %d sales, %d lost, %d stored twice, %lld resent copies counted\n",
               std::size(killAfter), 3 * kStored, lost, twice,
               static_cast<long long>(store.DuplicateCount()));
}

// SIGTERM stops a collector with simulated scales cleanly: they hand over what they hold, the
// database has every sale they made, and the exit status is 0.
TEST(CollectCommandTest, SigtermStopsCleanlyWithEverySimulatedSaleStored) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  ChildProcess collector({kBin, "collect", "--db", db, "--port", "0", "--simulate", "2",
                          "--sales-per-minute", "3000"});  // not a terminal: event lines
  ASSERT_TRUE(collector.WaitForLines(IsSale, 30)) << collector.Errors();
  collector.Signal(SIGTERM);
  ASSERT_EQ(collector.Wait(), 0) << collector.Errors();

  const std::string last = collector.Lines().back();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(last, m,
                        std::regex(R"(stopped: (\d+) sales stored, 0 duplicates, 0 errors; )"
                                   R"(the simulated scales made (\d+) sales;)")))
      << last;
  EXPECT_EQ(m[1], m[2]) << last;
  SaleStore store(db);
  EXPECT_EQ(store.SaleCount(), std::stoll(m[1]));
  const auto totals = store.Totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].IP, "127.0.0.2");
  EXPECT_EQ(totals[1].IP, "127.0.0.3");
}

// Two halls' collectors, each with simulated scales of the same addresses, into one PostgreSQL
// database: each stores every sale its scales made, under its hall, and `scalelink sales` reads
// them back per hall.
TEST(CollectCommandTest, TwoHallsCollectIntoOnePostgresDatabase) {
  if (scalelink::testing::PgServer::BinDir().empty())
    GTEST_SKIP() << scalelink::testing::PgServer::kMissing;
  const std::string db = scalelink::testing::PgServer::Shared().NewDatabase();
  const char* halls[] = {"north", "south"};
  std::vector<std::unique_ptr<ChildProcess>> collectors;
  for (const char* hall : halls) {
    collectors.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{kBin, "collect", "--db", db, "--hall", hall, "--port", "0",
                                 "--simulate", "2", "--sales-per-minute", "3000"}));
  }
  for (auto& c : collectors) ASSERT_TRUE(c->WaitForLines(IsSale, 30)) << c->Errors();
  std::map<std::string, long long> stored;
  for (std::size_t h = 0; h < 2; ++h) {
    collectors[h]->Signal(SIGTERM);
    ASSERT_EQ(collectors[h]->Wait(), 0) << collectors[h]->Errors();
    const std::string last = collectors[h]->Lines().back();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(last, m,
                                  std::regex(R"(stopped: (\d+) sales stored, 0 duplicates, 0 )"
                                             R"(errors; the simulated scales made (\d+) sales;)")))
        << last;
    EXPECT_EQ(m[1], m[2]) << last;
    stored[halls[h]] = std::stoll(m[1]);
  }
  const auto totals = testing::Run({kBin, "sales", "--db", db, "--totals", "--csv"});
  ASSERT_EQ(totals.Status, 0) << totals.Err;
  // hall,scale_ip,sales,...: both halls' scales 127.0.0.2 and .3, each hall's sum its own.
  std::map<std::string, long long> summed;
  std::vector<std::string> scales;
  std::istringstream lines(totals.Out);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const auto first = line.find(','), second = line.find(',', first + 1);
    scales.push_back(line.substr(0, second));
    summed[line.substr(0, first)] += std::stoll(line.substr(second + 1));
  }
  EXPECT_EQ(scales, (std::vector<std::string>{"north,127.0.0.2", "north,127.0.0.3",
                                              "south,127.0.0.2", "south,127.0.0.3"}));
  EXPECT_EQ(summed, stored);
  const auto north = testing::Run({kBin, "sales", "--db", db, "--hall", "north", "--csv"});
  ASSERT_EQ(north.Status, 0) << north.Err;
  EXPECT_EQ(std::count(north.Out.begin(), north.Out.end(), '\n'), stored["north"] + 1);
}

// Under more sales than it can store, the control re-activates scale after scale without ever
// returning to the collector's main loop; a stop request must still end the run, within the time
// the simulated scales get to hand over what they hold.
TEST(CollectCommandTest, StopsUnderAStreamOfSalesItCannotKeepUpWith) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  ChildProcess collector({kBin, "collect", "--db", db, "--port", "0", "--simulate", "20",
                          "--sales-per-minute", "6000"});
  ASSERT_TRUE(collector.WaitForLines(IsSale, 200)) << collector.Errors();
  collector.Signal(SIGTERM);
  const auto stopped = collector.WaitForLine(
      [](const std::string& l) { return l.find(" stopped: ") != std::string::npos; });
  ASSERT_TRUE(stopped) << "still running after the signal";
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*stopped, m, std::regex(R"(stopped: (\d+) sales stored)")));
  EXPECT_EQ(SaleStore(db).SaleCount(), std::stoll(m[1]));
}

// A stop does not wait for a pass: SIGTERM while the activation pass waits for twenty silent
// scales ends the collector well within one silent scale's answer wait (4000 ms), with every sale
// that arrived stored.
TEST(CollectCommandTest, SigtermDuringAPassOverSilentScalesDoesNotWaitForThem) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  ChildProcess collector(
      {kBin, "collect", "--db", db, "--port", "0", "--activation-interval", "50"});
  const int port = ListeningPort(collector);
  ASSERT_GT(port, 0) << collector.Errors();
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
  for (int i = 0; i < 21; ++i) {
    sim::ScaleOptions options;
    options.LocalAddress = "127.0.0." + std::to_string(2 + i);
    options.Port = static_cast<std::uint16_t>(port);
    options.ConnectAtStart = false;
    scales.push_back(std::make_unique<sim::SimulatedScale>(options));
    if (i == 0) scales.back()->StoreSales(sales::test::NumberedSales(0, 5));
    if (i > 0) scales.back()->SetFaults(sim::Faults{.Silent = true});
    scales.back()->Connect();
  }
  ASSERT_TRUE(collector.WaitForLines(IsSale, 5)) << collector.Errors();
  // Every silent scale has been asked: a pass is waiting for them.
  ASSERT_TRUE(RunUntil([&] {
    return std::all_of(scales.begin() + 1, scales.end(),
                       [](const auto& s) { return !s->Requests().empty(); });
  }));
  collector.Signal(SIGTERM);
  const auto stopped = collector.WaitForLine(
      [](const std::string& l) { return l.find(" stopped: ") != std::string::npos; },
      std::chrono::milliseconds(3500));
  ASSERT_TRUE(stopped) << "the stop waited for the silent scales";
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*stopped, m, std::regex(R"(stopped: (\d+) sales stored)")));
  EXPECT_GE(std::stoll(m[1]), 5);
  EXPECT_EQ(SaleStore(db).SaleCount(), std::stoll(m[1]));
}

// A database that cannot be written is reported at start with a message that says why, and the
// collector exits with status 3 instead of collecting sales it could not keep.
// Makes a file read-only even for root, who writes files whatever their mode: as root the file
// is also marked immutable. False when that cannot be done here. Undo with SetImmutable(false).
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

bool MakeReadOnly(const std::string& path) {
  if (chmod(path.c_str(), 0444) != 0) return false;
  return geteuid() != 0 || SetImmutable(path, true);
}

TEST(CollectCommandTest, ADatabaseItCannotWriteIsAClearErrorAtStart) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // the --db path
    const char* says;
  };
  sqlite3* holder = nullptr;
  const Case cases[] = {
      {"held by another writer",
       [&] {
         const std::string db = dir.File("held.db");
         { SaleStore create(db); }
         sqlite3_open(db.c_str(), &holder);
         sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
         return db;
       },
       "locked"},
      {"a folder", [&] { return dir.File(""); }, "unable to open"},
      {"not a database",
       [&] {
         const std::string db = dir.File("notes.txt");
         std::ofstream(db) << std::string(4096, 'x');
         return db;
       },
       "not a database"},
      {"read-only",
       [&] {
         const std::string db = dir.File("readonly.db");
         { SaleStore create(db); }
         return MakeReadOnly(db) ? db : std::string();
       },
       "read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = c.prepare();
    if (db.empty()) {
      // A file system without immutable files (tmpfs as root): the other cases still run.
      std::fprintf(stderr, "%s: cannot be set up on this file system, not tried\n", c.what);
      continue;
    }
    const auto result =
        testing::Run({kBin, "collect", "--db", db, "--port", "0", "--duration", "0.1"});
    EXPECT_EQ(result.Status, 3) << result.Err;
    EXPECT_NE(result.Err.find(c.says), std::string::npos) << result.Err;
  }
  sqlite3_close(holder);
  if (geteuid() == 0) SetImmutable(dir.File("readonly.db"), false);  // or it cannot be removed
}

class SalesCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaleStore hallA(db, {.Hall = "A"});
    SaleStore hallB(db, {.Hall = "B"});
    const auto add = [&](SaleStore& store, const char* ip, const char* date, std::int16_t invoice,
                         double price, const char* received) {
      store.StoreReport(hall::Report{
          {SaleValues{1, date, "10:00", 3, invoice, price, 1500, ip, 0}}, received, invoice});
    };
    add(hallA, "127.0.0.3", "1401/09/21", 1, 120, "2024-03-20T08:00:00.000Z");
    add(hallA, "127.0.0.2", "1401/09/22", 2, 80, "2024-03-21T08:00:00.000Z");
    add(hallA, "127.0.0.3", "1401/10/01", 3, 45.5, "2024-03-22T08:00:00.000Z");
    // Another hall's scale with the same IP: its own row in the totals.
    add(hallB, "127.0.0.2", "1401/09/21", 4, 10, "2024-03-20T09:00:00.000Z");
  }
  testing::RunResult Sales(std::vector<std::string> options) {
    std::vector<std::string> argv = {kBin, "sales", "--db", db};
    argv.insert(argv.end(), options.begin(), options.end());
    return testing::Run(argv);
  }
  TempDir dir;
  std::string db = dir.File("sales.db");
};

TEST_F(SalesCommandTest, ExportsAndTotalsWhatWasCollected) {
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const std::string header =
      "id,hall,received_at,scale_ip,date,time,memory,product,factor_no,vazni,price,weight,is_"
      "repeat,"
      "delivery,position,date_raw\n";
  const std::string totalsHeader =
      "hall,scale_ip,sales,price_sum,weight_sum,count_sum,duplicates,first_received,"
      "last_received\n";
  const std::string rowB =
      "4,B,2024-03-20T09:00:00.000Z,127.0.0.2,1401/09/21,10:00,3,,4,1,10,1500,0,4,0,1401/09/21\n";
  const Case cases[] = {
      {{"--csv", "--hall", "A"},
       header +
           "1,A,2024-03-20T08:00:00.000Z,127.0.0.3,1401/09/21,10:00,3,,1,1,120,1500,0,1,0,1401/"
           "09/21\n"
           "2,A,2024-03-21T08:00:00.000Z,127.0.0.2,1401/09/22,10:00,3,,2,1,80,1500,0,2,0,1401/"
           "09/22\n"
           "3,A,2024-03-22T08:00:00.000Z,127.0.0.3,1401/10/"
           "01,10:00,3,,3,1,45.5,1500,0,3,0,1401/10/01\n"},
      {{"--csv", "--scale", "127.0.0.2"},
       header +
           "2,A,2024-03-21T08:00:00.000Z,127.0.0.2,1401/09/22,10:00,3,,2,1,80,1500,0,2,0,1401/09/"
           "22\n" +
           rowB},
      {{"--csv", "--hall", "B"}, header + rowB},
      {{"--totals", "--csv"},
       totalsHeader +
           "A,127.0.0.2,1,80,1500,0,0,2024-03-21T08:00:00.000Z,2024-03-21T08:00:00.000Z\n"
           "A,127.0.0.3,2,165.5,3000,0,0,2024-03-20T08:00:00.000Z,2024-03-22T08:00:00.000Z\n"
           "B,127.0.0.2,1,10,1500,0,0,2024-03-20T09:00:00.000Z,2024-03-20T09:00:00.000Z\n"},
      {{"--totals", "--csv", "--hall", "A", "--since", "1401/09/22"},
       totalsHeader +
           "A,127.0.0.2,1,80,1500,0,0,2024-03-21T08:00:00.000Z,2024-03-21T08:00:00.000Z\n"
           "A,127.0.0.3,1,45.5,1500,0,0,2024-03-22T08:00:00.000Z,2024-03-22T08:00:00.000Z\n"},
      {{"--totals", "--csv", "--since", "2024-03-22", "--utc"},
       totalsHeader +
           "A,127.0.0.3,1,45.5,1500,0,0,2024-03-22T08:00:00.000Z,2024-03-22T08:00:00.000Z\n"},
      {{"--totals", "--csv", "--hall", "C"}, totalsHeader},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    const auto result = Sales(c.options);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, c.out);
  }
  const auto table = Sales({});
  EXPECT_EQ(table.Status, 0);
  EXPECT_NE(table.Out.find("all scales"), std::string::npos) << table.Out;
  EXPECT_NE(table.Out.find("all its scales"), std::string::npos) << "no line per hall\n"
                                                                 << table.Out;
}

// A Gregorian day of arrival runs from midnight to midnight local time, or UTC with --utc, and
// the listing says which; here local time is ten hours behind UTC.
TEST_F(SalesCommandTest, DaysOfArrivalFollowTheZoneTheListingNames) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "XST+10", 1);  // the child's local time
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> ids;
  };
  // Arrivals (by id) 03-20 08:00 (1) and 09:00 (4), 03-21 08:00 (2), 03-22 08:00 (3), UTC;
  // local: the day before at 22:00, 23:00, 22:00, 22:00.
  const Case cases[] = {
      {{"--since", "2024-03-21", "--until", "2024-03-21"}, {"3"}},
      {{"--since", "2024-03-21", "--until", "2024-03-21", "--utc"}, {"2"}},
      {{"--until", "2024-03-19"}, {"1", "4"}},
      {{"--until", "2024-03-19", "--utc"}, {}},
      {{"--since", "2024-03-20", "--utc"}, {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> options = c.options;
    options.push_back("--csv");
    const auto result = Sales(options);
    ASSERT_EQ(result.Status, 0) << result.Err;
    std::istringstream lines(result.Out);
    std::string line;
    std::getline(lines, line);
    std::set<std::string> byId;
    while (std::getline(lines, line)) byId.insert(line.substr(0, line.find(',')));
    EXPECT_EQ(std::vector<std::string>(byId.begin(), byId.end()), c.ids);
  }
  const auto local = Sales({"--since", "2024-03-21", "--limit", "1"});
  EXPECT_NE(local.Out.find("Times of arrival in local UTC-10:00; days of arrival run from "
                           "midnight to midnight in it."),
            std::string::npos)
      << local.Out;
  EXPECT_NE(local.Out.find("2024-03-21 22:00:00"), std::string::npos) << local.Out;
  const auto utc = Sales({"--utc", "--totals"});
  EXPECT_EQ(utc.Out.rfind("Times of arrival in UTC.\n", 0), 0u) << utc.Out;
  EXPECT_NE(utc.Out.find("2024-03-22 08:00:00"), std::string::npos) << utc.Out;
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST_F(SalesCommandTest, BadInputIsRefusedWithAReason) {
  const auto badDate = Sales({"--since", "last week"});
  EXPECT_EQ(badDate.Status, 2);
  EXPECT_NE(badDate.Err.find("not a date"), std::string::npos) << badDate.Err;
  const auto missing = testing::Run({kBin, "sales", "--db", dir.File("none.db")});
  EXPECT_EQ(missing.Status, 3);
  EXPECT_NE(missing.Err.find("none.db"), std::string::npos) << missing.Err;
  EXPECT_FALSE(std::ifstream(dir.File("none.db")).good()) << "reading created a database";
}

// The scale on the serial line is asked for by name, sales by count are totalled apart from sales
// by weight, and a sale whose record wrapped its year is shown and found under the real year.
TEST(SalesReadBackTest, SerialScaleCountSalesAndWrappedYears) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  {
    SaleStore store(db, {.Hall = "A"});
    const char* today = "2026-12-13T08:00:00.000Z";  // 1405/09/22
    store.StoreReport(
        hall::Report{{SaleValues{0, "1389/09/22", "10:00", 7, 5, 90, 3, "", 0}}, today, 1});
    store.StoreReport(hall::Report{
        {SaleValues{1, "1389/09/20", "11:00", 2, 6, 400, 1250, "127.0.0.2", 0}}, today, 2});
    // The longest name a memory holds, in two-byte letters: the table counts it in columns.
    hall::Product pistachios;
    pistachios.Memory = 2;
    pistachios.Name = "پسته اکبری درجه";
    pistachios.Price = 400;
    store.ReplaceCatalogue({pistachios});
  }
  const auto sales = [&](std::vector<std::string> options) {
    std::vector<std::string> argv = {kBin, "sales", "--db", db};
    argv.insert(argv.end(), options.begin(), options.end());
    return testing::Run(argv);
  };
  const std::string serialRow =
      "1,A,2026-12-13T08:00:00.000Z,,1405/09/22,10:00,7,,5,0,90,3,0,1,0,1389/09/22\n";
  struct Case {
    std::vector<std::string> options;
    std::string tail;  // the output after its header line
  };
  const Case cases[] = {
      {{"--csv", "--scale", "serial"}, serialRow},
      {{"--csv", "--since", "1405/09/21"}, serialRow},
      {{"--csv", "--until", "1389/12/29"}, ""},
      {{"--totals", "--csv"},
       "A,127.0.0.2,1,400,1250,0,0,2026-12-13T08:00:00.000Z,2026-12-13T08:00:00.000Z\n"
       "A,,1,90,0,3,0,2026-12-13T08:00:00.000Z,2026-12-13T08:00:00.000Z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const auto result = sales(c.options);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out.substr(result.Out.find('\n') + 1), c.tail);
  }
  const auto table = sales({});
  EXPECT_EQ(table.Status, 0);
  for (const char* shown :
       {"(serial)", "1405/09/22", "1405/09/20", "COUNT SUM", "weight unit", "پسته اکبری درجه"}) {
    EXPECT_NE(table.Out.find(shown), std::string::npos) << shown << "\n" << table.Out;
  }
  std::istringstream lines(table.Out);
  for (std::string line; std::getline(lines, line);) {
    std::size_t columns = 0;
    for (const unsigned char c : line) columns += (c & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_LE(columns, 100u) << line;
  }
}

// `scalelink simulate` runs scales that sell to a collector, here one in this process.
TEST(SimulateCommandTest, SimulatedScalesSellToACollectorUntilStopped) {
  TempDir dir;
  SaleStore store(dir.File("sales.db"));
  std::vector<std::string> events;
  Collector collector(
      store, [&](const std::string& e) { events.push_back(e); },
      Collector::Options{.RetryMs = 1000});
  collector.ListenLan(0);
  ChildProcess simulate({kBin, "simulate", "--lan",
                         "127.0.0.1:" + std::to_string(collector.Engine().Port()), "--count", "2",
                         "--first-ip", "127.0.0.5", "--sales-per-minute", "1200"});
  const auto both = [&] {
    const auto totals = store.Totals();
    return totals.size() == 2 && totals[0].Count >= 5 && totals[1].Count >= 5;
  };
  ASSERT_TRUE(RunUntil(both)) << simulate.Errors();
  simulate.Signal(SIGTERM);
  // The scales hand over what they hold before they go, so this side keeps collecting.
  ASSERT_TRUE(RunUntilStopped(simulate));
  ASSERT_EQ(simulate.Wait(), 0) << simulate.Errors();

  const auto totals = store.Totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].IP, "127.0.0.5");
  EXPECT_EQ(totals[1].IP, "127.0.0.6");
  const std::string stopped = *simulate.WaitForLine(IsStoppedLine);
  EXPECT_NE(
      stopped.find("sales made " + std::to_string(store.SaleCount()) + ", waiting in the scales 0"),
      std::string::npos)
      << stopped;
  for (const StoredSale& row : store.Sales()) {
    SCOPED_TRACE(Describe(row.Sale));
    EXPECT_GE(row.Sale.DateStr, "1386/01/01");
    EXPECT_LE(row.Sale.DateStr, "1401/12/30");
    EXPECT_GE(row.Sale.Memory, 1);
    EXPECT_LE(row.Sale.Memory, static_cast<int>(DemoProducts().size()));
  }
}

// `scalelink simulate --serial` runs one scale at the far end of a pseudo-terminal; a collector
// polling that line collects what it sells.
TEST(SimulateCommandTest, ASerialScaleSellsToACollectorPollingTheLine) {
  ChildProcess simulate({kBin, "simulate", "--serial", "--sales-per-minute", "1200"});
  const auto first = simulate.WaitForLine([](const std::string&) { return true; });
  ASSERT_TRUE(first) << simulate.Errors();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*first, m, std::regex(R"(on (/dev/\S+) )"))) << *first;
  ::setenv("SCALELINK_COM2", m[1].str().c_str(), 1);

  TempDir dir;
  SaleStore store(dir.File("sales.db"));
  {
    // On the real clock, as the scale in the other process: each report is acknowledged as soon
    // as it is stored and the next one comes behind that acknowledgement, so the line does not
    // wait out answer times (a virtual clock's settling would cost real time at every step).
    // The scale is stopped from the handler of the fifth sale; what it still holds must reach
    // the store within the simulator's settle time.
    int sold = 0;
    Collector collector(store, [&](const std::string& e) {
      if (e.starts_with("sale ") && ++sold == 5) simulate.Signal(SIGTERM);
    });
    collector.UseSerial(COM2, false, 50);
    ASSERT_TRUE(RunUntil([&] { return sold >= 5; }, 60000));
    ASSERT_TRUE(RunUntilStopped(simulate));
    // As collect does at its end: what the line brought since the last pass is stored too.
    EXPECT_TRUE(collector.Stop());
  }
  ::unsetenv("SCALELINK_COM2");
  ASSERT_EQ(simulate.Wait(), 0) << simulate.Errors();
  const std::string stopped = *simulate.WaitForLine(IsStoppedLine);
  EXPECT_NE(
      stopped.find("sales made " + std::to_string(store.SaleCount()) + ", waiting in the scales 0"),
      std::string::npos)
      << stopped;
  EXPECT_EQ(store.Totals().front().IP, "");
}

}  // namespace
}  // namespace scalelink::cli
