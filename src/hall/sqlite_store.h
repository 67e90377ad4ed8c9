#pragma once
// The sale store in one SQLite file (schema version in PRAGMA user_version), in WAL mode so that
// readers never hold up the collector, every commit synced to disk before the call returns.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hall/sale_store.h"
#include "hall/schema.h"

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
  ReportResult StoreReport(const Report& report) override;
  std::vector<std::int64_t> FindResend(const Report& report) override;
  std::int64_t NextDelivery() override;

  std::int64_t SaleCount() override;
  std::int64_t DuplicateCount() override;
  void ForEachSale(const SaleFilter& filter,
                   const std::function<void(const StoredSale&)>& fn) override;
  std::vector<ScaleTotals> Totals(const SaleFilter& filter = {}) override;

  void ReplaceCatalogue(const std::vector<Product>& products) override;
  std::vector<Product> Catalogue() override;
  std::vector<SyncedMemory> Synced() override;
  void MarkSynced(const std::vector<SyncedMemory>& memories) override;
  void ForgetSynced(const std::string& ip, int memory) override;
  std::vector<ScaleSyncRecord> ScaleSync() override;
  void RecordScaleSync(const ScaleSyncRecord& record) override;
  void SetShopTexts(const std::vector<std::string>& scales, const ShopTexts& texts) override;
  std::vector<ShopTexts> ShopTextList(bool synced) override;
  void MarkShopTextsSynced(const ShopTexts& texts) override;

 private:
  // One row of shop_texts: the hall's lines (written false) or a scale's as read back.
  void PutShopTexts(bool written, const std::string& ip, const ShopTexts& texts);
  void Exec(const char* sql, const char* what);
  [[noreturn]] void Fail(const std::string& what);
  std::int64_t Scalar(const char* sql);
  void Migrate();
  // Fills the resolved date of the rows stored before it had a column.
  void ResolveStoredDates();
  // The stored report this one repeats sale for sale (its delivery and rows), or none.
  std::pair<std::int64_t, std::vector<std::int64_t>> FindStored(const Report& report);
  sqlite3_stmt* Prepare(const std::string& sql);

  std::string path_;
  std::string hall_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* findFirst_ = nullptr;
  sqlite3_stmt* findAt_ = nullptr;
  sqlite3_stmt* countCopy_ = nullptr;
};

}  // namespace scalelink::hall
