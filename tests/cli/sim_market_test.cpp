// What the simulated market puts on its scales: product names the scales can show.
#include "cli/sim_market.h"

#include <gtest/gtest.h>

#include "sim/scale_state.h"

namespace scalelink::cli {
namespace {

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
