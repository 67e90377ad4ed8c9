// The SQLite store: its file, its log, migration from older files and failures.
#include "hall/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "hall/sale_cases.h"
#include "hall/temp_dir.h"

namespace scalelink::hall {
namespace {

using testing::TempDir;

// Stores the sales as one report; true when it was taken for a resend.
bool Deliver(SqliteSaleStore& store, const std::vector<SaleValues>& report, std::int64_t delivery) {
  return store.StoreReport(Of(report, delivery)).Resend;
}

// Runs a statement on a connection of its own to the file; false when SQLite refuses it.
bool ExecOn(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::int64_t FileSize(const std::string& path) {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : static_cast<std::int64_t>(size);
}

TEST(SaleStoreTest, ARefusedReportLeavesNothingBehind) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  SqliteSaleStore store(db, SqliteSaleStore::Options{.BusyTimeoutMs = 10});
  Deliver(store, {Sale(1)}, 1);
  const std::vector<SaleValues> report = {Sale(2), Sale(3), Sale(4)};
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_TRUE(ExecOn(other, "BEGIN IMMEDIATE"));
  EXPECT_THROW(store.StoreReport(Of(report, 2)), StoreError);
  EXPECT_EQ(store.SaleCount(), 1);
  ExecOn(other, "ROLLBACK");
  sqlite3_close(other);
  EXPECT_FALSE(Deliver(store, report, 2));
  EXPECT_TRUE(Deliver(store, report, 3));
  EXPECT_EQ(store.SaleCount(), 4);
  EXPECT_EQ(store.DuplicateCount(), 3);
}

TEST(SaleStoreTest, AnOlderDatabaseIsMigratedWithItsData) {
  TempDir dir;
  const std::string db = dir.File("old.db");
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &old), SQLITE_OK);
  ASSERT_TRUE(ExecOn(old, R"sql(
CREATE TABLE sales (id INTEGER PRIMARY KEY, received_at TEXT NOT NULL, scale_ip TEXT NOT NULL,
  vazni INTEGER NOT NULL, sale_date TEXT NOT NULL, sale_time TEXT NOT NULL,
  memory INTEGER NOT NULL, factor_no INTEGER NOT NULL, price INTEGER NOT NULL,
  weight INTEGER NOT NULL, is_repeat INTEGER NOT NULL, delivery INTEGER NOT NULL,
  position INTEGER NOT NULL, report_size INTEGER NOT NULL);
CREATE TABLE duplicates (id INTEGER PRIMARY KEY, sale_id INTEGER NOT NULL REFERENCES sales (id),
  received_at TEXT NOT NULL, is_repeat INTEGER NOT NULL, delivery INTEGER NOT NULL,
  position INTEGER NOT NULL);
INSERT INTO sales VALUES
  (1, '2024-03-20T10:00:00.000Z', '127.0.0.2', 1, '1401/09/21', '09:30', 298, 1, 100, 10, 0, 1, 0, 2),
  (2, '2024-03-20T10:00:00.000Z', '127.0.0.2', 1, '1401/09/21', '09:30', 298, 2, 200, 20, 0, 1, 1, 2);
INSERT INTO duplicates (sale_id, received_at, is_repeat, delivery, position) VALUES
  (1, '2024-03-21T08:00:00.000Z', 1, 2, 0), (2, '2024-03-21T08:00:00.000Z', 1, 2, 1),
  (1, '2024-03-22T08:00:00.000Z', 1, 3, 0), (2, '2024-03-22T08:00:00.000Z', 1, 3, 1),
  (1, '2024-03-23T08:00:00.000Z', 1, 4, 0);
PRAGMA user_version = 1;
)sql"));
  sqlite3_close(old);

  EXPECT_THROW(SqliteSaleStore(db, {.ReadOnly = true}), StoreError) << "read an older schema";
  {
    SqliteSaleStore store(db, {.Hall = "north"});
    EXPECT_EQ(store.SaleCount(), 2);
    EXPECT_EQ(store.DuplicateCount(), 5);
    for (const StoredSale& row : store.Sales()) {
      EXPECT_EQ(row.Hall, "north");
      EXPECT_EQ(row.SaleDate, "1401/09/21") << "the rows stored before get their resolved date";
    }
    EXPECT_EQ(store.NextDelivery(), 2);
    const auto totals = store.Totals();
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].Duplicates, 5);
    EXPECT_EQ(totals[0].PriceSum, 300);
    // The old report resent once more is still recognised, and counted in place.
    const SaleValues one{1, "1401/09/21", "09:30", 298, 1, 100, 10, "127.0.0.2", 1};
    const SaleValues two{1, "1401/09/21", "09:30", 298, 2, 200, 20, "127.0.0.2", 1};
    EXPECT_TRUE(store.StoreReport(Of({one, two}, 9, "2024-03-24T08:00:00.000Z")).Resend);
  }
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &check), SQLITE_OK);
  std::vector<std::string> rows;
  sqlite3_exec(
      check, "SELECT sale_id, copies, first_seen, last_seen FROM duplicates ORDER BY sale_id",
      [](void* out, int n, char** values, char**) {
        std::string row;
        for (int i = 0; i < n; ++i) row += std::string(i ? " " : "") + values[i];
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
      },
      &rows, nullptr);
  sqlite3_stmt* version = nullptr;
  sqlite3_prepare_v2(check, "PRAGMA user_version", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0), kSchemaVersion);
  sqlite3_finalize(version);
  sqlite3_close(check);
  EXPECT_EQ(rows,
            (std::vector<std::string>{"1 4 2024-03-21T08:00:00.000Z 2024-03-24T08:00:00.000Z",
                                      "2 3 2024-03-21T08:00:00.000Z 2024-03-24T08:00:00.000Z"}));
}

// A file from a later schema is refused rather than written in a shape this program does not know.
TEST(SaleStoreTest, ADatabaseOfANewerSchemaIsRefused) {
  TempDir dir;
  const std::string db = dir.File("newer.db");
  { SqliteSaleStore create(db); }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_TRUE(
      ExecOn(other, ("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)).c_str()));
  sqlite3_close(other);
  for (const bool readOnly : {false, true}) {
    try {
      SqliteSaleStore store(db, SqliteSaleStore::Options{.ReadOnly = readOnly});
      ADD_FAILURE() << "opened a newer database, read-only " << readOnly;
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
  }
}

// A reader that holds a transaction keeps the write-ahead log from being reused, so it grows
// while the collector writes; once the reader has ended, the log is cut back to its limit.
TEST(SaleStoreTest, TheLogShrinksBackOnceAReaderThatHeldItEnds) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  const std::string wal = db + "-wal";
  SqliteSaleStore store(db);
  int reports = 0;
  const auto writeReport = [&] {
    ++reports;
    std::vector<SaleValues> report;
    for (int k = 0; k < 10; ++k) report.push_back(Sale(static_cast<std::int16_t>(k)));
    report.front().Price = reports;  // every report its own
    store.StoreReport(Of(report, reports));
  };
  writeReport();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &reader), SQLITE_OK);
  ASSERT_TRUE(ExecOn(reader, "BEGIN"));
  ASSERT_TRUE(ExecOn(reader, "SELECT count(*) FROM sales"));  // the snapshot is taken here
  constexpr std::int64_t kLimit = 4 << 20;
  for (int i = 0; i < 5000 && FileSize(wal) <= 2 * kLimit; ++i) writeReport();
  const std::int64_t held = FileSize(wal);
  ASSERT_GT(held, 2 * kLimit) << "the held reader did not make the log grow";
  ASSERT_TRUE(ExecOn(reader, "COMMIT"));
  sqlite3_close(reader);
  // Writing goes on: a checkpoint completes and the log starts over, at its limit.
  const int before = reports;
  for (int i = 0; i < 5000 && FileSize(wal) > kLimit; ++i) writeReport();
  EXPECT_LE(FileSize(wal), kLimit);
  std::fprintf(stderr, "log %lld bytes while the reader held it, %lld bytes %d reports later\n",
               static_cast<long long>(held), static_cast<long long>(FileSize(wal)),
               reports - before);
}

// Listing sales holds no read transaction while the caller takes the rows, however slow it is.
TEST(SaleStoreTest, ListingSalesHoldsNoReadOpenWhileTheCallerWorks) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  SqliteSaleStore store(db);
  for (std::int16_t n = 0; n < 30; ++n) Deliver(store, {Sale(n), Sale(n)}, n + 1);
  SqliteSaleStore reader(db, SqliteSaleStore::Options{.ReadOnly = true});
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_TRUE(ExecOn(writer, "SELECT count(*) FROM sales"));  // it learns the file is in WAL mode
  int rows = 0;
  reader.ForEachSale({}, [&](const StoredSale&) {
    if (rows++ != 0) return;
    // A full checkpoint is refused while any reader holds a snapshot.
    int log = -1, done = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done),
              SQLITE_OK)
        << sqlite3_errmsg(writer);
  });
  sqlite3_close(writer);
  EXPECT_EQ(rows, 60);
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
