#include "hall/solar_date.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "encoding/conversions.h"

namespace scalelink::hall {

namespace {

using std::chrono::sys_days;

}  // namespace

// Solar Hijri leap years follow a 33-year cycle: eight leap years at these places in it.
bool IsSolarLeap(int year) {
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

namespace {

int DaysInYear(int year) {
  return IsSolarLeap(year) ? 366 : 365;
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

int SaleMonthDays(int year, int month) {
  if (month < 1 || month > 12) return 0;
  const int scales =
      encoding::DaysInMonth(static_cast<std::uint8_t>(month), static_cast<std::int16_t>(year));
  return std::max(scales, month == 12 && IsSolarLeap(year) ? 30 : 0);
}

std::string ResolveSaleDate(const std::string& recordDate, const std::string& receivedAtUtc) {
  int year = 0, month = 0, day = 0, gy = 0, gm = 0, gd = 0, hour = 0, minute = 0;
  char end = 0;
  if (recordDate.size() != 10 ||
      std::sscanf(recordDate.c_str(), "%4d/%2d/%2d%c", &year, &month, &day, &end) != 3 ||
      std::sscanf(receivedAtUtc.c_str(), "%4d-%2d-%2dT%2d:%2d", &gy, &gm, &gd, &hour, &minute) !=
          5) {
    return recordDate;
  }
  const std::chrono::year_month_day arrivalDay{std::chrono::year{gy},
                                               std::chrono::month{static_cast<unsigned>(gm)},
                                               std::chrono::day{static_cast<unsigned>(gd)}};
  if (!arrivalDay.ok()) return recordDate;
  // The latest local day anywhere at that moment, and one more for a clock running ahead.
  const auto latest =
      sys_days(arrivalDay) + std::chrono::hours(hour + 14 + 24) + std::chrono::minutes(minute);
  const SolarDate limit =
      ToSolar(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(latest)});
  int resolved = limit.Year - ((limit.Year - year) % 16 + 16) % 16;
  if (std::tie(resolved, month, day) > std::tie(limit.Year, limit.Month, limit.Day)) resolved -= 16;
  resolved = std::max(resolved, year);
  char text[48];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", resolved, month, day);
  return text;
}

}  // namespace scalelink::hall
