#pragma once
// Where the hall's sales are kept, behind one interface so that the engine is a choice of the
// --db value. Two sides: the collector's, which inserts sales and matches them against the
// reports stored before; and the readers', which list sales and total them.
//
// A scale that resends a report (after a reconnect, or because it was not told to move on)
// delivers the same sales again. A report that repeats, sale for sale and in the same order, a
// report the same scale delivered before is a resend: its sales are counted as duplicates of the
// sales stored first, and not stored again. Any other report is stored whole, even where single
// sales in it equal earlier ones (the same item rung up twice in a minute).
// Sales arrive one by one and each is committed on arrival, so a report is judged as it comes:
// while it still matches an earlier one its sales are counted as duplicates, and the moment it
// differs those sales are stored after all.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hall/sale_values.h"

namespace scalelink::hall {

struct StoreResult {
  bool Duplicate = false;
  std::int64_t SaleId = 0;  // the stored row, or for a duplicate the row stored first
  // Earlier sales of the same report, counted as duplicates while it matched an earlier report,
  // stored now that this sale shows it does not.
  std::vector<StoredSale> Promoted;
};

struct ScaleTotals {
  std::string IP;
  std::int64_t Count = 0;
  double PriceSum = 0;
  double WeightSum = 0;
  std::int64_t Duplicates = 0;
  std::string FirstReceived;
  std::string LastReceived;
};

// Which sales to read back. All given conditions must hold.
struct SaleFilter {
  std::optional<std::string> SaleDateFrom;  // "YYYY/MM/DD": the sale's own (Solar Hijri) date
  std::optional<std::string> ReceivedFrom;  // "YYYY-MM-DD": the day it reached the collector, UTC
  std::optional<std::string> ScaleIP;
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
  // Per scale, ordered by IP (numerically).
  virtual std::vector<ScaleTotals> Totals(const SaleFilter& filter = {}) = 0;
};

// The collector's side. StoreError from any call: the database refused, nothing changed.
class SaleStore : public SaleQueries {
 public:
  // Names the database in messages and on screen.
  virtual const std::string& Path() const = 0;
  // Stores one sale, or counts it as a duplicate, in one transaction. Sales of a report come in
  // order, one call each.
  virtual StoreResult Insert(const SaleValues& sale, const Arrival& arrival) = 0;
  // The report number after the highest one stored.
  virtual std::int64_t NextDelivery() = 0;
};

struct StoreOptions {
  bool ReadOnly = false;    // open an existing database for reading only
  int BusyTimeoutMs = 250;  // how long a write waits for another writer's lock
};

// The store a --db value names: an SQLite file ("" or ":memory:" for one in memory). Writable
// stores check at once that they can write, so a read-only or locked database is reported here.
std::unique_ptr<SaleStore> OpenSaleStore(const std::string& db, StoreOptions options = {});

}  // namespace scalelink::hall
