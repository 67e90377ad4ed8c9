#include "hall/sale_store.h"

#include <cstdio>
#include <regex>

#include "hall/sqlite_store.h"

namespace scalelink::hall {

void ParseSince(const std::string& text, SaleFilter& filter) {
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
  if (year < 1700) {
    std::snprintf(out, sizeof out, "%04d/%02d/%02d", year, month, day);
    filter.SaleDateFrom = out;
  } else {
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
    filter.ReceivedFrom = out;
  }
}

std::vector<StoredSale> SaleQueries::Sales(const SaleFilter& filter) {
  std::vector<StoredSale> rows;
  ForEachSale(filter, [&](const StoredSale& row) { rows.push_back(row); });
  return rows;
}

std::unique_ptr<SaleStore> OpenSaleStore(const std::string& db, StoreOptions options) {
  return std::make_unique<SqliteSaleStore>(db, options);
}

}  // namespace scalelink::hall
