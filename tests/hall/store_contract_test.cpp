// The sale store's contract, the same on every engine: what a report stores, which report is a
// resend, halls kept apart, totals and filters. PostgreSQL runs on a server the test program
// starts (skipped where none is installed).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "hall/pg_server.h"
#include "hall/pg_store.h"
#include "hall/sale_cases.h"
#include "hall/sale_store.h"
#include "hall/temp_dir.h"

namespace scalelink::hall {
namespace {

using testing::PgServer;
using testing::TempDir;

enum class Engine { Sqlite, Postgres };

class StoreContract : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::Postgres && PgServer::BinDir().empty()) {
      GTEST_SKIP() << PgServer::kMissing;
    }
    NewDatabase();
  }
  // A store of the test's database, writing for the hall.
  std::unique_ptr<SaleStore> Open(const std::string& hall = "A", bool readOnly = false) {
    return OpenSaleStore(db_, StoreOptions{.ReadOnly = readOnly, .Hall = hall});
  }
  // A store of a new, empty database.
  std::unique_ptr<SaleStore> Fresh(const std::string& hall = "A") {
    NewDatabase();
    return Open(hall);
  }
  void NewDatabase() {
    db_ = GetParam() == Engine::Postgres ? PgServer::Shared().NewDatabase()
                                         : dir_.File("sales" + std::to_string(++files_) + ".db");
  }

  TempDir dir_;
  int files_ = 0;
  std::string db_;
};

// Stores the sales as one report; true when it was taken for a resend.
bool Deliver(SaleStore& store, const std::vector<SaleValues>& report, std::int64_t delivery) {
  return store.StoreReport(Of(report, delivery)).Resend;
}

TEST_P(StoreContract, AStoredReportReadsBackWithAllItsValues) {
  auto store = Open();
  const SaleValues sale{0, "1386/01/01", "23:59", 1023, 2047, 131071, 0, "10.0.0.7", 255};
  std::vector<SaleValues> report = {Sale(1, "10.0.0.7"), Sale(2, "10.0.0.7"), Sale(3, "10.0.0.7"),
                                    sale, Sale(5, "10.0.0.7")};
  const ReportResult result = store->StoreReport(Of(report, 7, "2024-03-20T10:00:00.123Z"));
  EXPECT_FALSE(result.Resend);
  ASSERT_EQ(result.SaleIds.size(), 5u);
  const auto rows = store->Sales();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].Id, result.SaleIds[3]);
  EXPECT_EQ(rows[3].Sale, sale);
  EXPECT_EQ(rows[3].Arrived.ReceivedAt, "2024-03-20T10:00:00.123Z");
  EXPECT_EQ(rows[3].Arrived.Delivery, 7);
  EXPECT_EQ(rows[3].Arrived.Position, 3);
  EXPECT_EQ(rows[3].Arrived.ReportSize, 5);
  EXPECT_EQ(store->NextDelivery(), 8);
}

// A report is a resend when it repeats an earlier report of the same scale sale for sale; the
// repeat byte and the time it came do not matter. Anything else is stored whole.
TEST_P(StoreContract, AReportIsAResendWhenItRepeatsAnEarlierOneSaleForSale) {
  const SaleValues a = Sale(1), b = Sale(2), c = Sale(3), d = Sale(4);
  SaleValues a2 = a;
  a2.Weight = 1001;
  SaleValues a3 = a;
  a3.ISRepeat = 1;
  struct Case {
    const char* what;
    std::vector<SaleValues> second;
    bool resend;
  };
  const std::vector<SaleValues> first = {a, b, a, c};  // a twice: two sales
  const Case cases[] = {
      {"the same report", {a, b, a, c}, true},
      {"the same with the repeat byte set", {a3, b, a, c}, true},
      {"the same sales in another order", {b, a, a, c}, false},
      {"a shorter report", {a, b, a}, false},
      {"a longer report", {a, b, a, c, d}, false},
      {"differs in its last sale", {a, b, a, d}, false},
      {"differs in a weight", {a, b, a2, c}, false},
      {"from another scale",
       {Sale(1, "127.0.0.3"), Sale(2, "127.0.0.3"), Sale(1, "127.0.0.3"), Sale(3, "127.0.0.3")},
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto store = Fresh();
    ASSERT_FALSE(Deliver(*store, first, 1));
    const ReportResult result = store->StoreReport(Of(test.second, 2));
    EXPECT_EQ(result.Resend, test.resend);
    EXPECT_EQ(result.SaleIds.size(), test.second.size());
    EXPECT_EQ(store->SaleCount(), test.resend ? 4 : 4 + static_cast<int>(test.second.size()));
    EXPECT_EQ(store->DuplicateCount(), test.resend ? 4 : 0);
    if (test.resend) {
      std::vector<std::int64_t> firstIds;
      for (const StoredSale& row : store->Sales()) firstIds.push_back(row.Id);
      EXPECT_EQ(result.SaleIds, firstIds) << "a resend points at the sales stored first";
      EXPECT_EQ(store->FindResend(Of(test.second, 3)), firstIds);
    } else {
      EXPECT_TRUE(store->FindResend(Of({a, b, a, d, c}, 3)).empty());
    }
  }
}

// The same single sale in two reports of its own cannot be told from a resend: the second is
// counted, not stored.
TEST_P(StoreContract, AOneSaleReportLikeAnEarlierOneIsTakenForAResend) {
  auto store = Open();
  Deliver(*store, {Sale(5)}, 1);
  EXPECT_TRUE(Deliver(*store, {Sale(5)}, 2));
  EXPECT_EQ(store->SaleCount(), 1);
  EXPECT_EQ(store->DuplicateCount(), 1);
}

TEST_P(StoreContract, SalesSurviveClosingAndReopening) {
  Deliver(*Open(), {Sale(1), Sale(2)}, 1);
  auto store = Open();
  EXPECT_EQ(store->SaleCount(), 2);
  EXPECT_EQ(store->NextDelivery(), 2);
  auto reader = Open("", true);
  EXPECT_EQ(reader->SaleCount(), 2);
  EXPECT_THROW(reader->StoreReport(Of({Sale(3)})), StoreError);
}

class StoreQueries : public StoreContract {
 protected:
  void SetUp() override {
    StoreContract::SetUp();
    if (IsSkipped()) return;
    store = Open();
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
    ASSERT_FALSE(store->StoreReport(Of({s}, s.FactorNo, received)).Resend);
  }
  std::vector<int> Invoices(const SaleFilter& filter) {
    std::vector<int> invoices;
    for (const StoredSale& row : store->Sales(filter)) invoices.push_back(row.Sale.FactorNo);
    return invoices;
  }
  std::unique_ptr<SaleStore> store;
  std::map<int, SaleValues> resent;
};

// Sales by count carry their items where others carry a weight: the totals keep the two apart.
// A record's wrapped year is stored resolved beside the record's text, and filtered by.
TEST_P(StoreContract, CountsApartFromWeightsAndWrappedYearsResolved) {
  auto store = Open();
  const char* today = "2026-12-13T08:00:00.000Z";  // 1405/09/22
  SaleValues byWeight = Sale(1, "127.0.0.2"), byCount = Sale(2, "127.0.0.2");
  byWeight.DateStr = "1389/09/20";
  byWeight.Weight = 1250;
  byCount.Vazni = 0;
  byCount.DateStr = "1389/09/22";
  byCount.Weight = 3;
  ASSERT_FALSE(store->StoreReport(Of({byWeight, byCount}, 1, today)).Resend);
  const auto totals = store->Totals();
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0].WeightSum, 1250);
  EXPECT_EQ(totals[0].CountSum, 3);
  const auto rows = store->Sales();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].SaleDate, "1405/09/20");
  EXPECT_EQ(rows[0].Sale.DateStr, "1389/09/20");
  EXPECT_EQ(rows[1].SaleDate, "1405/09/22");
  SaleFilter from;
  from.SaleDateFrom = "1405/09/21";
  const auto later = store->Sales(from);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].Sale.FactorNo, 2);
  // The record's text still tells a resend.
  EXPECT_TRUE(store->StoreReport(Of({byWeight, byCount}, 2, today)).Resend);
}

TEST_P(StoreQueries, TotalsPerScaleInAddressOrder) {
  // Invoice 2 resent twice: counted, not added.
  ASSERT_TRUE(store->StoreReport(Of({resent[2]}, 5, "2024-03-25T00:00:00.000Z")).Resend);
  ASSERT_TRUE(store->StoreReport(Of({resent[2]}, 6, "2024-03-26T00:00:00.000Z")).Resend);
  const auto totals = store->Totals();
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

TEST_P(StoreQueries, FiltersBySaleDateArrivalDayAndScale) {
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
    for (const ScaleTotals& t : store->Totals(filter)) total += t.Count;
    EXPECT_EQ(total, static_cast<std::int64_t>(c.invoices.size()));
  }
}

// Two halls in one database, with scales of the same IP: each hall's reports are its own (the
// same report in the other hall is no resend), numbered on their own, totalled and listed apart.
TEST_P(StoreContract, HallsKeepTheirSalesApartEvenWithTheSameScaleAddresses) {
  auto north = Open("north");
  auto south = Open("south");
  const std::vector<SaleValues> report = {Sale(1), Sale(2)};
  EXPECT_FALSE(Deliver(*north, report, 1));
  EXPECT_FALSE(Deliver(*south, report, 1)) << "taken for a resend of another hall's report";
  EXPECT_FALSE(Deliver(*north, {Sale(3)}, 2));
  EXPECT_TRUE(Deliver(*south, report, 2));
  EXPECT_TRUE(north->FindResend(Of({Sale(3)}, 9)).size() == 1);
  EXPECT_TRUE(south->FindResend(Of({Sale(3)}, 9)).empty());
  EXPECT_EQ(north->NextDelivery(), 3);
  EXPECT_EQ(south->NextDelivery(), 2);  // the resend stored nothing
  EXPECT_EQ(north->SaleCount(), 5);
  EXPECT_EQ(north->DuplicateCount(), 2);

  const auto totals = north->Totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].Hall, "north");
  EXPECT_EQ(totals[0].IP, "127.0.0.2");
  EXPECT_EQ(totals[0].Count, 3);
  EXPECT_EQ(totals[0].Duplicates, 0);
  EXPECT_EQ(totals[1].Hall, "south");
  EXPECT_EQ(totals[1].IP, "127.0.0.2");
  EXPECT_EQ(totals[1].Count, 2);
  EXPECT_EQ(totals[1].Duplicates, 2);

  SaleFilter southOnly;
  southOnly.Hall = "south";
  const auto rows = north->Sales(southOnly);
  ASSERT_EQ(rows.size(), 2u);
  for (const StoredSale& row : rows) EXPECT_EQ(row.Hall, "south");
  EXPECT_EQ(north->Totals(southOnly).size(), 1u);
}

// A report offered again after a commit that went through unanswered (the connection lost at
// COMMIT) is its own earlier copy: answered with its rows, neither stored again nor counted.
TEST_P(StoreContract, AReportOfferedAgainAfterItsCommitIsNotCountedTwice) {
  auto store = Open();
  const Report report = Of({Sale(1), Sale(2), Sale(3)}, 5);
  const ReportResult first = store->StoreReport(report);
  const ReportResult again = store->StoreReport(report);
  EXPECT_FALSE(again.Resend);
  EXPECT_EQ(again.SaleIds, first.SaleIds);
  EXPECT_EQ(store->SaleCount(), 3);
  EXPECT_EQ(store->DuplicateCount(), 0);
  EXPECT_TRUE(store->FindResend(report).empty());
  EXPECT_EQ(store->FindResend(Of(report.Sales, 6)), first.SaleIds);
}

// Collectors of two halls starting on one new database at the same moment: the tables are
// created once and both can write.
TEST_P(StoreContract, TwoCollectorsStartingAtOnceBothGetTheTables) {
  std::unique_ptr<SaleStore> stores[2];
  std::string errors[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      try {
        stores[i] = Open(i == 0 ? "north" : "south");
      } catch (const StoreError& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(stores[i]) << errors[i];
    EXPECT_FALSE(Deliver(*stores[i], {Sale(1)}, 1));
  }
  EXPECT_EQ(stores[0]->SaleCount(), 2);
}

// A server that cannot be reached, or a database of a newer schema, is reported when the store
// opens, naming the database without its password.
TEST(PostgresStoreTest, WhatCannotBeUsedIsReportedAtOpenWithoutThePassword) {
  TempDir nowhere;
  try {
    PgSaleStore store("postgresql://clerk:secret@/sales?host=" + nowhere.File("") + "&port=5432",
                      {});
    ADD_FAILURE() << "opened a database on no server";
  } catch (const StoreError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("postgresql://clerk:***@/sales"), std::string::npos) << what;
    EXPECT_EQ(what.find("secret"), std::string::npos) << what;
  }
  if (PgServer::BinDir().empty()) GTEST_SKIP() << PgServer::kMissing;
  const std::string db = PgServer::Shared().NewDatabase();
  { PgSaleStore create(db, {}); }
  const std::size_t start = db.find("@/") + 2;
  const std::string name = db.substr(start, db.find('?') - start);
  PgServer::Shared().Sql(name, "UPDATE schema_version SET version = version + 1");
  for (const bool readOnly : {false, true}) {
    try {
      PgSaleStore store(db, {.ReadOnly = readOnly});
      ADD_FAILURE() << "opened a newer database, read-only " << readOnly;
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
  }
}

// The price list: an import replaces the hall's whole list (other halls' untouched), absent
// GPrice/GWeight stay absent, and the sync records are kept per scale and memory.
TEST_P(StoreContract, APriceListIsReplacedWholeAndItsSyncRecordsKeptPerScale) {
  auto a = Open("A");
  auto b = Open("B");
  Product first{7, "12", 2500, 1, std::nullopt, std::nullopt, {"127.0.0.2", "127.0.0.3"}};
  Product second{7, "34", 99999, 0, 4294967295, 0, {"127.0.0.4"}};
  Product third{0, "5", 0, 0, std::nullopt, std::nullopt, {}};
  a->ReplaceCatalogue({first, second, third});
  b->ReplaceCatalogue({third});
  EXPECT_EQ(a->Catalogue(), (std::vector<Product>{third, first, second}));
  a->ReplaceCatalogue({second});
  EXPECT_EQ(a->Catalogue(), std::vector<Product>{second});
  EXPECT_EQ(b->Catalogue(), std::vector<Product>{third});

  a->MarkSynced({{"127.0.0.4", second, "2024-03-20T10:00:00.000Z"}});
  a->MarkSynced({{"127.0.0.4", third, "2024-03-20T10:00:01.000Z"}});
  Product changed = third;
  changed.Price = 300;
  a->MarkSynced({{"127.0.0.4", changed, "2024-03-20T10:00:02.000Z"}});
  a->ForgetSynced("127.0.0.4", 7);
  const auto synced = a->Synced();
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].IP, "127.0.0.4");
  EXPECT_TRUE(synced[0].Written.SameRecord(changed));
  EXPECT_EQ(synced[0].VerifiedAt, "2024-03-20T10:00:02.000Z");
  EXPECT_TRUE(b->Synced().empty());

  a->RecordScaleSync({"127.0.0.4", "memory 3: refused", 5, "2024-03-20T10:00:03.000Z"});
  a->RecordScaleSync({"127.0.0.4", "", 6, "2024-03-20T10:00:04.000Z"});
  const auto records = a->ScaleSync();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].LastError, "");
  EXPECT_EQ(records[0].Written, 6);
  // Sales show the name the hall's list has for their scale and memory.
  SaleValues here = Sale(1, "127.0.0.4"), there = Sale(2, "127.0.0.2");
  here.Memory = there.Memory = 7;
  a->StoreReport(Of({here, there}));
  b->StoreReport(Of({here}));
  const auto rows = a->Sales();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Product, "34");
  EXPECT_EQ(rows[1].Product, "");  // memory 7 is for 127.0.0.4 only
  EXPECT_EQ(rows[2].Product, "");  // hall B's list has no memory 7
  // A reader sees the list; it cannot replace it.
  auto reader = Open("A", true);
  EXPECT_EQ(reader->Catalogue(), std::vector<Product>{second});
  EXPECT_THROW(reader->ReplaceCatalogue({}), StoreError);
  EXPECT_EQ(a->Catalogue(), std::vector<Product>{second});
}

// Shop texts: per scale beside the hall's; the hall's set anew drops every scale's own. What was
// written is kept per scale, per hall.
TEST_P(StoreContract, ShopTextsPerScaleAndForTheHall) {
  auto a = Open("A");
  auto b = Open("B");
  const auto lines = [](const std::vector<ShopTexts>& list) {
    std::vector<std::string> out;
    for (const ShopTexts& t : list) out.push_back(t.IP + "|" + t.Line1 + "|" + t.Line2);
    return out;
  };
  a->SetShopTexts({}, {"", "hall", "bye"});
  a->SetShopTexts({"127.0.0.3", "127.0.0.2"}, {"", "own", ""});
  a->SetShopTexts({"127.0.0.3"}, {"", "own 3", "x"});
  b->SetShopTexts({}, {"", "other hall", ""});
  EXPECT_EQ(lines(a->ShopTextList(false)),
            (std::vector<std::string>{"|hall|bye", "127.0.0.2|own|", "127.0.0.3|own 3|x"}));
  a->SetShopTexts({}, {"", "all", "alike"});
  EXPECT_EQ(lines(a->ShopTextList(false)), std::vector<std::string>{"|all|alike"});
  EXPECT_EQ(lines(b->ShopTextList(false)), std::vector<std::string>{"|other hall|"});

  a->MarkShopTextsSynced({"127.0.0.2", "own", ""});
  a->MarkShopTextsSynced({"127.0.0.2", "all", "alike"});
  EXPECT_EQ(lines(a->ShopTextList(true)), std::vector<std::string>{"127.0.0.2|all|alike"});
  EXPECT_TRUE(b->ShopTextList(true).empty());
  EXPECT_THROW(Open("A", true)->SetShopTexts({}, {"", "no", ""}), StoreError);
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreContract,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres), [](const auto& info) {
                           return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
                         });
INSTANTIATE_TEST_SUITE_P(Engines, StoreQueries, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) {
                           return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace scalelink::hall
