// The collector's side of the SQLite store: opening, the schema and its migrations, storing a
// report and telling a resend.
#include "hall/sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <tuple>

#include "hall/solar_date.h"
#include "hall/sqlite_statement.h"
#include "hall/store_common.h"

namespace scalelink::hall {

namespace {

using namespace sqlite;

// The values of a sale as its record carries them, bound as ?1 to ?8, and the hall as ?20.
constexpr const char* kSameValues =
    "hall = ?20 AND scale_ip = ?1 AND sale_date = ?2 AND sale_time = ?3 AND memory = ?4 AND "
    "factor_no = ?5 "
    "AND vazni = ?6 AND price = ?7 AND weight = ?8";

// The WAL is cut back to this size once a checkpoint has emptied it, so a reader that held it
// open for a while does not leave a large file behind.
constexpr int kWalSizeLimit = 4 << 20;

constexpr int kHallParameter = 20;

void BindValues(sqlite3_stmt* stmt, const SaleValues& s, const std::string& hall) {
  BindText(stmt, kHallParameter, hall);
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
    : path_(path.empty() ? ":memory:" : path), hall_(options.Hall) {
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
      const std::int64_t version = Scalar("PRAGMA user_version");
      if (version > kSchemaVersion) {
        throw StoreError("sales database " + path_ + ": made by a newer scalelink");
      }
      if (version < kSchemaVersion) {
        throw StoreError("sales database " + path_ + ": made by an older scalelink (schema " +
                         std::to_string(version) +
                         "); `scalelink collect` brings it up to date when it starts");
      }
      return;
    }
    // WAL: readers (`scalelink sales`) never hold up the collector. synchronous=FULL: every
    // commit reaches the disk before it returns, so a sale that a scale was told to move past
    // survives a power cut, not only a crash of this process.
    {
      // The switch needs the file to itself, and SQLite answers "busy" at once, without its busy
      // wait, when another program opening the same file holds it; so it is asked again for as
      // long as the busy wait would have waited.
      Statement wal(db_, "PRAGMA journal_mode=WAL");
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(options.BusyTimeoutMs);
      int step = wal.get() ? sqlite3_step(wal.get()) : SQLITE_ERROR;
      while ((step & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
        sqlite3_reset(wal.get());
        sqlite3_sleep(10);
        step = sqlite3_step(wal.get());
      }
      if (step != SQLITE_ROW) Fail("switching to WAL");
      const std::string mode = ColumnText(wal.get(), 0);
      if (mode != "wal" && mode != "memory") Fail("switching to WAL (journal mode " + mode + ")");
    }
    Exec("PRAGMA synchronous=FULL", "setting up");
    Exec("PRAGMA foreign_keys=ON", "setting up");
    Exec(("PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit)).c_str(), "setting up");
    Migrate();
    insert_ = Prepare(
        "INSERT INTO sales (scale_ip, sale_date, sale_time, memory, factor_no, vazni, price, "
        "weight, received_at, is_repeat, delivery, position, report_size, hall, "
        "sale_date_resolved) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?20, "
        "?14)");
    findFirst_ = Prepare(std::string("SELECT delivery FROM sales WHERE ") + kSameValues +
                         " AND position = 0 AND report_size = ?9 ORDER BY delivery");
    findAt_ = Prepare(std::string("SELECT id FROM sales WHERE ") + kSameValues +
                      " AND delivery = ?9 AND position = ?10");
    countCopy_ = Prepare(
        "INSERT INTO duplicates (sale_id, copies, first_seen, last_seen) VALUES (?1, 1, ?2, ?2) "
        "ON CONFLICT (sale_id) DO UPDATE SET copies = copies + 1, last_seen = excluded.last_seen");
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

void SqliteSaleStore::Migrate() {
  // A file SQLite could open for reading only shows now, not at the first report.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    throw StoreError("sales database " + path_ +
                     ": opening for writing: read-only (the file or its folder cannot be written)");
  }
  // Taking the write lock at once shows a locked file now, not at the first report.
  Exec("BEGIN IMMEDIATE", "opening for writing");
  try {
    const std::int64_t version = Scalar("PRAGMA user_version");
    if (version > kSchemaVersion) {
      throw StoreError("sales database " + path_ + ": made by a newer scalelink (schema " +
                       std::to_string(version) + ", this one knows " +
                       std::to_string(kSchemaVersion) + ")");
    }
    for (int i = 0; i < kSchemaStepCount; ++i) {
      const SchemaStep& step = kSchemaSteps[i];
      if (step.Version <= version) continue;
      Exec(step.Sqlite, "bringing the tables up to date");
      Exec(("PRAGMA user_version=" + std::to_string(step.Version)).c_str(),
           "bringing the tables up to date");
    }
    if (version > 0 && version < 3) {
      // The file was one hall's: its rows are the hall of the collector that brings it up to
      // date, so the reports its scales resend after the upgrade are still recognised.
      Statement claim(db_, "UPDATE sales SET hall = ?1");
      if (!claim.get()) Fail("bringing the tables up to date");
      BindText(claim.get(), 1, hall_);
      if (sqlite3_step(claim.get()) != SQLITE_DONE) Fail("bringing the tables up to date");
    }
    if (version > 0 && version < 4) ResolveStoredDates();
    Exec("COMMIT", "bringing the tables up to date");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteSaleStore::ResolveStoredDates() {
  constexpr const char* kWhat = "resolving the years of stored sale dates";
  std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
  {
    Statement read(db_, "SELECT id, sale_date, received_at FROM sales");
    if (!read.get()) Fail(kWhat);
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
      rows.emplace_back(sqlite3_column_int64(read.get(), 0), ColumnText(read.get(), 1),
                        ColumnText(read.get(), 2));
    }
    if (rc != SQLITE_DONE) Fail(kWhat);
  }
  Statement write(db_, "UPDATE sales SET sale_date_resolved = ?1 WHERE id = ?2");
  if (!write.get()) Fail(kWhat);
  for (const auto& [id, date, received] : rows) {
    ResetOnExit reset{write.get()};
    BindText(write.get(), 1, ResolveSaleDate(date, received));
    sqlite3_bind_int64(write.get(), 2, id);
    if (sqlite3_step(write.get()) != SQLITE_DONE) Fail(kWhat);
  }
}

sqlite3_stmt* SqliteSaleStore::Prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    Fail("preparing statements");
  }
  statements_.push_back(stmt);
  return stmt;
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

std::vector<std::int64_t> SqliteSaleStore::FindResend(const Report& report) {
  ReportResult result;
  Judge(report, FindStored(report), result);
  return result.Resend ? result.SaleIds : std::vector<std::int64_t>{};
}

std::pair<std::int64_t, std::vector<std::int64_t>> SqliteSaleStore::FindStored(
    const Report& report) {
  if (report.Sales.empty() || !findFirst_) return {};
  const auto size = static_cast<int>(report.Sales.size());
  std::vector<std::int64_t> candidates;
  {
    ResetOnExit reset{findFirst_};
    BindValues(findFirst_, report.Sales.front(), hall_);
    sqlite3_bind_int(findFirst_, 9, size);
    int rc;
    while ((rc = sqlite3_step(findFirst_)) == SQLITE_ROW) {
      candidates.push_back(sqlite3_column_int64(findFirst_, 0));
    }
    if (rc != SQLITE_DONE) Fail("looking for a resent report");
  }
  // The first earlier report of this scale and size that holds every sale at its place.
  for (const std::int64_t delivery : candidates) {
    std::vector<std::int64_t> ids;
    for (int position = 0; position < size; ++position) {
      ResetOnExit reset{findAt_};
      BindValues(findAt_, report.Sales[static_cast<std::size_t>(position)], hall_);
      sqlite3_bind_int64(findAt_, 9, delivery);
      sqlite3_bind_int(findAt_, 10, position);
      const int rc = sqlite3_step(findAt_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail("looking for a resent report");
      ids.push_back(sqlite3_column_int64(findAt_, 0));
    }
    if (static_cast<int>(ids.size()) == size) return {delivery, std::move(ids)};
  }
  return {};
}

ReportResult SqliteSaleStore::StoreReport(const Report& report) {
  if (!insert_) throw StoreError("sales database " + path_ + ": opened for reading only");
  ReportResult result;
  if (report.Sales.empty()) return result;
  Exec("BEGIN IMMEDIATE", "storing a report");
  try {
    const ReportKind kind = Judge(report, FindStored(report), result);
    if (kind == ReportKind::Resend) {
      for (const std::int64_t id : result.SaleIds) {
        ResetOnExit reset{countCopy_};
        sqlite3_bind_int64(countCopy_, 1, id);
        BindText(countCopy_, 2, report.ReceivedAt);
        if (sqlite3_step(countCopy_) != SQLITE_DONE) Fail("counting a resent sale");
      }
    } else if (kind == ReportKind::New) {
      const auto size = static_cast<int>(report.Sales.size());
      for (int position = 0; position < size; ++position) {
        const SaleValues& sale = report.Sales[static_cast<std::size_t>(position)];
        ResetOnExit reset{insert_};
        BindValues(insert_, sale, hall_);
        BindText(insert_, 9, report.ReceivedAt);
        sqlite3_bind_int(insert_, 10, sale.ISRepeat);
        sqlite3_bind_int64(insert_, 11, report.Delivery);
        sqlite3_bind_int(insert_, 12, position);
        sqlite3_bind_int(insert_, 13, size);
        BindText(insert_, 14, ResolveSaleDate(sale.DateStr, report.ReceivedAt));
        if (sqlite3_step(insert_) != SQLITE_DONE) Fail("storing a report");
        result.SaleIds.push_back(sqlite3_last_insert_rowid(db_));
      }
    }
    Exec("COMMIT", "storing a report");
    return result;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::int64_t SqliteSaleStore::NextDelivery() {
  Statement stmt(db_, "SELECT coalesce(max(delivery), 0) + 1 FROM sales WHERE hall = ?1");
  if (!stmt.get()) Fail("reading");
  BindText(stmt.get(), 1, hall_);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) Fail("reading");
  return sqlite3_column_int64(stmt.get(), 0);
}

}  // namespace scalelink::hall
