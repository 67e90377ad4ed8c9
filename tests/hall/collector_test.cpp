// The collector in this process against simulated scales on their own threads, over loopback
// TCP: what reaches the database, exactly once, and what happens when it cannot be written.
#include "hall/collector.h"
#include "hall/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "control/scale_control.h"
#include "hall/temp_dir.h"
#include "link/command_table.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timer.h"
#include "sales/sale_decoder.h"
#include "sales/sale_records.h"
#include "sim/scale_protocol.h"
#include "sim/simulated_scale.h"

namespace scalelink::hall {
namespace {

constexpr std::int64_t kActivationMs = 50;

using sales::test::NumberedSale;
using sales::test::NumberedSales;

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<SqliteSaleStore>(dir.File("sales.db"),
                                              SqliteSaleStore::Options{.BusyTimeoutMs = 20});
    collector = std::make_unique<Collector>(
        *store, [this](const std::string& line) { events.push_back(line); },
        Collector::Options{.RetryMs = 20, .Lan = {.ActivationIntervalMs = kActivationMs}});
  }
  void Listen() { collector->ListenLan(0); }

  // A scale with these sales in its memory, connected once they are there (an activation
  // before that would find nothing).
  // splitGapMs >= 0: it writes every report in two pieces this many ms apart.
  sim::SimulatedScale& AddScale(const std::string& ip,
                                const std::vector<sales::SaleRecord>& stored = {},
                                int splitGapMs = -1, int reconnectMs = 0) {
    sim::ScaleOptions options;
    options.LocalAddress = ip;
    options.Port = collector->Engine().Port();
    options.ConnectAtStart = false;
    options.ReconnectMs = reconnectMs;
    scales.push_back(std::make_unique<sim::SimulatedScale>(options));
    scales.back()->SetReportSplit(splitGapMs);
    scales.back()->StoreSales(stored);
    scales.back()->Connect();
    return *scales.back();
  }
  bool RunUntil(const std::function<bool()>& done, std::int64_t ms = 10000) {
    return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + ms);
  }
  // Runs until the scale has been activated at least n times: an activation follows every
  // report the PC has stored, and the one after the last report finds the memory empty.
  bool ActivatedAtLeast(sim::SimulatedScale& scale, int n) {
    return RunUntil([&] { return scale.State().Activations >= n; });
  }
  // Three scales hand over 25 stored sales each behind activations (three reports: 10 + 10 + 5),
  // then, idle, push three more each, all at once. Scale i writes every report in two pieces
  // gapMs[i] apart (-1: whole). Returns what they sent, once all is stored.
  static constexpr int kStored = 25;
  std::set<std::pair<std::string, int>> StoreAndPushFromThreeScales(std::array<int, 3> gapMs) {
    std::set<std::pair<std::string, int>> sent;
    for (int i = 0; i < 3; ++i) {
      const std::string ip = "127.0.0." + std::to_string(2 + i);
      AddScale(ip, NumberedSales(static_cast<std::uint16_t>(100 * i), kStored), gapMs[i]);
      for (int n = 0; n < kStored; ++n) sent.insert({ip, 100 * i + n});
    }
    for (auto& scale : scales) EXPECT_TRUE(ActivatedAtLeast(*scale, 4));  // 3 reports + 1
    EXPECT_EQ(store->SaleCount(), 3 * kStored);
    for (int i = 0; i < 3; ++i) {
      const auto pushed = NumberedSales(static_cast<std::uint16_t>(1000 + 10 * i), 3);
      scales[i]->PushSales(pushed);
      for (const auto& sale : pushed) sent.insert({scales[i]->IP(), sale.FactorNo});
    }
    for (auto& scale : scales) EXPECT_TRUE(ActivatedAtLeast(*scale, 5));
    return sent;
  }
  std::set<std::pair<std::string, int>> StoredInvoices() {
    std::set<std::pair<std::string, int>> invoices;
    for (const StoredSale& row : store->Sales()) {
      EXPECT_TRUE(invoices.insert({row.Sale.IP, row.Sale.FactorNo}).second)
          << "stored twice: " << Describe(row.Sale);
    }
    return invoices;
  }

  testing::TempDir dir;
  std::unique_ptr<SqliteSaleStore> store;
  std::vector<std::string> events;
  std::unique_ptr<Collector> collector;
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
};

// Sales handed over behind activations and sales pushed by the scales, from several scales at
// once, each stored exactly once with the values the scale sent.
TEST_F(CollectorTest, EveryStoredAndPushedSaleIsStoredOnce) {
  Listen();
  const std::set<std::pair<std::string, int>> sent = StoreAndPushFromThreeScales({-1, -1, -1});
  EXPECT_EQ(StoredInvoices(), sent);
  EXPECT_EQ(store->DuplicateCount(), 0);
  EXPECT_EQ(collector->Status().Stored, static_cast<std::int64_t>(sent.size()));

  // The values are the scale's, and each report is one delivery, its sales in order.
  SaleFilter scale3;
  scale3.ScaleIP = "127.0.0.3";
  const auto rows = store->Sales(scale3);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kStored + 3));
  const SaleValues expected{1, "1401/09/21", "09:30", 100, 100, 1100, 250, "127.0.0.3", 0};
  EXPECT_EQ(rows[0].Sale, expected);
  EXPECT_EQ(rows[9].Arrived.Delivery, rows[0].Arrived.Delivery);
  EXPECT_EQ(rows[9].Arrived.Position, 9);
  EXPECT_NE(rows[10].Arrived.Delivery, rows[0].Arrived.Delivery);
  EXPECT_EQ(rows[10].Arrived.Position, 0);
}

// Reports that TCP delivers in two pieces, up to 200 ms apart, behind activations and pushed:
// every sale stored once with its own values, none lost, none made up of the missing bytes.
TEST_F(CollectorTest, ReportsWrittenInTwoPiecesAreStoredWholeAndOnce) {
  Listen();
  const std::set<std::pair<std::string, int>> sent = StoreAndPushFromThreeScales({5, 50, 200});
  EXPECT_EQ(StoredInvoices(), sent);
  for (const StoredSale& row : store->Sales()) {
    EXPECT_EQ(row.Sale.Price, 1000 + row.Sale.FactorNo) << Describe(row.Sale);
  }
  EXPECT_EQ(store->DuplicateCount(), 0);
}

// Peers beside the good scales that send random bytes, a stream of one byte, or one valid report
// again and again. The first two are closed (and come back, and are closed again); nothing they
// send is stored; the replayed report is stored once and its copies counted in one row per sale;
// the good scales' sales are all stored once.
TEST_F(CollectorTest, HostilePeersInventNothingAndAreClosed) {
  Listen();
  std::set<std::pair<std::string, int>> sent;
  for (int i = 0; i < 2; ++i) {
    const std::string ip = "127.0.0." + std::to_string(2 + i);
    AddScale(ip, NumberedSales(static_cast<std::uint16_t>(100 * i), kStored));
    for (int n = 0; n < kStored; ++n) sent.insert({ip, 100 * i + n});
  }
  auto& random = AddScale("127.0.0.20", {}, -1, 100);
  auto& stream = AddScale("127.0.0.21", {}, -1, 100);
  auto& replay = AddScale("127.0.0.22", {}, -1, 100);
  const auto replayed = NumberedSales(900, 5);
  for (const auto& sale : replayed) sent.insert({replay.IP(), sale.FactorNo});

  std::mt19937 bits(16);
  int pushes = 0;
  platform::PeriodicTimer hostile(
      [&] {
        std::string bytes(256, '\0');
        for (char& b : bytes) b = static_cast<char>(bits());
        if (random.Connected()) random.PushBytes(bytes);
        if (stream.Connected()) stream.PushBytes(std::string(2048, 'x'));
        if (replay.Connected()) replay.PushSales(replayed);
        ++pushes;
      },
      50);
  hostile.SetEnabled(true);
  const auto closed = [&](const std::string& ip) {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& e) { return e.rfind("closed " + ip + ":", 0) == 0; });
  };
  ASSERT_TRUE(
      RunUntil([&] { return closed("127.0.0.20") && closed("127.0.0.21") && pushes >= 40; }));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ActivatedAtLeast(*scales[i], 4));
  hostile.SetEnabled(false);
  ASSERT_TRUE(
      RunUntil([&] { return store->SaleCount() >= static_cast<std::int64_t>(sent.size()); }));

  EXPECT_EQ(StoredInvoices(), sent);
  EXPECT_GE(store->DuplicateCount(), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store->Path().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM duplicates", -1, &rows, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
  EXPECT_LE(sqlite3_column_int64(rows, 0), static_cast<std::int64_t>(replayed.size()));
  sqlite3_finalize(rows);
  sqlite3_close(db);
  EXPECT_GE(collector->Status().ClosedConnections, 2);
}

// A scale that reconnects and sends a report again: the resent sales are counted as duplicates
// and not stored twice; what it stored meanwhile is collected on the new connection.
TEST_F(CollectorTest, AReportSentAgainAfterAReconnectIsCountedNotStored) {
  Listen();
  auto& scale = AddScale("127.0.0.2");
  ASSERT_TRUE(ActivatedAtLeast(scale, 1));
  // Two identical sales in one report are two sales.
  const std::vector<sales::SaleRecord> report = {NumberedSale(7), NumberedSale(7), NumberedSale(8)};
  scale.PushSales(report);
  ASSERT_TRUE(ActivatedAtLeast(scale, 2));
  ASSERT_EQ(store->SaleCount(), 3);

  scale.Disconnect();
  scale.StoreSales(NumberedSales(20, 12));
  scale.Connect();
  ASSERT_TRUE(ActivatedAtLeast(scale, 5));  // first activation, two reports, one more
  EXPECT_EQ(store->SaleCount(), 15);

  scale.PushSales(report, 1);
  ASSERT_TRUE(ActivatedAtLeast(scale, 6));
  EXPECT_EQ(store->SaleCount(), 15);
  EXPECT_EQ(store->DuplicateCount(), 3);
  EXPECT_EQ(collector->Status().Duplicates, 3);
  // A report that begins like the earlier one but goes on differently is a new report: the
  // sales first counted as duplicates are stored after all.
  scale.PushSales({NumberedSale(7), NumberedSale(7), NumberedSale(9)});
  ASSERT_TRUE(ActivatedAtLeast(scale, 7));
  EXPECT_EQ(store->SaleCount(), 18);
  EXPECT_EQ(store->DuplicateCount(), 3);
  EXPECT_EQ(collector->Status().Duplicates, 3);
  EXPECT_EQ(collector->Status().Stored, 18);
  ASSERT_TRUE(RunUntil(
      [&] { return std::count(events.begin(), events.end(), "connected 127.0.0.2") == 2; }));
}

// A scale whose connection has gone shows as down and not activated, with the time it went,
// though the engine's session keeps the flag of its last connection; it is up again, on a new
// connection, once it reconnects.
TEST_F(CollectorTest, AScaleThatHasGoneIsDownAndNotActivated) {
  Listen();
  auto& scale = AddScale("127.0.0.2");
  ASSERT_TRUE(ActivatedAtLeast(scale, 1));
  const auto row = [&]() -> const ScaleView& { return collector->Status().Scales.at(0); };
  // The status is a snapshot on the collector's own clock: the scale may not be in it yet.
  ASSERT_TRUE(RunUntil([&] { return !collector->Status().Scales.empty() && row().Activated; }));
  EXPECT_TRUE(row().Connected);
  EXPECT_TRUE(row().DownSinceUtc.empty());

  scale.Disconnect();
  ASSERT_TRUE(RunUntil([&] { return !row().Connected; }));
  EXPECT_FALSE(row().Activated);
  EXPECT_FALSE(row().DownSinceUtc.empty());
  const std::optional<engine::ScaleState> session = collector->Engine().Scale("127.0.0.2");
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->Activated) << "the engine's session keeps its flag";
  EXPECT_EQ(row().Row, session->Connection);
  const std::uint64_t before = row().Row;

  scale.Connect();
  ASSERT_TRUE(ActivatedAtLeast(scale, 2));
  ASSERT_TRUE(RunUntil([&] { return row().Connected && row().Activated; }));
  EXPECT_TRUE(row().DownSinceUtc.empty());
  EXPECT_GT(row().Row, before);
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnected 127.0.0.2"), 1);
}

// With every place taken by an open connection, a further scale is refused, and the log says
// which and why; the scale that has its place goes on selling.
TEST_F(CollectorTest, AConnectionBeyondTheTableIsRefusedWithItsIP) {
  collector = std::make_unique<Collector>(
      *store, [this](const std::string& line) { events.push_back(line); },
      Collector::Options{.RetryMs = 20,
                         .Lan = {.MaxScales = 1, .ActivationIntervalMs = kActivationMs}});
  Listen();
  auto& first = AddScale("127.0.0.2");
  ASSERT_TRUE(ActivatedAtLeast(first, 1));
  AddScale("127.0.0.3");
  ASSERT_TRUE(RunUntil([&] {
    return std::any_of(events.begin(), events.end(), [](const std::string& e) {
      return e.rfind("refused 127.0.0.3: ", 0) == 0 && e.find("sessions") != std::string::npos;
    });
  }));
  first.PushSales({NumberedSale(1)});
  ASSERT_TRUE(RunUntil([&] { return store->SaleCount() == 1; }));
  EXPECT_EQ(collector->Status().Scales.size(), 1u);
}

// Whether a request frame is an activation that acknowledges a report (170).
bool Acknowledges(const std::string& request) {
  return request.size() > 5 && static_cast<std::uint8_t>(request[2]) == link::ActivateScale &&
         static_cast<std::uint8_t>(request[5]) == link::kAcknowledgeCode;
}
std::size_t Acknowledgements(sim::SimulatedScale& scale) {
  const auto requests = scale.Requests();
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), Acknowledges));
}

// While the database refuses writes, sales are held in memory and no scale is asked to move
// on: no acknowledgement reaches the scale and no activation either. Once it takes writes again
// they are stored in the order they came, then acknowledged once for the reports the scale sent
// meanwhile, and collection goes on.
TEST_F(CollectorTest, ALockedDatabaseHoldsSalesAndPausesActivation) {
  Listen();
  auto& scale = AddScale("127.0.0.2");
  ASSERT_TRUE(ActivatedAtLeast(scale, 1));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store->Path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  scale.PushSales({NumberedSale(1)});
  ASSERT_TRUE(RunUntil([&] { return collector->Status().Pending == 1; }));
  scale.PushSales({NumberedSale(2)});
  ASSERT_TRUE(RunUntil([&] { return collector->Status().Pending == 2; }));
  EXPECT_TRUE(collector->Status().ActivationPaused);
  // Several retries of the write while the scale waits.
  ASSERT_TRUE(RunUntil([&] { return collector->Status().WriteFailures >= 5; }));
  EXPECT_EQ(scale.State().Activations, 1) << "the scale was asked past a sale only in memory";
  EXPECT_EQ(Acknowledgements(scale), 0u);
  scale.StoreSales(NumberedSales(3, 3));  // waits in the scale until an activation collects it

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(RunUntil([&] { return store->SaleCount() == 5 && scale.StoredSales() == 0; }));
  ASSERT_TRUE(RunUntil([&] { return collector->AcknowledgementsPending() == 0; }));
  EXPECT_FALSE(collector->Status().ActivationPaused);
  std::vector<int> order;
  for (const StoredSale& row : store->Sales()) order.push_back(row.Sale.FactorNo);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  // One for the two held reports (a second would have told the scale to move past the report
  // that came behind the first one's answer before it was stored), one for that report.
  EXPECT_EQ(Acknowledgements(scale), 2u);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("error: ", 0) == 0; }),
            1);
}

// At a stop with the database still refusing writes (as on a full disk), the sales shown for
// import are only those it does not have: a resend of stored sales, held in memory with the
// rest, is left out, so importing what is shown counts no sale twice.
TEST_F(CollectorTest, AStopWhileTheDatabaseRefusesShowsOnlySalesItDoesNotHave) {
  Listen();
  auto& scale = AddScale("127.0.0.2");
  ASSERT_TRUE(ActivatedAtLeast(scale, 1));
  const auto report = NumberedSales(7, 3);
  scale.PushSales(report);
  ASSERT_TRUE(ActivatedAtLeast(scale, 2));
  ASSERT_EQ(store->SaleCount(), 3);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store->Path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  scale.PushSales(report, 1);  // sent again: the scale did not hear it was stored
  ASSERT_TRUE(RunUntil([&] { return collector->Status().Pending == 3; }));
  scale.PushSales(NumberedSales(20, 2));
  ASSERT_TRUE(RunUntil([&] { return collector->Status().Pending == 5; }));

  EXPECT_FALSE(collector->Stop());
  const auto unstored = collector->Unstored();
  EXPECT_EQ(unstored.AlreadyStored, 3u);
  std::vector<int> invoices;
  for (const std::string& line : unstored.Csv) {
    // received_at,scale_ip,date,time,memory,factor_no,...
    std::size_t at = 0;
    for (int field = 0; field < 5; ++field) at = line.find(',', at) + 1;
    invoices.push_back(std::stoi(line.substr(at)));
  }
  EXPECT_EQ(invoices, (std::vector<int>{20, 21}));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store->SaleCount(), 3);
}

// The event's values as the collector takes them: anything that is not a sale a record can carry
// is refused rather than stored as something else.
TEST(SaleFromEventTest, RefusesValuesNoSaleRecordHas) {
  const std::vector<Variant> good = {
      Variant::Byte(1),      Variant::Text("1401/09/21"), Variant::Text("09:30"),
      Variant::Integer(298), Variant::Integer(332),       Variant::Double(66036),
      Variant::Double(1000), Variant::Text("127.0.0.2"),  Variant::Integer(7)};
  EXPECT_EQ(SaleFromEvent(good),
            (SaleValues{1, "1401/09/21", "09:30", 298, 332, 66036, 1000, "127.0.0.2", 7}));
  const std::pair<std::size_t, Variant> bad[] = {
      {0, Variant::Integer(-1)},
      {0, Variant::Double(1.5)},
      {3, Variant::Double(40000)},
      {4, Variant::Text("x")},
      {5, Variant::Double(std::nan(""))},
      {6, Variant::Double(INFINITY)},
      {8, Variant()},
  };
  for (const auto& [at, value] : bad) {
    std::vector<Variant> args = good;
    args[at] = value;
    EXPECT_THROW(SaleFromEvent(args), std::invalid_argument) << at << " " << value.AsText();
  }
  EXPECT_THROW(SaleFromEvent({good.begin(), good.end() - 1}), std::invalid_argument);
}

// A record of an engine's sale report becomes the values the control's event gives for it:
// decoded both ways from the same report frame, every field the same, the texts as the event
// writes them even for fields no calendar or clock has.
TEST(SaleFromRecordTest, GivesTheValuesOfTheControlsEvent) {
  link::SaleRecord odd;  // month 0, day 0, hour 31, minute 63: passed on as stored
  odd.Memory = 1023;
  odd.Hour = 31;
  odd.Minute = 63;
  odd.Year = 1401;
  odd.FactorNo = 2047;
  odd.Price = 131071;
  const std::vector<link::SaleRecord> records = {
      link::DecodeSaleRecord(
          std::array<std::uint8_t, 10>{42, 121, 53, 78, 149, 76, 1, 244, 3, 232}),
      NumberedSale(12), odd};
  EXPECT_EQ(SaleFromRecord(records[0], "127.0.0.2", 7),
            (SaleValues{1, "1391/03/14", "09:30", 298, 332, 66036, 1000, "127.0.0.2", 7}));
  EXPECT_EQ(SaleFromRecord(records[2], "127.0.0.2", 255),
            (SaleValues{0, "1401/00/00", "31:63", 1023, 2047, 131071, 0, "127.0.0.2", 255}));

  const std::string frame = sim::SaleReport(records, 9);
  auto link = std::make_unique<link::LinkState>();
  sales::SaleSlots slots;
  std::uint8_t count = 0;
  ASSERT_TRUE(sales::DecodeSalePacket(*link, link::PacketRecord{"127.0.0.2", frame, 20, false, 9},
                                      slots, count));
  ASSERT_EQ(count, records.size());
  const auto slot = [&](std::size_t i) { return slots(i); };
  for (std::size_t k = 0; k < records.size(); ++k) {
    EXPECT_EQ(SaleFromRecord(records[k], "127.0.0.2", 9),
              SaleFromEvent(sales::SaleEventArgs(slot, static_cast<int>(k), "127.0.0.2")))
        << k;
  }
}

}  // namespace
}  // namespace scalelink::hall
