#pragma once
// Today's date in the Solar Hijri calendar, as a scale's clock holds it.
#include <chrono>
#include <cstdint>

namespace scalelink::cli {

struct SolarDate {
  int Year = 0;
  int Month = 0;  // 1..12
  int Day = 0;    // 1..31
  bool operator==(const SolarDate&) const = default;
};

// The Solar Hijri date of a Gregorian day (years 1300..1500 of the Solar Hijri calendar, where
// the 33-year leap rule holds).
SolarDate ToSolar(std::chrono::year_month_day day);

// A date a sale record can carry: the year clamped to 1386..1401, the day to the month's length
// in that year as the scale counts it.
SolarDate ClampToSaleRecord(SolarDate date);

}  // namespace scalelink::cli
