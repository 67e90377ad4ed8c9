#pragma once
// The collector's database: one row per sale in SQLite, every commit durable on disk before the
// call returns.
//
// A scale that resends a report (after a reconnect, or because it was not told to move on)
// delivers the same sales again. A report that repeats, sale for sale and in the same order, a
// report the same scale delivered before is a resend: its sales are counted in `duplicates`,
// pointing at the sales stored first, and not stored again. Any other report is stored whole,
// even where single sales in it equal earlier ones (the same item rung up twice in a minute).
// Sales arrive one by one and each is committed on arrival, so a report is judged as it comes:
// while it still matches an earlier one its sales are counted as duplicates, and the moment it
// differs those sales are stored after all.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace scalelink::cli {

// One sale as the ReceiveSalePacket event carries it: its nine values.
struct SaleValues {
  std::uint8_t Vazni = 0;
  std::string DateStr;  // "YYYY/MM/DD", Solar Hijri, as the scale sent it
  std::string TimeStr;  // "HH:MM"
  std::int16_t Memory = 0;
  std::int16_t FactorNo = 0;
  double Price = 0;
  double Weight = 0;
  std::string IP;
  std::int16_t ISRepeat = 0;
  bool operator==(const SaleValues&) const = default;
};

// How a sale reached the collector: when, in which report (`Delivery`, numbered by the
// collector), at which place in it (from 0) and in a report of how many sales.
struct Arrival {
  std::string ReceivedAt;  // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::int64_t Delivery = 0;
  int Position = 0;
  int ReportSize = 1;
};

struct StoredSale {
  std::int64_t Id = 0;
  Arrival Arrived;
  SaleValues Sale;
};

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

// What went wrong with the database; the message names the file.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UTC now as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcNow();

class SaleStore {
 public:
  struct Options {
    bool ReadOnly = false;    // open an existing database for reading only
    int BusyTimeoutMs = 250;  // how long a write waits for another writer's lock
  };
  // Opens or creates the database ("" or ":memory:" for one in memory). Writable stores also
  // check that they can write now, so a read-only or locked file is reported here, at start.
  explicit SaleStore(const std::string& path, Options options);
  explicit SaleStore(const std::string& path) : SaleStore(path, Options{}) {}
  ~SaleStore();
  SaleStore(const SaleStore&) = delete;
  SaleStore& operator=(const SaleStore&) = delete;

  const std::string& Path() const { return path_; }

  // Stores one sale, or counts it as a duplicate, in one transaction. Sales of a report come in
  // order, one call each. StoreError: nothing changed.
  StoreResult Insert(const SaleValues& sale, const Arrival& arrival);
  // The report number after the highest one stored.
  std::int64_t NextDelivery();

  std::int64_t SaleCount();
  std::int64_t DuplicateCount();
  // Sales in the order stored.
  void ForEachSale(const SaleFilter& filter, const std::function<void(const StoredSale&)>& fn);
  std::vector<StoredSale> Sales(const SaleFilter& filter = {});
  // Per scale, ordered by IP (numerically).
  std::vector<ScaleTotals> Totals(const SaleFilter& filter = {});

 private:
  void Exec(const char* sql, const char* what);
  [[noreturn]] void Fail(const std::string& what);
  std::int64_t Scalar(const char* sql);

  // The report being stored and the earlier reports of its scale it has repeated so far.
  struct ReportMatch {
    std::int64_t Delivery = 0;
    std::string IP;
    std::vector<std::int64_t> Candidates;                          // their deliveries
    std::vector<std::pair<StoredSale, std::int64_t>> Provisional;  // with the duplicates row
  };
  void Match(const SaleValues& sale, const Arrival& arrival, StoreResult& result);
  std::int64_t InsertSale(const SaleValues& sale, const Arrival& arrival);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* findFirst_ = nullptr;
  sqlite3_stmt* findAt_ = nullptr;
  sqlite3_stmt* insertDuplicate_ = nullptr;
  sqlite3_stmt* deleteDuplicate_ = nullptr;
  ReportMatch match_;
};

}  // namespace scalelink::cli
