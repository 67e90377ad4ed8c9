#include "hall/sqlite_store.h"

#include <sqlite3.h>

#include "hall/sqlite_statement.h"

namespace scalelink::hall {

namespace {

using namespace sqlite;

// Version 1: sales, duplicates.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sales (
  id          INTEGER PRIMARY KEY,
  received_at TEXT    NOT NULL,
  scale_ip    TEXT    NOT NULL,
  vazni       INTEGER NOT NULL,
  sale_date   TEXT    NOT NULL,
  sale_time   TEXT    NOT NULL,
  memory      INTEGER NOT NULL,
  factor_no   INTEGER NOT NULL,
  price       INTEGER NOT NULL,
  weight      INTEGER NOT NULL,
  is_repeat   INTEGER NOT NULL,
  delivery    INTEGER NOT NULL,
  position    INTEGER NOT NULL,
  report_size INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sales_values ON sales
  (scale_ip, sale_date, sale_time, memory, factor_no, price, weight);
CREATE INDEX IF NOT EXISTS sales_delivery ON sales (delivery, position);
CREATE INDEX IF NOT EXISTS sales_received ON sales (received_at);
CREATE TABLE IF NOT EXISTS duplicates (
  id          INTEGER PRIMARY KEY,
  sale_id     INTEGER NOT NULL REFERENCES sales (id),
  received_at TEXT    NOT NULL,
  is_repeat   INTEGER NOT NULL,
  delivery    INTEGER NOT NULL,
  position    INTEGER NOT NULL
);
PRAGMA user_version = 1;
)sql";

// The values of a sale as its record carries them, bound as ?1 to ?8.
constexpr const char* kSameValues =
    "scale_ip = ?1 AND sale_date = ?2 AND sale_time = ?3 AND memory = ?4 AND factor_no = ?5 "
    "AND vazni = ?6 AND price = ?7 AND weight = ?8";

void BindValues(sqlite3_stmt* stmt, const SaleValues& s) {
  BindText(stmt, 1, s.IP);
  BindText(stmt, 2, s.DateStr);
  BindText(stmt, 3, s.TimeStr);
  sqlite3_bind_int(stmt, 4, s.Memory);
  sqlite3_bind_int(stmt, 5, s.FactorNo);
  sqlite3_bind_int(stmt, 6, s.Vazni);
  sqlite3_bind_double(stmt, 7, s.Price);
  sqlite3_bind_double(stmt, 8, s.Weight);
}

}  // namespace

SqliteSaleStore::SqliteSaleStore(const std::string& path, Options options)
    : path_(path.empty() ? ":memory:" : path) {
  // A reader opens an existing file for writing where it may, so that the last one to close
  // folds the write-ahead log back into the database; query_only keeps it from writing.
  const int flags = SQLITE_OPEN_READWRITE | (options.ReadOnly ? 0 : SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("sales database " + path_ + ": " + why);
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, options.BusyTimeoutMs);
    if (options.ReadOnly) {
      Exec("PRAGMA query_only=ON", "opening for reading");
      // Reading a file that is not a database fails here rather than in the first query.
      Scalar("SELECT count(*) FROM sqlite_schema");
      return;
    }
    // WAL: readers (`scalelink sales`) never hold up the collector. synchronous=FULL: every
    // commit reaches the disk before it returns, so a sale that a scale was told to move past
    // survives a power cut, not only a crash of this process.
    {
      Statement wal(db_, "PRAGMA journal_mode=WAL");
      if (!wal.get() || sqlite3_step(wal.get()) != SQLITE_ROW) Fail("switching to WAL");
      const std::string mode = ColumnText(wal.get(), 0);
      if (mode != "wal" && mode != "memory") Fail("switching to WAL (journal mode " + mode + ")");
    }
    Exec("PRAGMA synchronous=FULL", "setting up");
    Exec("PRAGMA foreign_keys=ON", "setting up");
    // Taking the write lock at once shows a read-only or locked file now, not at the first sale.
    Exec("BEGIN IMMEDIATE", "opening for writing");
    try {
      Exec(kSchema, "creating the tables");
      Exec("COMMIT", "creating the tables");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    const auto prepare = [this](const std::string& sql) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        Fail("preparing statements");
      }
      statements_.push_back(stmt);
      return stmt;
    };
    insert_ = prepare(
        "INSERT INTO sales (scale_ip, sale_date, sale_time, memory, factor_no, vazni, price, "
        "weight, received_at, is_repeat, delivery, position, report_size) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    findFirst_ = prepare(std::string("SELECT delivery FROM sales WHERE ") + kSameValues +
                         " AND position = 0 AND report_size = ?9 ORDER BY delivery");
    findAt_ = prepare(std::string("SELECT id FROM sales WHERE ") + kSameValues +
                      " AND delivery = ?9 AND position = ?10");
    insertDuplicate_ = prepare(
        "INSERT INTO duplicates (sale_id, received_at, is_repeat, delivery, position) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    deleteDuplicate_ = prepare("DELETE FROM duplicates WHERE id = ?1");
  } catch (...) {
    for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
    throw;
  }
}

SqliteSaleStore::~SqliteSaleStore() {
  for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);  // the last connection folds the WAL back into the database
}

void SqliteSaleStore::Fail(const std::string& what) {
  const int code = sqlite3_errcode(db_);
  std::string message = "sales database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_);
  if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
    message += " (another program is writing to it)";
  } else if ((code & 0xff) == SQLITE_READONLY) {
    message += " (the file or its folder cannot be written)";
  }
  throw StoreError(message);
}

void SqliteSaleStore::Exec(const char* sql, const char* what) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what);
}

std::int64_t SqliteSaleStore::Scalar(const char* sql) {
  Statement stmt(db_, sql);
  if (!stmt.get() || sqlite3_step(stmt.get()) != SQLITE_ROW) Fail("reading");
  return sqlite3_column_int64(stmt.get(), 0);
}

StoreResult SqliteSaleStore::Insert(const SaleValues& sale, const Arrival& arrival) {
  if (!insert_) throw StoreError("sales database " + path_ + ": opened for reading only");
  const ReportMatch before = match_;
  Exec("BEGIN IMMEDIATE", "storing a sale");
  try {
    StoreResult result;
    Match(sale, arrival, result);
    if (result.Duplicate) {
      ResetOnExit reset{insertDuplicate_};
      sqlite3_bind_int64(insertDuplicate_, 1, result.SaleId);
      BindText(insertDuplicate_, 2, arrival.ReceivedAt);
      sqlite3_bind_int(insertDuplicate_, 3, sale.ISRepeat);
      sqlite3_bind_int64(insertDuplicate_, 4, arrival.Delivery);
      sqlite3_bind_int(insertDuplicate_, 5, arrival.Position);
      if (sqlite3_step(insertDuplicate_) != SQLITE_DONE) Fail("counting a resent sale");
      match_.Provisional.push_back({StoredSale{0, arrival, sale}, sqlite3_last_insert_rowid(db_)});
    } else {
      // The report differs from every earlier one: what was taken for a resend is stored.
      for (auto& [stored, duplicateRow] : match_.Provisional) {
        ResetOnExit reset{deleteDuplicate_};
        sqlite3_bind_int64(deleteDuplicate_, 1, duplicateRow);
        if (sqlite3_step(deleteDuplicate_) != SQLITE_DONE) Fail("storing a sale");
        stored.Id = InsertSale(stored.Sale, stored.Arrived);
        result.Promoted.push_back(stored);
      }
      match_.Provisional.clear();
      result.SaleId = InsertSale(sale, arrival);
    }
    Exec("COMMIT", "storing a sale");
    return result;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    match_ = before;
    throw;
  }
}

void SqliteSaleStore::Match(const SaleValues& sale, const Arrival& arrival, StoreResult& result) {
  if (arrival.Position == 0 || match_.Delivery != arrival.Delivery || match_.IP != sale.IP) {
    match_ = ReportMatch{arrival.Delivery, sale.IP, {}, {}};
    if (arrival.Position != 0) return;  // the start of this report was not seen: no match
    ResetOnExit reset{findFirst_};
    BindValues(findFirst_, sale);
    sqlite3_bind_int(findFirst_, 9, arrival.ReportSize);
    int rc;
    while ((rc = sqlite3_step(findFirst_)) == SQLITE_ROW) {
      match_.Candidates.push_back(sqlite3_column_int64(findFirst_, 0));
    }
    if (rc != SQLITE_DONE) Fail("looking for a resent report");
  }
  // Keep the earlier reports that hold this very sale at this very place.
  std::vector<std::int64_t> still;
  for (const std::int64_t delivery : match_.Candidates) {
    ResetOnExit reset{findAt_};
    BindValues(findAt_, sale);
    sqlite3_bind_int64(findAt_, 9, delivery);
    sqlite3_bind_int(findAt_, 10, arrival.Position);
    const int rc = sqlite3_step(findAt_);
    if (rc == SQLITE_ROW) {
      if (still.empty()) result.SaleId = sqlite3_column_int64(findAt_, 0);
      still.push_back(delivery);
    } else if (rc != SQLITE_DONE) {
      Fail("looking for a resent report");
    }
  }
  match_.Candidates = std::move(still);
  result.Duplicate = !match_.Candidates.empty();
}

std::int64_t SqliteSaleStore::InsertSale(const SaleValues& sale, const Arrival& arrival) {
  ResetOnExit reset{insert_};
  BindValues(insert_, sale);
  BindText(insert_, 9, arrival.ReceivedAt);
  sqlite3_bind_int(insert_, 10, sale.ISRepeat);
  sqlite3_bind_int64(insert_, 11, arrival.Delivery);
  sqlite3_bind_int(insert_, 12, arrival.Position);
  sqlite3_bind_int(insert_, 13, arrival.ReportSize);
  if (sqlite3_step(insert_) != SQLITE_DONE) Fail("storing a sale");
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t SqliteSaleStore::NextDelivery() {
  return Scalar(
             "SELECT max(coalesce((SELECT max(delivery) FROM sales), 0), "
             "coalesce((SELECT max(delivery) FROM duplicates), 0))") +
         1;
}

}  // namespace scalelink::hall
