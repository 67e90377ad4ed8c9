/*
 * Keeps the sales that scales report in an SQLite database and tells a report a scale sends again
 * apart from new sales. A writer opens the file in WAL mode with full sync, creates both tables in
 * one transaction and prepares the statements Insert reuses. A reader turns on query_only and
 * prepares nothing, so Insert refuses it. Each Insert is one immediate transaction: Match compares
 * the sale, position by position, with earlier reports of the same size from the same scale, and
 * match_ carries that comparison from call to call within a delivery. Sales seen before go to
 * duplicates provisionally and become sales again once their report turns out to differ.
 */
#include "cli/sale_store.h"

#include <arpa/inet.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <regex>

namespace scalelink::cli {

namespace {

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

// A prepared statement that is finalized when it goes.
class Statement {
 public:
  // A failed prepare leaves get() null. Each caller checks for that and calls Fail, which reads
  // the connection's error message.
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // Finalizing a null statement is a harmless no-op in SQLite, so a failed prepare needs no
  // special case.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Puts a reused statement back to its start however the call that used it ends.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  // Clearing the bindings as well keeps a value from one call out of the next, even when Fail
  // threw between binding and stepping.
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string may be a temporary. The size
// is passed, so the text need not end in a null.
void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The order matches ?1 to ?8 in kSameValues and the first eight columns of the insert, so
// findFirst_, findAt_ and insert_ all take the values the same way.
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

// A NULL column gives a null pointer, which is read here as an empty string.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The WHERE clause of a filter over `sales s`, with its values in binding order.
std::string Where(const SaleFilter& filter, std::vector<std::string>& values) {
  // The placeholders are plain ?, numbered by their place, so values must be bound in the order
  // they are pushed. A SaleDateFrom and a ScaleIP give " WHERE s.sale_date >= ? AND s.scale_ip =
  // ?" with values {date, ip}. With no filter the clause is empty.
  std::vector<std::string> terms;
  if (filter.SaleDateFrom) {
    terms.push_back("s.sale_date >= ?");
    values.push_back(*filter.SaleDateFrom);
  }
  if (filter.ReceivedFrom) {
    terms.push_back("s.received_at >= ?");
    values.push_back(*filter.ReceivedFrom);
  }
  if (filter.ScaleIP) {
    terms.push_back("s.scale_ip = ?");
    values.push_back(*filter.ScaleIP);
  }
  std::string where;
  for (const std::string& term : terms) where += (where.empty() ? " WHERE " : " AND ") + term;
  return where;
}

// IPv4 text orders by its number; anything else after it, by text.
bool IpLess(const std::string& a, const std::string& b) {
  in_addr x{}, y{};
  const bool ax = inet_pton(AF_INET, a.c_str(), &x) == 1;
  const bool by = inet_pton(AF_INET, b.c_str(), &y) == 1;
  if (ax && by) return ntohl(x.s_addr) < ntohl(y.s_addr);
  if (ax != by) return ax;
  return a < b;
}

}  // namespace

// The format is fixed-width YYYY-MM-DDTHH:MM:SS.mmmZ in UTC, so comparing received_at as text
// orders by time. The ReceivedFrom filter and the min and max in Totals rely on this. The seconds
// and milliseconds come from one count, so they cannot disagree.
std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

void ParseSince(const std::string& text, SaleFilter& filter) {
  // Either separator is accepted, and a one-digit month or day is padded to two digits. Only the
  // ranges 1 to 12 and 1 to 31 are checked, so day 31 passes for any month.
  static const std::regex date(R"(^(\d{4})[/-](\d{1,2})[/-](\d{1,2})$)");
  std::smatch m;
  if (!std::regex_match(text, m, date)) {
    throw std::invalid_argument("not a date: \"" + text + "\" (YYYY/MM/DD or YYYY-MM-DD)");
  }
  const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    throw std::invalid_argument("no such day: \"" + text + "\"");
  }
  char out[48];
  // A year below 1700 is read as a sale date as the scale writes it, YYYY/MM/DD, and filters
  // sale_date; a later year filters received_at. A bare YYYY-MM-DD sorts before every timestamp of
  // that day, so received_at >= it keeps the whole day.
  if (year < 1700) {
    std::snprintf(out, sizeof out, "%04d/%02d/%02d", year, month, day);
    filter.SaleDateFrom = out;
  } else {
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
    filter.ReceivedFrom = out;
  }
}

// An empty path opens a private in-memory database. Without SQLITE_OPEN_CREATE, a reader fails on
// a missing file instead of making an empty one.
SaleStore::SaleStore(const std::string& path, Options options)
    : path_(path.empty() ? ":memory:" : path) {
  // A reader opens an existing file for writing where it may, so that the last one to close
  // folds the write-ahead log back into the database; query_only keeps it from writing.
  const int flags = SQLITE_OPEN_READWRITE | (options.ReadOnly ? 0 : SQLITE_OPEN_CREATE);
  // A failed open can still leave a handle that holds the error message, so the message is read
  // before the handle is closed. A null handle means SQLite could not allocate one.
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("sales database " + path_ + ": " + why);
  }
  try {
    // Extended result codes add detail bits to the error code, so Fail masks with 0xff to get the
    // primary code it tests.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, options.BusyTimeoutMs);
    if (options.ReadOnly) {
      Exec("PRAGMA query_only=ON", "opening for reading");
      // Reading a file that is not a database fails here rather than in the first query.
      Scalar("SELECT count(*) FROM sqlite_schema");
      // A reader prepares no statements, so insert_ stays null and Insert refuses to run.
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
      // The schema runs inside the immediate transaction. On any failure it is rolled back, so no
      // half-made tables remain.
      Exec(kSchema, "creating the tables");
      Exec("COMMIT", "creating the tables");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    // Each statement is added to statements_ as soon as it is prepared, so the outer catch and the
    // destructor finalize every one that exists.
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
    // Finds earlier deliveries whose first sale (position 0) equals this sale, from a report of
    // the same size ?9, oldest delivery first.
    findFirst_ = prepare(std::string("SELECT delivery FROM sales WHERE ") + kSameValues +
                         " AND position = 0 AND report_size = ?9 ORDER BY delivery");
    // Returns the id of the sale with these values at the given delivery and position. If there is
    // none, that delivery stops being a candidate.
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

SaleStore::~SaleStore() {
  for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);  // the last connection folds the WAL back into the database
}

// Always throws. Adds a hint when the file is busy or locked, and when it cannot be written.
void SaleStore::Fail(const std::string& what) {
  const int code = sqlite3_errcode(db_);
  std::string message = "sales database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_);
  if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
    message += " (another program is writing to it)";
  } else if ((code & 0xff) == SQLITE_READONLY) {
    message += " (the file or its folder cannot be written)";
  }
  throw StoreError(message);
}

void SaleStore::Exec(const char* sql, const char* what) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what);
}

// Serves queries that return one value; getting no row counts as a failure.
std::int64_t SaleStore::Scalar(const char* sql) {
  Statement stmt(db_, sql);
  if (!stmt.get() || sqlite3_step(stmt.get()) != SQLITE_ROW) Fail("reading");
  return sqlite3_column_int64(stmt.get(), 0);
}

StoreResult SaleStore::Insert(const SaleValues& sale, const Arrival& arrival) {
  if (!insert_) throw StoreError("sales database " + path_ + ": opened for reading only");
  // match_ is restored along with the rollback, so it never points at duplicates rows that the
  // rollback removed.
  const ReportMatch before = match_;
  Exec("BEGIN IMMEDIATE", "storing a sale");
  try {
    StoreResult result;
    Match(sale, arrival, result);
    // Take a three-sale report that matches delivery 5 at positions 0 and 1 but not at 2. The
    // first two calls store duplicates rows and keep them in Provisional. The third call deletes
    // both rows, stores the two sales in sales and returns them in Promoted, then stores itself,
    // leaving three sales.
    if (result.Duplicate) {
      ResetOnExit reset{insertDuplicate_};
      sqlite3_bind_int64(insertDuplicate_, 1, result.SaleId);
      BindText(insertDuplicate_, 2, arrival.ReceivedAt);
      sqlite3_bind_int(insertDuplicate_, 3, sale.ISRepeat);
      sqlite3_bind_int64(insertDuplicate_, 4, arrival.Delivery);
      sqlite3_bind_int(insertDuplicate_, 5, arrival.Position);
      if (sqlite3_step(insertDuplicate_) != SQLITE_DONE) Fail("counting a resent sale");
      // The Id stays 0 until the sale is promoted. The duplicates row id is kept so the row can be
      // deleted then.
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

void SaleStore::Match(const SaleValues& sale, const Arrival& arrival, StoreResult& result) {
  // A fresh comparison starts at each report start, or when the delivery or the scale changes. A
  // report whose position 0 was not seen here gets no candidates, so all its sales are stored as
  // new.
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
  // Only candidates that also hold this sale at this position survive. Once none are left, the
  // rest of the delivery is stored as new, because match_ is not rebuilt within it. SaleId comes
  // from the earliest surviving delivery.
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

// Binds the sale's eight values, then its arrival as ?9 to ?13, and returns the new row's id.
std::int64_t SaleStore::InsertSale(const SaleValues& sale, const Arrival& arrival) {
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

// One past the highest delivery in either table, or 1 on an empty database. duplicates is counted
// too, because a delivery whose every sale was a resend leaves no row in sales.
std::int64_t SaleStore::NextDelivery() {
  return Scalar(
             "SELECT max(coalesce((SELECT max(delivery) FROM sales), 0), "
             "coalesce((SELECT max(delivery) FROM duplicates), 0))") +
         1;
}

std::int64_t SaleStore::SaleCount() {
  return Scalar("SELECT count(*) FROM sales");
}

std::int64_t SaleStore::DuplicateCount() {
  return Scalar("SELECT count(*) FROM duplicates");
}

void SaleStore::ForEachSale(const SaleFilter& filter,
                            const std::function<void(const StoredSale&)>& fn) {
  std::vector<std::string> values;
  // Rows come in id order, which is the order they were stored.
  const std::string sql =
      "SELECT s.id, s.received_at, s.delivery, s.position, s.report_size, s.vazni, s.sale_date, "
      "s.sale_time, s.memory, s.factor_no, s.price, s.weight, s.scale_ip, s.is_repeat "
      "FROM sales s" +
      Where(filter, values) + " ORDER BY s.id";
  Statement stmt(db_, sql);
  if (!stmt.get()) Fail("reading sales");
  for (std::size_t i = 0; i < values.size(); ++i)
    BindText(stmt.get(), static_cast<int>(i + 1), values[i]);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = stmt.get();
    StoredSale row;
    row.Id = sqlite3_column_int64(s, 0);
    row.Arrived = {ColumnText(s, 1), sqlite3_column_int64(s, 2), sqlite3_column_int(s, 3),
                   sqlite3_column_int(s, 4)};
    // The columns are narrowed to the field types of SaleValues.
    row.Sale.Vazni = static_cast<std::uint8_t>(sqlite3_column_int(s, 5));
    row.Sale.DateStr = ColumnText(s, 6);
    row.Sale.TimeStr = ColumnText(s, 7);
    row.Sale.Memory = static_cast<std::int16_t>(sqlite3_column_int(s, 8));
    row.Sale.FactorNo = static_cast<std::int16_t>(sqlite3_column_int(s, 9));
    row.Sale.Price = sqlite3_column_double(s, 10);
    row.Sale.Weight = sqlite3_column_double(s, 11);
    row.Sale.IP = ColumnText(s, 12);
    row.Sale.ISRepeat = static_cast<std::int16_t>(sqlite3_column_int(s, 13));
    fn(row);
  }
  if (rc != SQLITE_DONE) Fail("reading sales");
}

std::vector<StoredSale> SaleStore::Sales(const SaleFilter& filter) {
  std::vector<StoredSale> rows;
  ForEachSale(filter, [&](const StoredSale& row) { rows.push_back(row); });
  return rows;
}

std::vector<ScaleTotals> SaleStore::Totals(const SaleFilter& filter) {
  std::vector<std::string> values;
  // One clause and one set of values serve both queries. This works because every term in Where
  // names the sales alias s, which both queries have.
  const std::string where = Where(filter, values);
  std::map<std::string, ScaleTotals> byIp;
  const auto run = [&](const std::string& sql, auto&& take) {
    Statement stmt(db_, sql);
    if (!stmt.get()) Fail("reading totals");
    for (std::size_t i = 0; i < values.size(); ++i)
      BindText(stmt.get(), static_cast<int>(i + 1), values[i]);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // A map keyed by IP adds the second query's duplicate counts to the first query's totals for
      // the same scale.
      ScaleTotals& t = byIp[ColumnText(stmt.get(), 0)];
      t.IP = ColumnText(stmt.get(), 0);
      take(stmt.get(), t);
    }
    if (rc != SQLITE_DONE) Fail("reading totals");
  };
  // SQLite's total() returns a floating sum and gives 0.0 rather than NULL when there are no rows.
  run("SELECT s.scale_ip, count(*), total(s.price), total(s.weight), min(s.received_at), "
      "max(s.received_at) FROM sales s" +
          where + " GROUP BY s.scale_ip",
      [](sqlite3_stmt* s, ScaleTotals& t) {
        t.Count = sqlite3_column_int64(s, 1);
        t.PriceSum = sqlite3_column_double(s, 2);
        t.WeightSum = sqlite3_column_double(s, 3);
        t.FirstReceived = ColumnText(s, 4);
        t.LastReceived = ColumnText(s, 5);
      });
  // Counted through the join so the filter applies to the sale each duplicate repeats, not to the
  // duplicate's own arrival.
  run("SELECT s.scale_ip, count(*) FROM duplicates d JOIN sales s ON s.id = d.sale_id" + where +
          " GROUP BY s.scale_ip",
      [](sqlite3_stmt* s, ScaleTotals& t) { t.Duplicates = sqlite3_column_int64(s, 1); });
  std::vector<ScaleTotals> totals;
  for (auto& [ip, t] : byIp) totals.push_back(std::move(t));
  // The map leaves the scales in text order; the sort puts them in address order.
  std::sort(totals.begin(), totals.end(),
            [](const ScaleTotals& a, const ScaleTotals& b) { return IpLess(a.IP, b.IP); });
  return totals;
}

}  // namespace scalelink::cli
