#pragma once
// What the engines' stores share: the meaning of a filter and the order of totals.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hall/sale_store.h"

namespace scalelink::hall {

// What a listing reads of a sale, from table `sales s`, in this order; the last column is the
// product's name where the hall's price list has one for that scale and memory (else NULL).
constexpr const char* kSaleColumns =
    "SELECT s.id, s.received_at, s.delivery, s.position, s.report_size, s.vazni, s.sale_date, "
    "s.sale_time, s.memory, s.factor_no, s.price, s.weight, s.scale_ip, s.is_repeat, s.hall, "
    "s.sale_date_resolved, (SELECT p.name FROM products p WHERE p.hall = s.hall AND p.memory = "
    "s.memory AND "
    "(p.scales = '' OR ' ' || p.scales || ' ' LIKE '% ' || s.scale_ip || ' %') "
    "ORDER BY p.line LIMIT 1) FROM sales s";

// One row of shop_texts set, and the rows of one kind read (scale_ip, line1, line2), with the
// engine's placeholder mark ('?' or '$'): hall, written, scale_ip, line1, line2, updated_at.
inline std::string ShopTextsUpsert(char mark) {
  std::string sql =
      "INSERT INTO shop_texts (hall, written, scale_ip, line1, line2, updated_at) VALUES (";
  for (int i = 1; i <= 6; ++i)
    sql += (i > 1 ? ", " : "") + std::string(1, mark) + std::to_string(i);
  return sql +
         ") ON CONFLICT (hall, written, scale_ip) DO UPDATE SET line1 = excluded.line1, "
         "line2 = excluded.line2, updated_at = excluded.updated_at";
}
inline std::string ShopTextsSelect(char mark) {
  const std::string m(1, mark);
  return "SELECT scale_ip, line1, line2 FROM shop_texts WHERE hall = " + m +
         "1 AND written = " + m + "2 ORDER BY scale_ip";
}

// A filter's conditions on table `sales s`: "s.column >= " or "s.column = ", each to be
// followed by the engine's placeholder for its value.
struct FilterTerm {
  const char* Condition;
  std::string Value;
};
std::vector<FilterTerm> FilterTerms(const SaleFilter& filter);

// " WHERE a AND b" (or "") from the terms, each given its placeholder by the engine.
template <class Placeholder>
std::string WhereClause(const std::vector<FilterTerm>& terms, Placeholder placeholder) {
  std::string where;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    where += (i == 0 ? " WHERE " : " AND ") + std::string(terms[i].Condition) + placeholder(i);
  }
  return where;
}

// The stored report a report repeats sale for sale: its delivery number and its rows; none when
// the rows are empty.
using StoredReport = std::pair<std::int64_t, std::vector<std::int64_t>>;

enum class ReportKind {
  New,            // to be stored
  Resend,         // of an earlier report: its sales counted as copies
  AlreadyStored,  // by an earlier call whose commit went through unanswered: nothing to do
};
// What the report is; result gets the rows it repeats (none for a new one) and Resend.
inline ReportKind Judge(const Report& report, StoredReport found, ReportResult& result) {
  const ReportKind kind = found.second.empty()             ? ReportKind::New
                          : found.first == report.Delivery ? ReportKind::AlreadyStored
                                                           : ReportKind::Resend;
  result.SaleIds = std::move(found.second);
  result.Resend = kind == ReportKind::Resend;
  return kind;
}

// Totals per hall and scale as the engines' queries find them, sorted at the end: by hall, then
// IPv4 by its number, anything else after it by text.
class TotalsByScale {
 public:
  ScaleTotals& At(const std::string& hall, const std::string& ip) {
    ScaleTotals& t = byScale_[{hall, ip}];
    t.Hall = hall;
    t.IP = ip;
    return t;
  }
  std::vector<ScaleTotals> Sorted();

 private:
  std::map<std::pair<std::string, std::string>, ScaleTotals> byScale_;
};

}  // namespace scalelink::hall
