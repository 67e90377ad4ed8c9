/*
 * Stores, deduplicates and reads back the hall's sales, catalogue, price-list sync records and
 * shop texts in a PostgreSQL database through libpq. The constructor connects, migrates the tables
 * inside a transaction unless opened read-only, refuses any schema version other than
 * kSchemaVersion, and prepares the three statements that every report uses. Each public method
 * runs its queries through WithConnection, which reopens a broken connection and repeats the call
 * once. Writes that touch several rows run between BEGIN and COMMIT and roll back on any throw.
 * The nested Result owns one PGresult and reads its cells as text, integers or doubles.
 */
#include "hall/pg_store.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

#include "hall/sale_values.h"
#include "hall/schema.h"
#include "hall/solar_date.h"
#include "hall/store_common.h"

namespace scalelink::hall {

namespace {

// Taken by a collector while it brings the tables up to date, so that two starting at once do
// not both create them.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7355608)";

// Shown in pg_stat_activity unless the URI names another.
constexpr const char* kApplicationName = "scalelink";

// A report's first sale as ?2 to ?9 (hall ?1) and its size ?10: every row of every report of
// this hall that begins with it, in report order, to be compared sale by sale.
constexpr const char* kFindStored =
    "SELECT delivery, id, position, scale_ip, sale_date, sale_time, memory, factor_no, vazni, "
    "price, weight FROM sales WHERE hall = $1 AND delivery IN (SELECT delivery FROM sales "
    "WHERE hall = $1 AND scale_ip = $2 AND sale_date = $3 AND sale_time = $4 AND memory = $5 "
    "AND factor_no = $6 AND vazni = $7 AND price = $8 AND weight = $9 AND position = 0 AND "
    "report_size = $10) ORDER BY delivery, position";

// Each sale of a new report becomes one row, keyed by its delivery and its position within it;
// RETURNING id hands back the row's id so StoreReport can list the stored sales in report order.
constexpr const char* kInsert =
    "INSERT INTO sales (hall, scale_ip, sale_date, sale_time, memory, factor_no, vazni, price, "
    "weight, received_at, is_repeat, delivery, position, report_size, sale_date_resolved) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) RETURNING id";

// The first copy of a sale creates its row with copies 1 and both times set to the arrival; each
// later copy adds one and moves only last_seen, so first_seen keeps the earliest arrival.
constexpr const char* kCountCopy =
    "INSERT INTO duplicates (sale_id, copies, first_seen, last_seen) VALUES ($1, 1, $2, $2) "
    "ON CONFLICT (sale_id) DO UPDATE SET copies = duplicates.copies + 1, "
    "last_seen = excluded.last_seen";

// Exact as text: a double printed with 17 digits reads back as the same double.
std::string Exact(double value) {
  // Room for the longest %.17g form of a double: sign, 17 digits, point and a four-character
  // exponent.
  char text[32];
  // 0.1 prints as 0.10000000000000001, so the server compares the stored double exactly, not a
  // rounded one.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The URI as shown in messages: without the password of its user part.
std::string WithoutPassword(const std::string& uri) {
  // With no scheme there is no user part to look in, and the text is shown as given.
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  const std::size_t start = scheme + 3;
  const std::size_t at = uri.find('@', start);
  const std::size_t slash = uri.find('/', start);
  // An @ found only after the first slash lies in the path or query, not in the user part, so the
  // URI has no password to hide.
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return uri;
  const std::size_t colon = uri.find(':', start);
  if (colon == std::string::npos || colon > at) return uri;
  return uri.substr(0, colon) + ":***" + uri.substr(at);
}

// libpq's messages end in a newline and may run over several lines.
std::string OneLine(const char* message) {
  std::string text = message ? message : "";
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // A null or blank message still gives the error text a reason to show.
  return text.empty() ? "no answer" : text;
}

// The values that tell a sale apart, in the order of kFindStored's parameters $2 to $9.
std::vector<std::string> SaleKey(const SaleValues& s) {
  // Price and weight go through Exact so the server's comparison with the stored double sees every
  // digit.
  return {s.IP,
          s.DateStr,
          s.TimeStr,
          std::to_string(s.Memory),
          std::to_string(s.FactorNo),
          std::to_string(s.Vazni),
          Exact(s.Price),
          Exact(s.Weight)};
}

}  // namespace

PgSaleStore::Result::~Result() {
  PQclear(res_);
}

// Int and Double read the text form of a cell; libpq gives an empty string for NULL, which both
// read as 0.
int PgSaleStore::Result::Rows() const {
  return PQntuples(res_);
}

std::string PgSaleStore::Result::Text(int row, int column) const {
  return PQgetvalue(res_, row, column);
}

std::int64_t PgSaleStore::Result::Int(int row, int column) const {
  return std::strtoll(PQgetvalue(res_, row, column), nullptr, 10);
}

// Only Null tells a NULL cell from a stored empty string or zero.
bool PgSaleStore::Result::Null(int row, int column) const {
  return PQgetisnull(res_, row, column) == 1;
}

double PgSaleStore::Result::Double(int row, int column) const {
  return std::strtod(PQgetvalue(res_, row, column), nullptr);
}

// shown_ is built before anything can fail, so every error message already has the URI without its
// password.
PgSaleStore::PgSaleStore(const std::string& uri, StoreOptions options)
    : uri_(uri), shown_(WithoutPassword(uri)), hall_(options.Hall), readOnly_(options.ReadOnly) {
  try {
    Connect();
    // A read-only store never creates or upgrades tables; an older database opened that way is
    // refused by the check below.
    if (!readOnly_) Migrate();
    // After Migrate the version equals kSchemaVersion unless the database is newer; a read-only
    // store reads it as it stands.
    const std::int64_t version =
        Scalar("reading the schema version", "SELECT version FROM schema_version");
    if (version > kSchemaVersion) {
      throw StoreError("sales database " + shown_ + ": made by a newer scalelink (schema " +
                       std::to_string(version) + ", this one knows " +
                       std::to_string(kSchemaVersion) + ")");
    }
    if (version < kSchemaVersion) {
      throw StoreError("sales database " + shown_ + ": made by an older scalelink (schema " +
                       std::to_string(version) +
                       "); `scalelink collect` brings it up to date when it starts");
    }
    // Prepared statements are made only once the schema matches, since they name the current
    // columns.
    Prepare();
  } catch (...) {
    // A constructor that throws never runs the destructor, so the connection is closed here before
    // the error goes on.
    PQfinish(conn_);
    throw;
  }
}

PgSaleStore::~PgSaleStore() {
  PQfinish(conn_);
}

void PgSaleStore::Connect() {
  // Defaults first: what the URI says overrides them. A connection that cannot be made, or a
  // peer that stops answering, fails within seconds instead of holding the collector's thread
  // for the operating system's TCP timeouts.
  const char* keys[] = {
      "connect_timeout",  "tcp_user_timeout",          "keepalives_idle", "keepalives_interval",
      "keepalives_count", "fallback_application_name", "dbname",          nullptr};
  // With the last argument 1, libpq expands the URI given as dbname, and the settings it names
  // replace the defaults given before it.
  const char* values[] = {"5", "10000", "10", "3", "3", kApplicationName, uri_.c_str(), nullptr};
  if (conn_) {
    // A reset reconnects with the same parameters; the session setting below and the prepared
    // statements are lost, so the caller must run Prepare again.
    PQreset(conn_);
  } else {
    // conn_ is null only on the first call; every later Connect reuses the existing handle.
    conn_ = PQconnectdbParams(keys, values, 1);
  }
  if (!conn_) throw StoreError("sales database " + shown_ + ": out of memory");
  // A failed connection still leaves conn_ set; Fail then adds that the server is not reached.
  if (PQstatus(conn_) != CONNECTION_OK) {
    Fail("connecting", PQerrorMessage(conn_));
  }
  // Every commit reaches the server's disk before it returns, whatever the server's default.
  Exec("setting up",
       readOnly_ ? "SET default_transaction_read_only = on" : "SET synchronous_commit = on");
}

void PgSaleStore::Prepare() {
  // Statements the collector runs for every report; a new connection needs them anew.
  const std::pair<const char*, const char*> statements[] = {
      {"find_stored", kFindStored}, {"insert", kInsert}, {"count_copy", kCountCopy}};
  // Prepare fails on a name that already exists, so it is run only on a connection that has just
  // been made or reset.
  for (const auto& [name, sql] : statements) {
    Result res(PQprepare(conn_, name, sql, 0, nullptr));
    if (!res.Ok()) Fail("preparing statements", res.Error(conn_));
  }
}

void PgSaleStore::Migrate() {
  // Every step below runs in one transaction: a step that fails leaves the tables as they were
  // before it.
  Exec("bringing the tables up to date", "BEGIN");
  try {
    // The advisory lock is held until COMMIT or ROLLBACK, so a second collector that starts
    // meanwhile waits here and then finds the tables already current.
    Exec("bringing the tables up to date", kMigrationLock);
    Exec("bringing the tables up to date",
         "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    Result current = Exec("bringing the tables up to date", "SELECT version FROM schema_version");
    std::int64_t version = 0;
    // A new table has no row; version 0 makes every step run.
    if (current.Rows() == 0) {
      Exec("bringing the tables up to date", "INSERT INTO schema_version VALUES (0)");
    } else {
      version = current.Int(0, 0);
    }
    // A newer schema is refused by the caller, untouched.
    for (int i = 0; i < kSchemaStepCount && version <= kSchemaVersion; ++i) {
      // The loop runs no step when the stored version is newer than kSchemaVersion, and skips the
      // steps at or below the stored version; version 2 with steps 1 to 4 runs 3 and 4.
      const SchemaStep& step = kSchemaSteps[i];
      // A step with no Postgres text is passed over without raising the stored version.
      if (step.Version <= version || !step.Postgres) continue;
      Exec("bringing the tables up to date", step.Postgres);
      Exec("bringing the tables up to date",
           "UPDATE schema_version SET version = " + std::to_string(step.Version));
    }
    // version is the one read before the steps: only databases that had rows from versions 1 to 3
    // get their new resolved dates filled in; a fresh one has no rows.
    if (version > 0 && version < 4) ResolveStoredDates();
    Exec("bringing the tables up to date", "COMMIT");
  } catch (...) {
    // The ROLLBACK's own failure is ignored so that the first error is the one thrown.
    PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
}

void PgSaleStore::ResolveStoredDates() {
  constexpr const char* kWhat = "resolving the years of stored sale dates";
  // Every row is read at once and updated one by one, inside Migrate's transaction, so a failure
  // leaves no row half-resolved.
  const Result rows = Exec(kWhat, "SELECT id, sale_date, received_at FROM sales");
  for (int r = 0; r < rows.Rows(); ++r) {
    // The resolved date comes from the sale's date text and the time the row arrived, the same
    // inputs StoreReport uses for new rows.
    ExecParams(kWhat, "UPDATE sales SET sale_date_resolved = $1 WHERE id = $2",
               {ResolveSaleDate(rows.Text(r, 1), rows.Text(r, 2)), std::to_string(rows.Int(r, 0))});
  }
}

// A lost connection shows in both the message and PQstatus; WithConnection reads the status to
// decide whether to repeat the call.
void PgSaleStore::Fail(const std::string& what, const std::string& why) {
  std::string message = "sales database " + shown_ + ": " + what + ": " + why;
  if (conn_ && PQstatus(conn_) != CONNECTION_OK) message += " (no connection to the server)";
  throw StoreError(message);
}

bool PgSaleStore::Result::Ok() const {
  const ExecStatusType status = PQresultStatus(res_);
  // Both a command and a query that returns rows count as success; any other status is a failure.
  return res_ && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

// Without a result, the reason is the connection's last error.
std::string PgSaleStore::Result::Error(PGconn* conn) const {
  return OneLine(res_ ? PQresultErrorMessage(res_) : PQerrorMessage(conn));
}

PgSaleStore::Result PgSaleStore::Exec(const char* what, const std::string& sql) {
  Result res(PQexec(conn_, sql.c_str()));
  if (!res.Ok()) Fail(what, res.Error(conn_));
  return res;
}

namespace {

// The pointers point into params' strings and stay valid only while params lives unchanged, which
// holds for the whole call.
std::vector<const char*> Pointers(const std::vector<std::string>& params) {
  std::vector<const char*> pointers;
  for (const std::string& p : params) pointers.push_back(p.c_str());
  return pointers;
}

}  // namespace

// Values are sent as text, with types left for the server to infer from the SQL.
PgSaleStore::Result PgSaleStore::ExecParams(const char* what, const std::string& sql,
                                            const std::vector<std::string>& params) {
  const std::vector<const char*> values = Pointers(params);
  Result res(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0));
  if (!res.Ok()) Fail(what, res.Error(conn_));
  return res;
}

// Parameters fill the placeholders of a statement made by Prepare, in the same order as
// kFindStored or kInsert.
PgSaleStore::Result PgSaleStore::ExecPrepared(const char* what, const char* name,
                                              const std::vector<std::string>& params) {
  const std::vector<const char*> values = Pointers(params);
  Result res(PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(), nullptr,
                            nullptr, 0));
  if (!res.Ok()) Fail(what, res.Error(conn_));
  return res;
}

template <class Fn>
auto PgSaleStore::WithConnection(Fn&& fn) -> decltype(fn()) {
  const auto reopen = [this] {
    Connect();
    Prepare();
  };
  // A connection found broken since the last call is reopened before fn is tried at all.
  if (PQstatus(conn_) != CONNECTION_OK) reopen();
  // fn must be safe to run twice: a transaction cut off by a lost connection is rolled back by the
  // server, so the second run starts from nothing.
  try {
    return fn();
  } catch (const StoreError&) {
    // A connection that broke under the call (a server restart since the last one): once
    // more on a fresh one. Anything else is the server's answer and stands.
    if (PQstatus(conn_) == CONNECTION_OK) throw;
  }
  // fn runs at most twice; a failure of the second run propagates to the caller.
  reopen();
  return fn();
}

std::int64_t PgSaleStore::Scalar(const char* what, const std::string& sql) {
  Result res = Exec(what, sql);
  // A query with no row, or more than one, is refused rather than read.
  if (res.Rows() != 1) Fail(what, "no row");
  return res.Int(0, 0);
}

StoredReport PgSaleStore::FindStored(const Report& report) {
  // An empty report has no first sale to search with.
  if (report.Sales.empty()) return {};
  const auto size = static_cast<int>(report.Sales.size());
  // The parameter list is hall, the eight values of the first sale, then the report's size,
  // matching $1, $2 to $9 and $10 of kFindStored.
  std::vector<std::string> params = SaleKey(report.Sales.front());
  params.insert(params.begin(), hall_);
  params.push_back(std::to_string(size));
  // The server picks only deliveries whose position 0 equals this first sale and whose stored size
  // matches; the loop below checks the rest.
  const Result rows = ExecPrepared("looking for a resent report", "find_stored", params);
  // Rows come report by report, each in position order: the first report that holds every
  // sale at its place, and nothing more, is the one.
  for (int first = 0; first < rows.Rows();) {
    // Rows with the same delivery are adjacent because of ORDER BY delivery, position.
    const std::int64_t delivery = rows.Int(first, 0);
    int end = first;
    while (end < rows.Rows() && rows.Int(end, 0) == delivery) ++end;
    std::vector<std::int64_t> ids;
    // A delivery with another row count can never match; its ids stay empty and it is skipped.
    if (end - first == size) {
      for (int r = first; r < end; ++r) {
        const SaleValues& s = report.Sales[static_cast<std::size_t>(r - first)];
        // Row r - first must be at that position and equal the sale at that index: a three-sale
        // report matches a delivery only when its rows at 0, 1 and 2 equal sales 0, 1 and 2.
        const bool same = rows.Int(r, 2) == r - first && rows.Text(r, 3) == s.IP &&
                          rows.Text(r, 4) == s.DateStr && rows.Text(r, 5) == s.TimeStr &&
                          rows.Int(r, 6) == s.Memory && rows.Int(r, 7) == s.FactorNo &&
                          rows.Int(r, 8) == s.Vazni && rows.Double(r, 9) == s.Price &&
                          rows.Double(r, 10) == s.Weight;
        // The first mismatch ends the comparison; ids then holds fewer than size entries and the
        // delivery is passed over.
        if (!same) break;
        ids.push_back(rows.Int(r, 1));
      }
    }
    // The first delivery that matches in full wins, even if a later delivery repeats it as well.
    if (static_cast<int>(ids.size()) == size) return {delivery, std::move(ids)};
    first = end;
  }
  return {};
}

// Reads only: nothing is counted or stored, whatever Judge decides.
std::vector<std::int64_t> PgSaleStore::FindResend(const Report& report) {
  return WithConnection([&] {
    ReportResult result;
    Judge(report, FindStored(report), result);
    // Only a report judged a resend returns the ids of the stored sales it repeats; every other
    // kind returns none.
    return result.Resend ? result.SaleIds : std::vector<std::int64_t>{};
  });
}

ReportResult PgSaleStore::StoreReport(const Report& report) {
  // Refused before any connection is touched, with the same prefix as other store errors.
  if (readOnly_) throw StoreError("sales database " + shown_ + ": opened for reading only");
  // An empty report stores nothing and needs no transaction.
  if (report.Sales.empty()) return {};
  return WithConnection([&] {
    ReportResult result;
    Exec("storing a report", "BEGIN");
    try {
      // The search and the writes share one transaction, so the report is either counted or stored
      // in full, or not at all.
      const ReportKind kind = Judge(report, FindStored(report), result);
      // A resend adds one copy to each stored sale it repeats; a new report inserts its sales; any
      // other kind writes nothing but still commits.
      if (kind == ReportKind::Resend) {
        for (const std::int64_t id : result.SaleIds) {
          // The report's arrival time becomes first_seen for a sale's first copy and last_seen for
          // every copy.
          ExecPrepared("counting a resent sale", "count_copy",
                       {std::to_string(id), report.ReceivedAt});
        }
      } else if (kind == ReportKind::New) {
        // Every row of the report stores the same delivery and size, and its own position, which
        // FindStored later matches against.
        const auto size = static_cast<int>(report.Sales.size());
        for (int position = 0; position < size; ++position) {
          const SaleValues& sale = report.Sales[static_cast<std::size_t>(position)];
          std::vector<std::string> params = SaleKey(sale);
          params.insert(params.begin(), hall_);
          // These follow the key, as $10 to $15 of kInsert: arrival, repeat flag, delivery,
          // position, size, resolved date.
          params.insert(params.end(),
                        {report.ReceivedAt, std::to_string(sale.ISRepeat),
                         std::to_string(report.Delivery), std::to_string(position),
                         std::to_string(size), ResolveSaleDate(sale.DateStr, report.ReceivedAt)});
          // Ids are collected in position order, the same order FindStored returns for a later
          // resend of this report.
          result.SaleIds.push_back(ExecPrepared("storing a report", "insert", params).Int(0, 0));
        }
      }
      // The ids are returned only after COMMIT succeeds.
      Exec("storing a report", "COMMIT");
      return result;
    } catch (...) {
      // With the connection gone there is nothing to roll back; the server has already dropped the
      // transaction.
      if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  });
}

std::int64_t PgSaleStore::NextDelivery() {
  return WithConnection([&] {
    // Per hall: a hall with deliveries up to 41 gets 42, and one with no sales gets 1.
    return ExecParams("reading", "SELECT coalesce(max(delivery), 0) + 1 FROM sales WHERE hall = $1",
                      {hall_})
        .Int(0, 0);
  });
}

// Counts the sales of every hall in the database, not just this store's hall.
std::int64_t PgSaleStore::SaleCount() {
  return WithConnection([&] { return Scalar("reading", "SELECT count(*) FROM sales"); });
}

// Sums the copies of every hall's sales; with no duplicates the sum is 0, not NULL.
std::int64_t PgSaleStore::DuplicateCount() {
  return WithConnection(
      [&] { return Scalar("reading", "SELECT coalesce(sum(copies), 0) FROM duplicates"); });
}

// fn is called outside WithConnection, so a repeated page read never hands a row out twice and
// fn's own errors are not retried.
void PgSaleStore::ForEachSale(const SaleFilter& filter,
                              const std::function<void(const StoredSale&)>& fn) {
  // A page at a time, each its own short read, handed out after it has ended.
  constexpr int kPage = 500;
  // The filter's terms become placeholders $1 to $n in the order of their values in params.
  const std::vector<FilterTerm> terms = FilterTerms(filter);
  std::vector<std::string> params;
  for (const FilterTerm& term : terms) params.push_back(term.Value);
  const std::string where =
      WhereClause(terms, [](std::size_t i) { return "$" + std::to_string(i + 1); });
  // The last placeholder is the id to continue after: with two terms it is $3, and with no terms
  // the clause is " WHERE s.id > $1".
  const std::string sql = std::string(kSaleColumns) + where + (where.empty() ? " WHERE" : " AND") +
                          " s.id > $" + std::to_string(params.size() + 1) +
                          " ORDER BY s.id LIMIT " + std::to_string(kPage);
  // Paging starts after filter.AfterId; each later page replaces this last parameter with the last
  // id handed out.
  params.push_back(std::to_string(filter.AfterId));
  std::vector<StoredSale> page;
  do {
    page.clear();
    // The whole page is read before any row is handed out, so a connection that breaks during the
    // read repeats only this page.
    WithConnection([&] {
      const Result res = ExecParams("reading sales", sql, params);
      for (int r = 0; r < res.Rows(); ++r) {
        StoredSale row;
        row.Id = res.Int(r, 0);
        row.Arrived = {res.Text(r, 1), res.Int(r, 2), static_cast<int>(res.Int(r, 3)),
                       static_cast<int>(res.Int(r, 4))};
        row.Sale.Vazni = static_cast<std::uint8_t>(res.Int(r, 5));
        row.Sale.DateStr = res.Text(r, 6);
        row.Sale.TimeStr = res.Text(r, 7);
        row.Sale.Memory = static_cast<std::int16_t>(res.Int(r, 8));
        row.Sale.FactorNo = static_cast<std::int16_t>(res.Int(r, 9));
        row.Sale.Price = res.Double(r, 10);
        row.Sale.Weight = res.Double(r, 11);
        row.Sale.IP = res.Text(r, 12);
        row.Sale.ISRepeat = static_cast<std::int16_t>(res.Int(r, 13));
        row.Hall = res.Text(r, 14);
        row.SaleDate = res.Text(r, 15);
        row.Product = res.Text(r, 16);
        page.push_back(std::move(row));
      }
      return 0;
    });
    // Rows go to fn in id order, one page after another.
    for (const StoredSale& row : page) fn(row);
    // Ordering and paging by id means rows stored meanwhile with higher ids are still reached and
    // none is skipped or repeated.
    if (!page.empty()) params.back() = std::to_string(page.back().Id);
  } while (page.size() == static_cast<std::size_t>(kPage));
}

// Returns sale totals and duplicate counts for each hall and scale that the filter keeps.
std::vector<ScaleTotals> PgSaleStore::Totals(const SaleFilter& filter) {
  const std::vector<FilterTerm> terms = FilterTerms(filter);
  std::vector<std::string> params;
  for (const FilterTerm& term : terms) params.push_back(term.Value);
  const std::string where =
      WhereClause(terms, [](std::size_t i) { return "$" + std::to_string(i + 1); });
  return WithConnection([&] {
    TotalsByScale byScale;
    // Both queries see the same moment.
    Exec("reading totals", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // Any failure between BEGIN and COMMIT ends the transaction before the error goes on.
    try {
      // Weight is summed separately for rows with vazni nonzero and for rows with vazni 0; the
      // latter goes into CountSum.
      const Result sums =
          ExecParams("reading totals",
                     "SELECT s.hall, s.scale_ip, count(*), coalesce(sum(s.price), 0), "
                     "coalesce(sum(s.weight) FILTER (WHERE s.vazni <> 0), 0), min(s.received_at), "
                     "max(s.received_at), coalesce(sum(s.weight) FILTER (WHERE s.vazni = 0), 0) "
                     "FROM sales s" +
                         where + " GROUP BY s.hall, s.scale_ip",
                     params);
      for (int r = 0; r < sums.Rows(); ++r) {
        ScaleTotals& t = byScale.At(sums.Text(r, 0), sums.Text(r, 1));
        t.Count = sums.Int(r, 2);
        t.PriceSum = sums.Double(r, 3);
        t.WeightSum = sums.Double(r, 4);
        t.FirstReceived = sums.Text(r, 5);
        t.LastReceived = sums.Text(r, 6);
        // An empty group is not returned at all, so the coalesce only guards NULL sums within a
        // group.
        t.CountSum = sums.Double(r, 7);
      }
      // The join applies the same filter to the sale behind each duplicate, so copies count only
      // where their sale is counted.
      const Result copies = ExecParams("reading totals",
                                       "SELECT s.hall, s.scale_ip, sum(d.copies) FROM duplicates d "
                                       "JOIN sales s ON s.id = d.sale_id" +
                                           where + " GROUP BY s.hall, s.scale_ip",
                                       params);
      for (int r = 0; r < copies.Rows(); ++r) {
        byScale.At(copies.Text(r, 0), copies.Text(r, 1)).Duplicates = copies.Int(r, 2);
      }
      // The transaction is read-only; COMMIT just ends it.
      Exec("reading totals", "COMMIT");
    } catch (...) {
      if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    // Scales with duplicates but no row in the first query cannot occur, since both queries read
    // the same snapshot of the same filtered sales.
    return byScale.Sorted();
  });
}

PgSaleStore::Result PgSaleStore::ExecNullable(
    const char* what, const std::string& sql,
    const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  // A null pointer sends SQL NULL, as libpq documents for parameter values.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  Result res(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0));
  if (!res.Ok()) Fail(what, res.Error(conn_));
  return res;
}

namespace {

// An absent value becomes NULL in the database rather than 0.
std::optional<std::string> OptionalText(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

// memory, name, price, type, gprice, gweight as parameters, in this order.
std::vector<std::optional<std::string>> RecordParams(const Product& p) {
  // Parameter order is $1 to $6 for both the products and product_sync inserts; callers append
  // their own columns after these.
  return {std::to_string(p.Memory), p.Name,
          std::to_string(p.Price),  std::to_string(p.Type),
          OptionalText(p.GPrice),   OptionalText(p.GWeight)};
}

}  // namespace

// Replaces this hall's catalogue as a whole; other halls' products are untouched.
void PgSaleStore::ReplaceCatalogue(const std::vector<Product>& products) {
  if (readOnly_) throw StoreError("sales database " + shown_ + ": opened for reading only");
  WithConnection([&] {
    Exec("replacing the catalogue", "BEGIN");
    try {
      // The delete and all the inserts commit together, so readers never see a catalogue half
      // replaced.
      ExecParams("replacing the catalogue", "DELETE FROM products WHERE hall = $1", {hall_});
      // line numbers products from 1 in the given order, which Catalogue uses to keep that order
      // among products with the same memory.
      int line = 0;
      for (const Product& p : products) {
        std::vector<std::optional<std::string>> params = RecordParams(p);
        // $7 to $9: the scales list as text, the line number and the hall.
        params.insert(params.end(), {ScalesText(p.Scales), std::to_string(++line), hall_});
        ExecNullable("replacing the catalogue",
                     "INSERT INTO products (memory, name, price, type, gprice, gweight, scales, "
                     "line, hall) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                     params);
      }
      Exec("replacing the catalogue", "COMMIT");
    } catch (...) {
      if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    return 0;
  });
}

namespace {

std::optional<std::int64_t> OptionalInt(const char* text, bool null) {
  // The NULL check must come first: a NULL cell reads as an empty string, which would parse as 0.
  if (null) return std::nullopt;
  return std::strtoll(text, nullptr, 10);
}

}  // namespace

std::vector<Product> PgSaleStore::Catalogue() {
  return WithConnection([&] {
    const Result res = ExecParams("reading the catalogue",
                                  "SELECT memory, name, price, type, gprice, gweight, scales "
                                  "FROM products WHERE hall = $1 ORDER BY memory, line",
                                  {hall_});
    std::vector<Product> products;
    for (int r = 0; r < res.Rows(); ++r) {
      Product p;
      p.Memory = static_cast<int>(res.Int(r, 0));
      p.Name = res.Text(r, 1);
      p.Price = res.Int(r, 2);
      p.Type = static_cast<int>(res.Int(r, 3));
      // gprice and gweight stay absent when NULL, so a product read back equals the one stored.
      p.GPrice = OptionalInt(res.Text(r, 4).c_str(), res.Null(r, 4));
      p.GWeight = OptionalInt(res.Text(r, 5).c_str(), res.Null(r, 5));
      p.Scales = SplitScales(res.Text(r, 6));
      products.push_back(std::move(p));
    }
    return products;
  });
}

// Returns this hall's recorded product_sync rows, sorted by scale and memory.
std::vector<SyncedMemory> PgSaleStore::Synced() {
  return WithConnection([&] {
    const Result res =
        ExecParams("reading the price lists",
                   "SELECT memory, name, price, type, gprice, gweight, scale_ip, verified_at "
                   "FROM product_sync WHERE hall = $1 ORDER BY scale_ip, memory",
                   {hall_});
    std::vector<SyncedMemory> rows;
    for (int r = 0; r < res.Rows(); ++r) {
      SyncedMemory m;
      m.Written.Memory = static_cast<int>(res.Int(r, 0));
      m.Written.Name = res.Text(r, 1);
      m.Written.Price = res.Int(r, 2);
      m.Written.Type = static_cast<int>(res.Int(r, 3));
      m.Written.GPrice = OptionalInt(res.Text(r, 4).c_str(), res.Null(r, 4));
      m.Written.GWeight = OptionalInt(res.Text(r, 5).c_str(), res.Null(r, 5));
      m.IP = res.Text(r, 6);
      m.VerifiedAt = res.Text(r, 7);
      rows.push_back(std::move(m));
    }
    return rows;
  });
}

void PgSaleStore::MarkSynced(const std::vector<SyncedMemory>& memories) {
  // Nothing to record means no transaction and no connection check.
  if (memories.empty()) return;
  WithConnection([&] {
    Exec("recording written memories", "BEGIN");
    try {
      for (const SyncedMemory& memory : memories) {
        std::vector<std::optional<std::string>> params = RecordParams(memory.Written);
        // Appended as $7 to $9: scale, verification time and hall, after the six record values.
        params.insert(params.end(), {memory.IP, memory.VerifiedAt, hall_});
        // One row per hall, scale and memory: a memory written again replaces its values and
        // verification time.
        ExecNullable("recording a written memory",
                     "INSERT INTO product_sync (memory, name, price, type, gprice, gweight, "
                     "scale_ip, verified_at, hall) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
                     "ON CONFLICT (hall, scale_ip, memory) DO UPDATE SET name = excluded.name, "
                     "price = excluded.price, type = excluded.type, gprice = excluded.gprice, "
                     "gweight = excluded.gweight, verified_at = excluded.verified_at",
                     params);
      }
      Exec("recording written memories", "COMMIT");
    } catch (...) {
      if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    return 0;
  });
}

void PgSaleStore::ForgetSynced(const std::string& ip, int memory) {
  WithConnection([&] {
    // Removing a memory with no row is no error.
    ExecParams("recording a cleared memory",
               "DELETE FROM product_sync WHERE hall = $1 AND scale_ip = $2 AND memory = $3",
               {hall_, ip, std::to_string(memory)});
    return 0;
  });
}

// Returns this hall's scale_sync rows, one per scale, in scale order.
std::vector<ScaleSyncRecord> PgSaleStore::ScaleSync() {
  return WithConnection([&] {
    const Result res = ExecParams("reading the price lists",
                                  "SELECT scale_ip, last_error, written, updated_at FROM "
                                  "scale_sync WHERE hall = $1 ORDER BY scale_ip",
                                  {hall_});
    std::vector<ScaleSyncRecord> rows;
    for (int r = 0; r < res.Rows(); ++r) {
      rows.push_back({res.Text(r, 0), res.Text(r, 1), res.Int(r, 2), res.Text(r, 3)});
    }
    return rows;
  });
}

void PgSaleStore::RecordScaleSync(const ScaleSyncRecord& record) {
  WithConnection([&] {
    // One row per hall and scale, replaced by each new record.
    ExecParams(
        "recording a scale's sync",
        "INSERT INTO scale_sync (hall, scale_ip, last_error, written, updated_at) VALUES "
        "($1, $2, $3, $4, $5) ON CONFLICT (hall, scale_ip) DO UPDATE SET "
        "last_error = excluded.last_error, written = excluded.written, "
        "updated_at = excluded.updated_at",
        {hall_, record.IP, record.LastError, std::to_string(record.Written), record.UpdatedAt});
    return 0;
  });
}

// With no scales the texts apply to the hall as a whole, stored under an empty scale address.
void PgSaleStore::SetShopTexts(const std::vector<std::string>& scales, const ShopTexts& texts) {
  if (readOnly_) throw StoreError("sales database " + shown_ + ": opened for reading only");
  WithConnection([&] {
    Exec("setting the shop texts", "BEGIN");
    try {
      if (scales.empty()) {
        // Only unwritten rows are cleared; rows already marked written stay.
        ExecParams("setting the shop texts",
                   "DELETE FROM shop_texts WHERE hall = $1 AND written = 0", {hall_});
      }
      // One timestamp for every row of this call.
      const std::string now = UtcNow();
      // Each row is stored with written "0", so ShopTextList(false) lists it until
      // MarkShopTextsSynced marks it.
      for (const std::string& ip : scales.empty() ? std::vector<std::string>{""} : scales) {
        ExecParams("setting the shop texts", ShopTextsUpsert('$'),
                   {hall_, "0", ip, texts.Line1, texts.Line2, now});
      }
      Exec("setting the shop texts", "COMMIT");
    } catch (...) {
      if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    return 0;
  });
}

std::vector<ShopTexts> PgSaleStore::ShopTextList(bool synced) {
  return WithConnection([&] {
    // synced picks rows marked written ("1") or not yet written ("0").
    const Result res =
        ExecParams("reading the shop texts", ShopTextsSelect('$'), {hall_, synced ? "1" : "0"});
    std::vector<ShopTexts> rows;
    for (int r = 0; r < res.Rows(); ++r) {
      rows.push_back({res.Text(r, 0), res.Text(r, 1), res.Text(r, 2)});
    }
    return rows;
  });
}

void PgSaleStore::MarkShopTextsSynced(const ShopTexts& texts) {
  WithConnection([&] {
    // The same upsert as SetShopTexts, with written "1" and the current time, so the row moves to
    // the synced list.
    ExecParams("recording written shop texts", ShopTextsUpsert('$'),
               {hall_, "1", texts.IP, texts.Line1, texts.Line2, UtcNow()});
    return 0;
  });
}

}  // namespace scalelink::hall
