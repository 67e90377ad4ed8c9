#include "cli/solar_date.h"

#include <algorithm>

#include "encoding/conversions.h"

namespace scalelink::cli {

namespace {

using std::chrono::sys_days;

// Solar Hijri leap years follow a 33-year cycle: eight leap years at these places in it.
bool IsLeap(int year) {
  switch (((year % 33) + 33) % 33) {
    case 1:
    case 5:
    case 9:
    case 13:
    case 17:
    case 22:
    case 26:
    case 30:
      return true;
    default:
      return false;
  }
}

int DaysInYear(int year) {
  return IsLeap(year) ? 366 : 365;
}

// 1 Farvardin 1403 fell on 20 March 2024.
constexpr int kAnchorYear = 1403;
constexpr sys_days kAnchor{std::chrono::year{2024} / std::chrono::March / 20};

}  // namespace

SolarDate ToSolar(std::chrono::year_month_day day) {
  int year = kAnchorYear;
  int offset = (sys_days(day) - kAnchor).count();  // days since 1 Farvardin of `year`
  while (offset < 0) offset += DaysInYear(--year);
  while (offset >= DaysInYear(year)) offset -= DaysInYear(year++);
  // Six months of 31 days, five of 30, then Esfand.
  if (offset < 6 * 31) return {year, 1 + offset / 31, 1 + offset % 31};
  offset -= 6 * 31;
  return {year, 7 + std::min(offset / 30, 5), 1 + offset - 30 * std::min(offset / 30, 5)};
}

SolarDate ClampToSaleRecord(SolarDate date) {
  date.Year = std::clamp(date.Year, 1386, 1401);
  const int days = encoding::DaysInMonth(static_cast<std::uint8_t>(date.Month),
                                         static_cast<std::int16_t>(date.Year));
  date.Day = std::min(date.Day, days);
  return date;
}

}  // namespace scalelink::cli
