/*
 * Holds the store code that does not depend on an engine. It parses --since days into a filter,
 * turns a filter into column conditions, and orders per-scale totals by hall and then by numeric
 * IP. It also picks the engine from the --db value. Sales is built on the engine's ForEachSale, so
 * every engine gets the collecting listing for free.
 */
#include "hall/sale_store.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>

#include "hall/pg_store.h"
#include "hall/solar_date.h"
#include "hall/sqlite_store.h"
#include "hall/store_common.h"

namespace scalelink::hall {

void ParseSince(const std::string& text, SaleFilter& filter) {
  // Accepts a four-digit year with either / or - between the parts, and one or two digits for
  // month and day.
  static const std::regex date(R"(^(\d{4})[/-](\d{1,2})[/-](\d{1,2})$)");
  std::smatch m;
  if (!std::regex_match(text, m, date)) {
    throw std::invalid_argument("not a date: \"" + text + "\" (YYYY/MM/DD or YYYY-MM-DD)");
  }
  const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
  // The year alone decides the calendar. 1401 is a Solar Hijri sale date and 2024 is a Gregorian
  // day of arrival.
  const bool solar = year < 1700;
  // Gregorian days are checked by chrono's ok(), which knows leap years: 2023-02-29 fails and
  // 2024-02-29 passes. Solar days are checked against SaleMonthDays.
  const bool exists =
      month >= 1 && month <= 12 && day >= 1 &&
      (solar ? day <= SaleMonthDays(year, month)
             : std::chrono::year_month_day{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}}
                   .ok());
  if (!exists) {
    throw std::invalid_argument("no such day: \"" + text + "\"" +
                                (solar ? " (Solar Hijri)" : " (Gregorian)"));
  }
  // The output is zero-padded into the stored form: "1401-9-21" sets SaleDateFrom to "1401/09/21",
  // and "2024-3-20" sets ReceivedFrom to "2024-03-20". Only one of the two is set.
  char out[48];
  if (solar) {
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

// Each term is a column comparison paired with its value, in a fixed order. AfterId gives no term,
// and an empty filter gives no terms.
std::vector<FilterTerm> FilterTerms(const SaleFilter& filter) {
  std::vector<FilterTerm> terms;
  if (filter.SaleDateFrom) terms.push_back({"s.sale_date_resolved >= ", *filter.SaleDateFrom});
  if (filter.ReceivedFrom) terms.push_back({"s.received_at >= ", *filter.ReceivedFrom});
  if (filter.ScaleIP) terms.push_back({"s.scale_ip = ", *filter.ScaleIP});
  if (filter.Hall) terms.push_back({"s.hall = ", *filter.Hall});
  return terms;
}

namespace {

bool IpLess(const std::string& a, const std::string& b) {
  in_addr x{}, y{};
  const bool ax = inet_pton(AF_INET, a.c_str(), &x) == 1;
  const bool by = inet_pton(AF_INET, b.c_str(), &y) == 1;
  if (ax && by) return ntohl(x.s_addr) < ntohl(y.s_addr);
  if (ax != by) return ax;
  return a < b;
}

}  // namespace

std::vector<ScaleTotals> TotalsByScale::Sorted() {
  std::vector<ScaleTotals> totals;
  // The totals are moved out of byScale_, which leaves its entries empty, so one gathering yields
  // one sorted list.
  for (auto& [key, t] : byScale_) totals.push_back(std::move(t));
  std::sort(totals.begin(), totals.end(), [](const ScaleTotals& a, const ScaleTotals& b) {
    if (a.Hall != b.Hall) return a.Hall < b.Hall;
    return IpLess(a.IP, b.IP);
  });
  return totals;
}

bool IsPostgresUri(const std::string& db) {
  // rfind with position 0 is a prefix test.
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::unique_ptr<SaleStore> OpenSaleStore(const std::string& db, StoreOptions options) {
  if (IsPostgresUri(db)) return std::make_unique<PgSaleStore>(db, options);
  return std::make_unique<SqliteSaleStore>(db, options);
}

}  // namespace scalelink::hall
