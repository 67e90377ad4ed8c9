#pragma once
// Dates of the Solar Hijri calendar, the scales' calendar.
#include <chrono>
#include <cstdint>
#include <string>

namespace scalelink::hall {

struct SolarDate {
  int Year = 0;
  int Month = 0;  // 1..12
  int Day = 0;    // 1..31
  bool operator==(const SolarDate&) const = default;
};

// The Solar Hijri date of a Gregorian day (years 1300..1500 of the Solar Hijri calendar, where
// the 33-year leap rule holds).
SolarDate ToSolar(std::chrono::year_month_day day);

// True for a leap year of the Solar Hijri calendar (the 33-year rule).
bool IsSolarLeap(int year);
// The days of a Solar Hijri month (1..12) as either calendar a sale's date may come from counts
// them: the calendar's own, or the scales' (Esfand of every fourth year has 30).
int SaleMonthDays(int year, int month);

// The date a sale was made, from the "YYYY/MM/DD" its record carries. A record holds the year in
// four bits counted from 1386, so a scale whose clock is past 1401 reports a year a multiple of 16
// too early. The resolved year is the latest one congruent to the record's modulo 16 that does not
// put the sale after its arrival (receivedAtUtc, "YYYY-MM-DDTHH:MM..."), where arrival is taken as
// late as any time zone has it (UTC + 14 h) plus a day for a scale clock running ahead. Never
// earlier than the record's year; text that is not a date comes back unchanged.
std::string ResolveSaleDate(const std::string& recordDate, const std::string& receivedAtUtc);

}  // namespace scalelink::hall
