#pragma once
// A sale as the hall keeps it: the nine values a ReceiveSalePacket event gives for it, and how
// it reached the collector.
#include <cstdint>
#include <string>
#include <vector>

#include "link/sale_record.h"
#include "values/variant.h"

namespace scalelink::hall {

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
  std::string Hall;
  std::string Product;  // the name in the hall's price list, or empty
  Arrival Arrived;
  SaleValues Sale;
  // "YYYY/MM/DD": the sale's date with its year resolved (see ResolveSaleDate); Sale.DateStr is
  // the record's own text.
  std::string SaleDate;
};

// The nine values of a ReceiveSalePacket event; std::invalid_argument when they are not.
SaleValues SaleFromEvent(const std::vector<Variant>& args);
// A decoded sale record of a report from ip whose repeat byte was repeat: the same values the
// event of that sale gives.
SaleValues SaleFromRecord(const link::SaleRecord& record, const std::string& ip,
                          std::uint8_t repeat);
// The IP, or "(serial)" for the scale on the serial line (whose sales carry no IP).
std::string ScaleName(const std::string& ip);
// "127.0.0.2 1401/09/21 09:30 memory 3 invoice 12 price 4500 weight 1250 by-weight repeat 0"
std::string Describe(const SaleValues& sale);
// A price or weight as text: whole numbers without a decimal point.
std::string Amount(double value);
// "received_at,scale_ip,date,time,memory,factor_no,vazni,price,weight,is_repeat"
extern const char* const kCsvColumns;
std::string CsvLine(const SaleValues& sale, const Arrival& arrival);
// UTC now as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcNow();

}  // namespace scalelink::hall
