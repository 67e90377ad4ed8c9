/*
 * Turns a scale's sale, taken from a nine-value event or a decoded link record, into SaleValues.
 * It also formats that sale for messages, held-sale CSV lines and timestamps. SaleFromEvent checks
 * each value's range and throws std::invalid_argument. SaleFromRecord relies on the record's field
 * widths instead. Prices and weights are printed by Amount, and arrival times come from UtcNow in
 * millisecond UTC.
 */
#include "hall/sale_values.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>

#include "link/sale_record.h"

namespace scalelink::hall {

namespace {

// A value that must be a whole number within T's range; std::invalid_argument otherwise.
template <class T>
T Whole(const Variant& value) {
  // The bounds test is negated, so NaN fails it as well, since every comparison with NaN is false.
  const double v = value.AsDouble();
  // For std::uint8_t, 255 passes, while 256, -1 and 3.5 are rejected before the cast could wrap or
  // truncate.
  if (!(v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) ||
      v != std::floor(v)) {
    throw std::invalid_argument("not a whole number in range: " + value.AsText());
  }
  return static_cast<T>(v);
}

}  // namespace

const char* const kCsvColumns =
    "received_at,scale_ip,date,time,memory,factor_no,vazni,price,weight,is_repeat";

SaleValues SaleFromEvent(const std::vector<Variant>& args) {
  // The order is fixed: by-weight flag, date, time, memory, invoice, price, weight, IP, repeat.
  if (args.size() != 9) throw std::invalid_argument("a sale event has nine values");
  for (const Variant& value : args) {
    if (value.IsEmpty()) throw std::invalid_argument("a sale event value is empty");
  }
  SaleValues s;
  s.Vazni = Whole<std::uint8_t>(args[0]);
  s.DateStr = args[1].AsText();
  s.TimeStr = args[2].AsText();
  s.Memory = Whole<std::int16_t>(args[3]);
  s.FactorNo = Whole<std::int16_t>(args[4]);
  s.Price = args[5].AsDouble();
  s.Weight = args[6].AsDouble();
  // Infinity and NaN are rejected here because Whole does not check price and weight.
  if (!std::isfinite(s.Price) || !std::isfinite(s.Weight)) {
    throw std::invalid_argument("price or weight is not a number");
  }
  s.IP = args[7].AsText();
  s.ISRepeat = Whole<std::int16_t>(args[8]);
  return s;
}

SaleValues SaleFromRecord(const link::SaleRecord& record, const std::string& ip,
                          std::uint8_t repeat) {
  link::SaleTexts texts = link::FormatSale(record);
  SaleValues s;
  // A record's by-weight flag becomes 1 or 0, the same values an event's first value must have to
  // fit a uint8.
  s.Vazni = record.Vazni ? 1 : 0;
  s.DateStr = std::move(texts.Date);
  s.TimeStr = std::move(texts.Time);
  // A record's memory (10 bits) and invoice (11 bits) always fit the event's 16-bit integers.
  s.Memory = static_cast<std::int16_t>(record.Memory);
  s.FactorNo = static_cast<std::int16_t>(record.FactorNo);
  s.Price = record.Price;
  s.Weight = record.Weight;
  s.IP = ip;
  s.ISRepeat = repeat;
  return s;
}

std::string ScaleName(const std::string& ip) {
  // A sale without an IP is one read over the serial line, and it is named "(serial)" in messages.
  return ip.empty() ? "(serial)" : ip;
}

std::string Amount(double value) {
  char text[32];
  // Uses the same %.15g form as the readers' Number, so held-sale lines and messages print amounts
  // as the stored listings do.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string Describe(const SaleValues& s) {
  return ScaleName(s.IP) + ' ' + s.DateStr + ' ' + s.TimeStr + " memory " +
         std::to_string(s.Memory) + " invoice " + std::to_string(s.FactorNo) + " price " +
         Amount(s.Price) + " weight " + Amount(s.Weight) + (s.Vazni ? " by-weight" : " by-count") +
         " repeat " + std::to_string(s.ISRepeat);
}

// The fields follow kCsvColumns in order and are joined without quoting. The arrival goes first,
// and its delivery and position are not written.
std::string CsvLine(const SaleValues& s, const Arrival& a) {
  return a.ReceivedAt + ',' + s.IP + ',' + s.DateStr + ',' + s.TimeStr + ',' +
         std::to_string(s.Memory) + ',' + std::to_string(s.FactorNo) + ',' +
         std::to_string(s.Vazni) + ',' + Amount(s.Price) + ',' + Amount(s.Weight) + ',' +
         std::to_string(s.ISRepeat);
}

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  // The clock is cut to whole milliseconds, then split into seconds for gmtime_r and a remainder
  // for the fraction.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  // The result looks like "2024-03-20T08:05:09.042Z". Being fixed-width and zero-padded, these
  // stamps sort as text in time order.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

}  // namespace scalelink::hall
