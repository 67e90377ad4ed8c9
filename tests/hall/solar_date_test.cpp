// The Solar Hijri calendar as the hall uses it: today's date for the simulated scales, the days a
// date given on the command line may have, and the year of a sale whose record wrapped it.
#include "hall/solar_date.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hall/sale_store.h"

namespace scalelink::hall {
namespace {

using namespace std::chrono;

TEST(SolarDateTest, GregorianDaysBecomeSolarHijriDates) {
  struct Case {
    year_month_day day;
    SolarDate solar;
  };
  const Case cases[] = {
      {2007y / March / 21, {1386, 1, 1}},  // the first year a sale record can carry
      {2022y / December / 12, {1401, 9, 21}},
      {2023y / March / 20, {1401, 12, 29}},  // 1401 is a common year
      {2023y / March / 21, {1402, 1, 1}},
      {2023y / September / 22, {1402, 6, 31}},
      {2023y / September / 23, {1402, 7, 1}},
      {2024y / March / 19, {1402, 12, 29}},
      {2024y / March / 20, {1403, 1, 1}},
      {2025y / March / 20, {1403, 12, 30}},  // 1403 is a leap year
      {2025y / March / 21, {1404, 1, 1}},
      {2021y / March / 20, {1399, 12, 30}},
  };
  for (const Case& c : cases) {
    const SolarDate got = ToSolar(c.day);
    EXPECT_EQ(got, c.solar) << static_cast<int>(c.day.year()) << "-"
                            << static_cast<unsigned>(c.day.month()) << "-"
                            << static_cast<unsigned>(c.day.day()) << " gave " << got.Year << "/"
                            << got.Month << "/" << got.Day;
  }
}

TEST(SolarDateTest, OnlyDaysThatExistAreTakenAsDates) {
  struct Case {
    const char* text;
    bool exists;
  };
  const Case cases[] = {
      {"1403/12/30", true},   // a leap year of the calendar
      {"1400/12/30", true},   // a leap year as the scales count (every fourth)
      {"1401/12/30", false},  // neither
      {"1401/07/30", true},  {"1401/07/31", false}, {"1401/06/31", true},
      {"1401/13/01", false}, {"1401/00/10", false}, {"2024-02-29", true},
      {"2023-02-29", false}, {"2026-02-30", false}, {"2026-04-31", false},
  };
  for (const Case& c : cases) {
    SaleFilter filter;
    if (c.exists) {
      EXPECT_NO_THROW(ParseSince(c.text, filter)) << c.text;
    } else {
      EXPECT_THROW(ParseSince(c.text, filter), std::invalid_argument) << c.text;
    }
  }
}

// A record keeps four bits of the year: the stored date takes the latest year with those bits
// that does not put the sale after its arrival (plus a day for a clock ahead, and the time
// zones ahead of UTC).
TEST(SolarDateTest, AWrappedSaleYearIsResolvedByItsArrival) {
  struct Case {
    const char* record;
    const char* received;
    const char* resolved;
  };
  // 2026-12-13 is 1405/09/22.
  const char* today = "2026-12-13T04:00:00.000Z";
  const Case cases[] = {
      {"1389/09/22", today, "1405/09/22"},  // 1405 sent as 1389
      {"1389/09/23", today, "1405/09/23"},  // a scale clock a day ahead
      {"1389/09/25", today, "1389/09/25"},  // 1405/09/25 is still to come
      {"1388/12/29", today, "1404/12/29"},  // last year
      {"1401/09/21", today, "1401/09/21"},  // 1417 is far ahead
      {"1389/00/00", today, "1405/00/00"},  // as stored, only the year resolved
      // Before the wrap nothing changes, and a year is never moved back before the record's.
      {"1401/09/21", "2022-12-12T08:00:00.000Z", "1401/09/21"},
      {"1386/01/05", "2022-12-12T08:00:00.000Z", "1386/01/05"},
      {"1401/10/05", "2022-12-12T08:00:00.000Z", "1401/10/05"},
      // What is not a date stays as it is.
      {"", today, ""},
      {"1389/9/22", today, "1389/9/22"},
      {"1389/09/22", "", "1389/09/22"},
      {"1389/09/22", "2026-13-45T00:00", "1389/09/22"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveSaleDate(c.record, c.received), c.resolved)
        << c.record << " received " << c.received;
  }
}

}  // namespace
}  // namespace scalelink::hall
