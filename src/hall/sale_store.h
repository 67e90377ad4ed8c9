#pragma once
// Where the hall's sales are kept, behind one interface so that the engine is a choice of the
// --db value. Two sides: the collector's, which inserts sales and matches them against the
// reports stored before; and the readers', which list sales and total them.
//
// A report is stored whole or not at all, in one transaction: after a crash none is left half
// stored, so a scale's resend of it is recognised whole.
//
// Every row carries its hall (the collector's --hall), so the collectors of several halls can
// share one database; reports are numbered and resends matched per hall and scale.
//
// A scale that resends a report (after a reconnect, or because it was not told to move on)
// delivers the same sales again. A report that repeats, sale for sale and in the same order, a
// report the same scale delivered before is a resend: each of its sales is counted once more
// against the sale stored first (one row per resent sale, with the number of copies), and none
// is stored again. Any other report is stored whole, even where single sales in it equal earlier
// ones (the same item rung up twice in a minute).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hall/catalogue.h"
#include "hall/sale_values.h"

namespace scalelink::hall {

// One report as the collector hands it over: its sales in the scale's order.
struct Report {
  std::vector<SaleValues> Sales;
  std::string ReceivedAt;  // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::int64_t Delivery = 0;
};

struct ReportResult {
  bool Resend = false;
  // A row per sale: the stored rows, or for a resend the rows stored first.
  std::vector<std::int64_t> SaleIds;
};

struct ScaleTotals {
  std::string Hall;
  std::string IP;
  std::int64_t Count = 0;
  double PriceSum = 0;
  double WeightSum = 0;  // of the sales by weight, in the scales' weight unit
  double CountSum = 0;   // of the sales by count: the items, which such a sale's weight counts
  std::int64_t Duplicates = 0;
  std::string FirstReceived;
  std::string LastReceived;
};

// Which sales to read back. All given conditions must hold.
struct SaleFilter {
  // "YYYY/MM/DD": the sale's own (Solar Hijri) date, its year resolved
  std::optional<std::string> SaleDateFrom;
  std::optional<std::string> ReceivedFrom;  // "YYYY-MM-DD": the day it reached the collector, UTC
  std::optional<std::string> ScaleIP;
  std::optional<std::string> Hall;
  // Listings only: the rows stored after this one (row ids grow in the order stored).
  std::int64_t AfterId = 0;
};

// --since DATE: a year below 1700 is a Solar Hijri sale date, anything later a Gregorian day of
// arrival. "1401/09/21", "1401-9-21", "2024-03-20". std::invalid_argument for anything else.
void ParseSince(const std::string& text, SaleFilter& filter);

// What went wrong with the database; the message names it.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading back: listings and totals. Every call is a short read of its own, so a reader never
// holds the database's history open for the collector.
class SaleQueries {
 public:
  virtual ~SaleQueries() = default;
  virtual std::int64_t SaleCount() = 0;
  // Copies of stored sales that came again in resent reports.
  virtual std::int64_t DuplicateCount() = 0;
  // Sales in the order stored.
  virtual void ForEachSale(const SaleFilter& filter,
                           const std::function<void(const StoredSale&)>& fn) = 0;
  std::vector<StoredSale> Sales(const SaleFilter& filter = {});
  // Per hall and scale, ordered by hall, then by IP (numerically).
  virtual std::vector<ScaleTotals> Totals(const SaleFilter& filter = {}) = 0;
};

// The collector's side. StoreError from any call: the database refused, nothing changed.
// The same database keeps the hall's price list (CatalogueStore).
class SaleStore : public SaleQueries, public CatalogueStore {
 public:
  // Names the database in messages and on screen.
  virtual const std::string& Path() const = 0;
  // Stores a report, or counts it as a resend, in one transaction committed (and synced) before
  // the call returns. A report offered again after a failure that left it unclear whether its
  // commit went through (a connection lost at COMMIT) is recognised by its delivery number and
  // answered as stored, not counted as a resend.
  virtual ReportResult StoreReport(const Report& report) = 0;
  // The rows stored first when the report is a resend of a stored one; empty otherwise. Reads
  // only, so it answers while the database refuses writes.
  virtual std::vector<std::int64_t> FindResend(const Report& report) = 0;
  // The report number after the highest one stored for this hall.
  virtual std::int64_t NextDelivery() = 0;
};

struct StoreOptions {
  bool ReadOnly = false;    // open an existing database for reading only
  int BusyTimeoutMs = 250;  // how long a write waits for another writer's lock
  std::string Hall{};       // the hall the stored rows belong to
};

// True for a --db value that names a PostgreSQL database: a postgresql:// or postgres:// URI.
bool IsPostgresUri(const std::string& db);

// The store a --db value names: a PostgreSQL URI, else an SQLite file ("" or ":memory:" for one
// in memory). Writable stores check at once that they can write, so a read-only or locked
// database, or a server that cannot be reached, is reported here.
std::unique_ptr<SaleStore> OpenSaleStore(const std::string& db, StoreOptions options = {});

}  // namespace scalelink::hall
