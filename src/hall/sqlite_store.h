#pragma once
// The sale store in one SQLite file, in WAL mode so that readers never hold up the collector,
// every commit synced to disk before the call returns.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hall/sale_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace scalelink::hall {

class SqliteSaleStore : public SaleStore {
 public:
  using Options = StoreOptions;
  // Opens or creates the database ("" or ":memory:" for one in memory).
  SqliteSaleStore(const std::string& path, Options options);
  explicit SqliteSaleStore(const std::string& path) : SqliteSaleStore(path, Options{}) {}
  ~SqliteSaleStore() override;
  SqliteSaleStore(const SqliteSaleStore&) = delete;
  SqliteSaleStore& operator=(const SqliteSaleStore&) = delete;

  const std::string& Path() const override { return path_; }
  StoreResult Insert(const SaleValues& sale, const Arrival& arrival) override;
  std::int64_t NextDelivery() override;

  std::int64_t SaleCount() override;
  std::int64_t DuplicateCount() override;
  void ForEachSale(const SaleFilter& filter,
                   const std::function<void(const StoredSale&)>& fn) override;
  std::vector<ScaleTotals> Totals(const SaleFilter& filter = {}) override;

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

}  // namespace scalelink::hall
