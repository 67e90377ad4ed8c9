// The sales database: what identifies a sale, duplicates, totals, filters and failures.
#include "hall/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>

#include "hall/temp_dir.h"

namespace scalelink::hall {
namespace {

using testing::TempDir;

SaleValues Sale(std::int16_t invoice = 12, std::string ip = "127.0.0.2") {
  return SaleValues{1, "1401/09/21", "09:30", 298, invoice, 66036, 1000, std::move(ip), 0};
}

Arrival At(std::string when = "2024-03-20T10:00:00.000Z") {
  return Arrival{std::move(when), 1, 0, 1};
}

// Stores the sales as one report; the outcome of each (true: counted as a duplicate).
std::vector<bool> Deliver(SqliteSaleStore& store, const std::vector<SaleValues>& report,
                          std::int64_t delivery, int* promoted = nullptr) {
  std::vector<bool> duplicate;
  for (std::size_t i = 0; i < report.size(); ++i) {
    const Arrival arrival{"2024-03-20T10:00:00.000Z", delivery, static_cast<int>(i),
                          static_cast<int>(report.size())};
    const StoreResult result = store.Insert(report[i], arrival);
    duplicate.push_back(result.Duplicate);
    if (promoted) *promoted += static_cast<int>(result.Promoted.size());
  }
  return duplicate;
}

TEST(SaleStoreTest, AStoredSaleReadsBackWithAllItsValues) {
  SqliteSaleStore store("");
  const SaleValues sale{0, "1386/01/01", "23:59", 1023, 2047, 131071, 0, "10.0.0.7", 255};
  const Arrival arrival{"2024-03-20T10:00:00.123Z", 7, 3, 5};
  const StoreResult result = store.Insert(sale, arrival);
  EXPECT_FALSE(result.Duplicate);
  const auto rows = store.Sales();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Id, result.SaleId);
  EXPECT_EQ(rows[0].Sale, sale);
  EXPECT_EQ(rows[0].Arrived.ReceivedAt, arrival.ReceivedAt);
  EXPECT_EQ(rows[0].Arrived.Delivery, 7);
  EXPECT_EQ(rows[0].Arrived.Position, 3);
  EXPECT_EQ(rows[0].Arrived.ReportSize, 5);
  EXPECT_EQ(store.NextDelivery(), 8);
}

// A report is a resend when it repeats an earlier report of the same scale sale for sale; the
// repeat byte and the time it came do not matter. Anything else is stored whole, and sales
// taken for duplicates while the report still matched are stored once it differs.
TEST(SaleStoreTest, AReportIsAResendWhenItRepeatsAnEarlierOneSaleForSale) {
  const SaleValues a = Sale(1), b = Sale(2), c = Sale(3), d = Sale(4);
  SaleValues a2 = a;
  a2.Weight = 1001;
  SaleValues a3 = a;
  a3.ISRepeat = 1;
  struct Case {
    const char* what;
    std::vector<SaleValues> second;
    std::vector<bool> duplicate;
    int promoted;
  };
  const std::vector<SaleValues> first = {a, b, a, c};  // a twice: two sales
  const Case cases[] = {
      {"the same report", {a, b, a, c}, {true, true, true, true}, 0},
      {"the same with the repeat byte set", {a3, b, a, c}, {true, true, true, true}, 0},
      {"the same sales in another order", {b, a, a, c}, {false, false, false, false}, 0},
      {"a shorter report", {a, b, a}, {false, false, false}, 0},
      {"a longer report", {a, b, a, c, d}, {false, false, false, false, false}, 0},
      {"differs in its last sale", {a, b, a, d}, {true, true, true, false}, 3},
      {"differs in a weight", {a, b, a2, c}, {true, true, false, false}, 2},
      {"from another scale",
       {Sale(1, "127.0.0.3"), Sale(2, "127.0.0.3"), Sale(1, "127.0.0.3"), Sale(3, "127.0.0.3")},
       {false, false, false, false},
       0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    SqliteSaleStore store("");
    ASSERT_EQ(Deliver(store, first, 1), (std::vector<bool>{false, false, false, false}));
    int promoted = 0;
    EXPECT_EQ(Deliver(store, test.second, 2, &promoted), test.duplicate);
    EXPECT_EQ(promoted, test.promoted);
    const bool resend = test.duplicate.back();
    EXPECT_EQ(store.SaleCount(), resend ? 4 : 4 + static_cast<int>(test.second.size()));
    EXPECT_EQ(store.DuplicateCount(), resend ? 4 : 0);
  }
}

// The same single sale in two reports of its own cannot be told from a resend: the second is
// counted, not stored. It is kept in the duplicates table with the time it came.
TEST(SaleStoreTest, AOneSaleReportLikeAnEarlierOneIsTakenForAResend) {
  SqliteSaleStore store("");
  Deliver(store, {Sale(5)}, 1);
  EXPECT_EQ(Deliver(store, {Sale(5)}, 2), std::vector<bool>{true});
  EXPECT_EQ(store.SaleCount(), 1);
  EXPECT_EQ(store.DuplicateCount(), 1);
}

// A write that fails (here: another writer holds the database) changes nothing, the report's
// match included, so the same sale offered again continues the report where it was.
TEST(SaleStoreTest, AFailedWriteLeavesTheReportWhereItWas) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  SqliteSaleStore store(db, SqliteSaleStore::Options{.BusyTimeoutMs = 10});
  const std::vector<SaleValues> report = {Sale(1), Sale(2), Sale(3)};
  Deliver(store, report, 1);
  const auto at = [](int position) { return Arrival{"2024-03-20T10:00:00.000Z", 2, position, 3}; };
  EXPECT_TRUE(store.Insert(report[0], at(0)).Duplicate);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(store.Insert(report[1], at(1)), StoreError);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(store.Insert(report[1], at(1)).Duplicate);
  EXPECT_TRUE(store.Insert(report[2], at(2)).Duplicate);
  EXPECT_EQ(store.SaleCount(), 3);
  EXPECT_EQ(store.DuplicateCount(), 3);
}

TEST(SaleStoreTest, SalesSurviveClosingAndReopening) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  {
    SqliteSaleStore store(db);
    store.Insert(Sale(1), At());
    store.Insert(Sale(2), At());
  }
  SqliteSaleStore store(db);
  EXPECT_EQ(store.SaleCount(), 2);
  EXPECT_EQ(store.NextDelivery(), 2);
  SqliteSaleStore reader(db, SqliteSaleStore::Options{.ReadOnly = true});
  EXPECT_EQ(reader.SaleCount(), 2);
  EXPECT_THROW(reader.Insert(Sale(3), At()), StoreError);
}

class SaleStoreQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(Sale(1, "127.0.0.10"), "1401/09/20", "2024-03-19T23:59:59.999Z", 100, 10);
    Add(Sale(2, "127.0.0.9"), "1401/09/21", "2024-03-20T00:00:00.000Z", 200, 20);
    Add(Sale(3, "127.0.0.9"), "1401/10/01", "2024-03-21T08:00:00.000Z", 300, 30);
    Add(Sale(4, "127.0.0.10"), "1402/01/01", "2024-03-22T08:00:00.000Z", 400, 40);
  }
  void Add(SaleValues s, const char* date, const char* received, double price, double weight) {
    s.DateStr = date;
    s.Price = price;
    s.Weight = weight;
    resent[s.FactorNo] = s;
    ASSERT_FALSE(store.Insert(s, At(received)).Duplicate);
  }
  std::vector<int> Invoices(const SaleFilter& filter) {
    std::vector<int> invoices;
    for (const StoredSale& row : store.Sales(filter)) invoices.push_back(row.Sale.FactorNo);
    return invoices;
  }
  SqliteSaleStore store{""};
  std::map<int, SaleValues> resent;
};

TEST_F(SaleStoreQueryTest, TotalsPerScaleInAddressOrder) {
  // Invoice 2 resent twice: counted, not added.
  ASSERT_TRUE(store.Insert(resent[2], At("2024-03-25T00:00:00.000Z")).Duplicate);
  ASSERT_TRUE(store.Insert(resent[2], At("2024-03-26T00:00:00.000Z")).Duplicate);
  const auto totals = store.Totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].IP, "127.0.0.9");  // before .10: by number, not by text
  EXPECT_EQ(totals[0].Count, 2);
  EXPECT_EQ(totals[0].PriceSum, 500);
  EXPECT_EQ(totals[0].WeightSum, 50);
  EXPECT_EQ(totals[0].Duplicates, 2);
  EXPECT_EQ(totals[0].FirstReceived, "2024-03-20T00:00:00.000Z");
  EXPECT_EQ(totals[0].LastReceived, "2024-03-21T08:00:00.000Z");
  EXPECT_EQ(totals[1].IP, "127.0.0.10");
  EXPECT_EQ(totals[1].Count, 2);
  EXPECT_EQ(totals[1].PriceSum, 500);
  EXPECT_EQ(totals[1].Duplicates, 0);
}

TEST_F(SaleStoreQueryTest, FiltersBySaleDateArrivalDayAndScale) {
  struct Case {
    std::string since;
    std::string scale;
    std::vector<int> invoices;
  };
  const Case cases[] = {
      {"", "", {1, 2, 3, 4}},    {"1401/09/21", "", {2, 3, 4}},  // the sale's own date
      {"1401-10-1", "", {3, 4}}, {"2024-03-20", "", {2, 3, 4}},  // the day it arrived (UTC)
      {"2024/03/22", "", {4}},   {"", "127.0.0.10", {1, 4}},    {"1401/09/21", "127.0.0.10", {4}},
      {"", "127.0.0.99", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since + " " + c.scale);
    SaleFilter filter;
    if (!c.since.empty()) ParseSince(c.since, filter);
    if (!c.scale.empty()) filter.ScaleIP = c.scale;
    EXPECT_EQ(Invoices(filter), c.invoices);
    std::int64_t total = 0;
    for (const ScaleTotals& t : store.Totals(filter)) total += t.Count;
    EXPECT_EQ(total, static_cast<std::int64_t>(c.invoices.size()));
  }
}

TEST(ParseSinceTest, RefusesWhatIsNotADay) {
  for (const char* bad : {"", "yesterday", "1401/13/01", "1401/00/10", "2024-02-32", "24-03-20",
                          "1401/09/21 10:00", "1401.09.21"}) {
    SaleFilter filter;
    EXPECT_THROW(ParseSince(bad, filter), std::invalid_argument) << bad;
  }
}

// What cannot be opened for writing is reported when the store opens, not at the first sale.
TEST(SaleStoreTest, AFileThatCannotBeWrittenIsReportedAtOnce) {
  TempDir dir;
  const std::string locked = dir.File("locked.db");
  { SqliteSaleStore create(locked); }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(locked.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    SqliteSaleStore store(locked, SqliteSaleStore::Options{.BusyTimeoutMs = 10});
    ADD_FAILURE() << "opened a database another writer holds";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_THROW(SqliteSaleStore(dir.File("missing.db"), SqliteSaleStore::Options{.ReadOnly = true}),
               StoreError);
  EXPECT_THROW(SqliteSaleStore(dir.File("no/such/folder/sales.db")), StoreError);
}

}  // namespace
}  // namespace scalelink::hall
