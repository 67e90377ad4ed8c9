// The readers' side of the SQLite store: listings and totals.
#include <sqlite3.h>

#include "hall/sqlite_statement.h"
#include "hall/sqlite_store.h"
#include "hall/store_common.h"

namespace scalelink::hall {

namespace {

using namespace sqlite;

// The WHERE clause of a filter over `sales s`, with its values in binding order.
std::string Where(const SaleFilter& filter, std::vector<std::string>& values) {
  // Each term's value becomes a text binding, numbered from 1 in the order of the terms. The
  // clause uses a plain "?" for every term, so the order here must match the clause.
  const std::vector<FilterTerm> terms = FilterTerms(filter);
  for (const FilterTerm& term : terms) values.push_back(term.Value);
  return WhereClause(terms, [](std::size_t) { return "?"; });
}

}  // namespace

std::int64_t SqliteSaleStore::SaleCount() {
  // This counts every row of sales, whatever the hall, with no filter.
  return Scalar("SELECT count(*) FROM sales");
}

std::int64_t SqliteSaleStore::DuplicateCount() {
  // coalesce makes an empty duplicates table answer 0 instead of NULL.
  return Scalar("SELECT coalesce(sum(copies), 0) FROM duplicates");
}

void SqliteSaleStore::ForEachSale(const SaleFilter& filter,
                                  const std::function<void(const StoredSale&)>& fn) {
  // A page at a time, each read in a statement of its own and handed out after it has ended:
  // however slowly the caller takes the rows, no read transaction stays open meanwhile, so the
  // collector's checkpoints keep the write-ahead log small.
  constexpr int kPage = 500;
  std::vector<std::string> values;
  const std::string where = Where(filter, values);
  // This is keyset paging: `s.id > ?` is added to the filter's clause, or starts a WHERE when
  // there is none. Its placeholder comes after all the filter values; for example, two filter
  // values bind as 1 and 2, and `after` binds as 3.
  const std::string sql = std::string(kSaleColumns) + where + (where.empty() ? " WHERE" : " AND") +
                          " s.id > ? ORDER BY s.id LIMIT " + std::to_string(kPage);
  Statement stmt(db_, sql);
  if (!stmt.get()) Fail("reading sales");
  std::int64_t after = filter.AfterId;
  std::vector<StoredSale> page;
  do {
    page.clear();
    {
      ResetOnExit reset{stmt.get()};
      for (std::size_t i = 0; i < values.size(); ++i)
        BindText(stmt.get(), static_cast<int>(i + 1), values[i]);
      sqlite3_bind_int64(stmt.get(), static_cast<int>(values.size() + 1), after);
      int rc;
      // The column numbers below follow the order of kSaleColumns, ending with hall, the resolved
      // sale date and the product name at 14 to 16.
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = stmt.get();
        StoredSale row;
        row.Id = sqlite3_column_int64(s, 0);
        row.Arrived = {ColumnText(s, 1), sqlite3_column_int64(s, 2), sqlite3_column_int(s, 3),
                       sqlite3_column_int(s, 4)};
        row.Sale.Vazni = static_cast<std::uint8_t>(sqlite3_column_int(s, 5));
        row.Sale.DateStr = ColumnText(s, 6);
        row.Sale.TimeStr = ColumnText(s, 7);
        row.Sale.Memory = static_cast<std::int16_t>(sqlite3_column_int(s, 8));
        row.Sale.FactorNo = static_cast<std::int16_t>(sqlite3_column_int(s, 9));
        row.Sale.Price = sqlite3_column_double(s, 10);
        row.Sale.Weight = sqlite3_column_double(s, 11);
        row.Sale.IP = ColumnText(s, 12);
        row.Sale.ISRepeat = static_cast<std::int16_t>(sqlite3_column_int(s, 13));
        row.Hall = ColumnText(s, 14);
        row.SaleDate = ColumnText(s, 15);
        row.Product = ColumnText(s, 16);
        page.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) Fail("reading sales");
    }
    for (const StoredSale& row : page) fn(row);
    // The next page starts past the last id handed out. A page shorter than 500 ends the loop; for
    // example, 1000 matching sales are read as pages of 500, 500 and then an empty one.
    if (!page.empty()) after = page.back().Id;
  } while (page.size() == static_cast<std::size_t>(kPage));
}

std::vector<ScaleTotals> SqliteSaleStore::Totals(const SaleFilter& filter) {
  std::vector<std::string> values;
  const std::string where = Where(filter, values);
  TotalsByScale byScale;
  // Both queries see the same moment; the transaction ends before the caller gets the totals.
  Exec("BEGIN", "reading totals");
  // EndRead commits in its destructor, so the read transaction ends both on return and when Fail
  // throws.
  struct EndRead {
    sqlite3* db;
    ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } end{db_};
  // `run` binds the same filter values to each query and adds each row into the byScale entry
  // keyed by its hall and scale_ip (columns 0 and 1).
  const auto run = [&](const std::string& sql, auto&& take) {
    Statement stmt(db_, sql);
    if (!stmt.get()) Fail("reading totals");
    for (std::size_t i = 0; i < values.size(); ++i)
      BindText(stmt.get(), static_cast<int>(i + 1), values[i]);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      take(stmt.get(), byScale.At(ColumnText(stmt.get(), 0), ColumnText(stmt.get(), 1)));
    }
    if (rc != SQLITE_DONE) Fail("reading totals");
  };
  // total() answers 0.0 rather than NULL for no rows. Weights of sales with a nonzero vazni add up
  // into WeightSum and those with vazni 0 into CountSum; for example, vazni 1 with weight 1250
  // adds 1250 to WeightSum.
  run("SELECT s.hall, s.scale_ip, count(*), total(s.price), "
      "total(CASE WHEN s.vazni <> 0 THEN s.weight END), min(s.received_at), max(s.received_at), "
      "total(CASE WHEN s.vazni = 0 THEN s.weight END) FROM sales s" +
          where + " GROUP BY s.hall, s.scale_ip",
      [](sqlite3_stmt* s, ScaleTotals& t) {
        t.Count = sqlite3_column_int64(s, 2);
        t.PriceSum = sqlite3_column_double(s, 3);
        t.WeightSum = sqlite3_column_double(s, 4);
        t.FirstReceived = ColumnText(s, 5);
        t.LastReceived = ColumnText(s, 6);
        t.CountSum = sqlite3_column_double(s, 7);
      });
  // Duplicates are joined to their sale so that the same filter on `s` applies to them.
  run("SELECT s.hall, s.scale_ip, sum(d.copies) FROM duplicates d JOIN sales s "
      "ON s.id = d.sale_id" +
          where + " GROUP BY s.hall, s.scale_ip",
      [](sqlite3_stmt* s, ScaleTotals& t) { t.Duplicates = sqlite3_column_int64(s, 2); });
  return byScale.Sorted();
}

}  // namespace scalelink::hall
