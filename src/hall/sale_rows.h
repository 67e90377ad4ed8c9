#pragma once
// Stored sales and totals as the readers hand them out: `scalelink sales --csv` and the HTTP API
// use the same column names, the API as the keys of its JSON objects.
#include <string>

#include <nlohmann/json.hpp>

#include "hall/sale_store.h"

namespace scalelink::hall {

// "id,hall,received_at,scale_ip,date,time,memory,product,factor_no,vazni,price,weight,is_repeat,delivery,
// position,date_raw": date is the sale's date with its year resolved, date_raw the record's text
extern const char* const kSaleRowColumns;
// "hall,scale_ip,sales,price_sum,weight_sum,count_sum,duplicates,first_received,last_received":
// weight_sum over the sales by weight, count_sum (items) over the sales by count
extern const char* const kTotalsColumns;

std::string SaleRowCsv(const StoredSale& row);
std::string TotalsCsv(const ScaleTotals& totals);
nlohmann::ordered_json SaleRowJson(const StoredSale& row);
nlohmann::ordered_json TotalsJson(const ScaleTotals& totals);

// A price, weight or sum as CSV prints it: up to 15 significant digits.
std::string Number(double value);
// CSV fields here are numbers, dates, times and IPs; quoting guards against anything else.
std::string CsvField(const std::string& text);

}  // namespace scalelink::hall
