// What the simulated market puts on its scales: product names the scales can show; when its
// serial scale has handed over everything.
#include "cli/sim_market.h"

#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include "control/scale_control.h"
#include "platform/clock.h"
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

// A report taken out of the scale's memory is still on the line: the scale is settled only once
// the PC has asked again. One that closed its line as soon as its memory was empty took its last
// report with it, unread by the PC.
TEST(SimulatedSerialMarketTest, SettledOnlyOnceThePcAskedAfterTheLastReport) {
  SimulatedSerialMarket market(6000, 7);
  ::setenv("SCALELINK_COM2", market.DevicePath().c_str(), 1);
  {
    // The control's waits pass at once; the scale, on its own thread, answers in real time.
    platform::VirtualClock clock(150);
    ZelvorScaleOCX3 control;
    control.ConnectionType(RS232);
    ComEnum port = COM2;
    control.CommPort(port);
    bool reported = false;
    for (int i = 0; i < 20 && !reported; ++i) {
      ASSERT_TRUE(control.ActivateScale("", false)) << control.ErrNumber();
      reported = control.ISExistNewSalePacket() != 0;
    }
    ASSERT_TRUE(reported);
    market.StopSelling();
    while (market.Counts().front().Waiting != 0) {
      ASSERT_TRUE(control.ActivateScale("", true)) << control.ErrNumber();
    }
    EXPECT_FALSE(market.Settled());
    ASSERT_TRUE(control.ActivateScale("", true)) << control.ErrNumber();
    EXPECT_TRUE(market.Settled());
  }
  ::unsetenv("SCALELINK_COM2");
}

}  // namespace
}  // namespace scalelink::cli
