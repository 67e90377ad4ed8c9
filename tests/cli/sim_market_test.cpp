// What the simulated market puts on its scales: today's date as a sale record can carry it, and
// product names the scales can show.
#include "cli/sim_market.h"

#include <gtest/gtest.h>

#include "cli/solar_date.h"
#include "sim/scale_state.h"

namespace scalelink::cli {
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

TEST(SolarDateTest, DatesOutsideTheRecordsYearsAreClamped) {
  EXPECT_EQ(ClampToSaleRecord({1405, 9, 21}), (SolarDate{1401, 9, 21}));
  EXPECT_EQ(ClampToSaleRecord({1380, 5, 5}), (SolarDate{1386, 5, 5}));
  EXPECT_EQ(ClampToSaleRecord({1403, 12, 30}), (SolarDate{1401, 12, 29}));
  EXPECT_EQ(ClampToSaleRecord({1392, 12, 30}), (SolarDate{1392, 12, 30}));
}

// Every letter has a scale code; the scales know one yeh, so the Persian one reads back as the
// Arabic one, as Windows-1256 has it.
TEST(DemoProductsTest, EveryNameSurvivesTheScalesCharacterSet) {
  for (const DemoProduct& product : DemoProducts()) {
    std::string expected = product.Name;
    for (std::size_t at; (at = expected.find("\u06CC")) != std::string::npos;) {
      expected.replace(at, 2, "\u064A");
    }
    EXPECT_EQ(sim::CodesText(sim::NameCodes(product.Name)), expected);
  }
}

}  // namespace
}  // namespace scalelink::cli
