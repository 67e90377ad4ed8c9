#pragma once
// The sale store in a PostgreSQL database, through libpq: the collectors of several halls write
// into one database, each row carrying its hall. Schema version in table schema_version.
//
// A connection that breaks (the server restarts, the network is cut) is opened again on the
// next call; a call that finds its connection broken tries once more on a fresh one at once, so
// a server restart between two reports costs no refusal. Until the server answers again every
// call fails with StoreError, and the collector holds its sales meanwhile.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hall/sale_store.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace scalelink::hall {

class PgSaleStore : public SaleStore {
 public:
  // uri: a postgresql:// or postgres:// URI, as libpq takes it.
  PgSaleStore(const std::string& uri, StoreOptions options);
  ~PgSaleStore() override;
  PgSaleStore(const PgSaleStore&) = delete;
  PgSaleStore& operator=(const PgSaleStore&) = delete;

  // The URI without its password.
  const std::string& Path() const override { return shown_; }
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
  // A result that is cleared when it goes.
  class Result {
   public:
    explicit Result(PGresult* res) : res_(res) {}
    ~Result();
    Result(Result&& other) noexcept : res_(std::exchange(other.res_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    bool Ok() const;
    std::string Error(PGconn* conn) const;  // the failure, on one line
    int Rows() const;
    std::string Text(int row, int column) const;
    std::int64_t Int(int row, int column) const;
    double Double(int row, int column) const;
    bool Null(int row, int column) const;

   private:
    PGresult* res_;
  };

  void Connect();
  void Prepare();
  void Migrate();
  // Fills the resolved date of the rows stored before it had a column.
  void ResolveStoredDates();
  [[noreturn]] void Fail(const std::string& what, const std::string& why);
  Result Exec(const char* what, const std::string& sql);
  Result ExecParams(const char* what, const std::string& sql,
                    const std::vector<std::string>& params);
  // As ExecParams, with SQL NULL for an absent value.
  Result ExecNullable(const char* what, const std::string& sql,
                      const std::vector<std::optional<std::string>>& params);
  Result ExecPrepared(const char* what, const char* name, const std::vector<std::string>& params);
  // Runs fn on a working connection, once more on a fresh one when the first broke under it.
  template <class Fn>
  auto WithConnection(Fn&& fn) -> decltype(fn());
  std::int64_t Scalar(const char* what, const std::string& sql);
  // The stored report this one repeats sale for sale (its delivery and rows), or none.
  std::pair<std::int64_t, std::vector<std::int64_t>> FindStored(const Report& report);

  std::string uri_;
  std::string shown_;
  std::string hall_;
  bool readOnly_ = false;
  PGconn* conn_ = nullptr;
};

}  // namespace scalelink::hall
