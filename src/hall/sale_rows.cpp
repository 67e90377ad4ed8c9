/*
 * Turns stored sales and per-scale totals into CSV lines and JSON objects for readers. Each row
 * has one CSV function and one JSON function, and both write the same fields in the same order as
 * the column list for that row. kSaleRowColumns and kTotalsColumns are the header lines matching
 * SaleRowCsv and TotalsCsv. Text fields go through CsvField. Numbers are written as they are, with
 * doubles passed through Number.
 */
#include "hall/sale_rows.h"

#include <cstdio>

namespace scalelink::hall {

const char* const kSaleRowColumns =
    "id,hall,received_at,scale_ip,date,time,memory,product,factor_no,vazni,price,weight,is_repeat,"
    "delivery,position,date_raw";
const char* const kTotalsColumns =
    "hall,scale_ip,sales,price_sum,weight_sum,count_sum,duplicates,first_received,last_received";

// %.15g prints no trailing zeros and switches to exponent form for very large or small values:
// 12.50 gives "12.5" and 1e20 gives "1e+20". Fifteen significant digits are enough for any double
// to read back as the same decimal.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string CsvField(const std::string& text) {
  // A field without a comma, quote, CR or LF is written unchanged.
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  // Each embedded quote is doubled and the whole field is wrapped in quotes: a"b becomes "a""b".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The field order here must stay in step with kSaleRowColumns. The number fields are not quoted,
// and date_raw comes last.
std::string SaleRowCsv(const StoredSale& row) {
  const SaleValues& s = row.Sale;
  return std::to_string(row.Id) + ',' + CsvField(row.Hall) + ',' +
         CsvField(row.Arrived.ReceivedAt) + ',' + CsvField(s.IP) + ',' + CsvField(row.SaleDate) +
         ',' + CsvField(s.TimeStr) + ',' + std::to_string(s.Memory) + ',' + CsvField(row.Product) +
         ',' + std::to_string(s.FactorNo) + ',' + std::to_string(s.Vazni) + ',' + Number(s.Price) +
         ',' + Number(s.Weight) + ',' + std::to_string(s.ISRepeat) + ',' +
         std::to_string(row.Arrived.Delivery) + ',' + std::to_string(row.Arrived.Position) + ',' +
         CsvField(s.DateStr);
}

std::string TotalsCsv(const ScaleTotals& t) {
  return CsvField(t.Hall) + ',' + CsvField(t.IP) + ',' + std::to_string(t.Count) + ',' +
         Number(t.PriceSum) + ',' + Number(t.WeightSum) + ',' + Number(t.CountSum) + ',' +
         std::to_string(t.Duplicates) + ',' + CsvField(t.FirstReceived) + ',' +
         CsvField(t.LastReceived);
}

// ordered_json keeps the order of insertion, so the keys come out in the same order as the CSV
// columns.
nlohmann::ordered_json SaleRowJson(const StoredSale& row) {
  const SaleValues& s = row.Sale;
  return {{"id", row.Id},
          {"hall", row.Hall},
          {"received_at", row.Arrived.ReceivedAt},
          {"scale_ip", s.IP},
          {"date", row.SaleDate},
          {"time", s.TimeStr},
          {"memory", s.Memory},
          {"product", row.Product},
          {"factor_no", s.FactorNo},
          {"vazni", s.Vazni},
          {"price", s.Price},
          {"weight", s.Weight},
          {"is_repeat", s.ISRepeat},
          {"delivery", row.Arrived.Delivery},
          {"position", row.Arrived.Position},
          {"date_raw", s.DateStr}};
}

// Like TotalsCsv, but the doubles stay JSON numbers instead of going through Number.
nlohmann::ordered_json TotalsJson(const ScaleTotals& t) {
  return {{"hall", t.Hall},
          {"scale_ip", t.IP},
          {"sales", t.Count},
          {"price_sum", t.PriceSum},
          {"weight_sum", t.WeightSum},
          {"count_sum", t.CountSum},
          {"duplicates", t.Duplicates},
          {"first_received", t.FirstReceived},
          {"last_received", t.LastReceived}};
}

}  // namespace scalelink::hall
