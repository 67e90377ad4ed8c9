#pragma once
// A control on the serial line and a simulated scale at the line's far end, both on the test's
// thread: the scale's pseudo-terminal and timers run in the control's own waits, so a virtual
// clock runs quiet times and timer ticks at once and every exchange is deterministic.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/scale_control.h"
#include "lan/lan_fixture.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sales/sale_decoder.h"
#include "sales/sale_records.h"
#include "sim/serial_device.h"

namespace scalelink::testing {

// Real time a virtual-clock wait gives characters in flight through the pseudo-terminal before
// it moves the clock on. Far longer than a round trip, so a busy machine does not make it flaky.
constexpr int kSettleMs = 30;

// The weight request as it travels: address 0, 0, row 35, no payload, check byte 0x52.
inline const std::string kWeightRequest = Bytes({0, 0, 35, 0, 0x52});

// The worked sale with another memory.
inline sales::SaleRecord Sale(std::uint16_t memory) {
  sales::SaleRecord s = sales::test::WorkedSale();
  s.Memory = memory;
  return s;
}

inline std::vector<sales::SaleRecord> Sales(int n) {
  std::vector<sales::SaleRecord> out;
  for (int i = 0; i < n; ++i) out.push_back(Sale(static_cast<std::uint16_t>(298 + i)));
  return out;
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SCALELINK_COM1", scale.DevicePath().c_str(), 1);
    // The link state is the thread's: text a previous test's line left behind is not ours.
    link::Link().SerialRxText.clear();
    control = std::make_unique<ZelvorScaleOCX3>(&host);
    control->ConnectionType(RS232);
  }
  void TearDown() override {
    control.reset();
    ::unsetenv("SCALELINK_COM1");
  }

  // Runs events until pred holds; false after ms on the thread's clock.
  static bool RunUntil(const std::function<bool()>& pred, std::int64_t ms = 5000) {
    return platform::EventLoop::Current().RunUntil(pred, platform::NowMs() + ms);
  }
  // Lets ms pass on the thread's clock with events running.
  static void Let(std::int64_t ms) {
    RunUntil([] { return false; }, ms);
  }

  sim::SerialScaleDevice scale;
  RecordingHost host;
  std::unique_ptr<ZelvorScaleOCX3> control;
};

}  // namespace scalelink::testing
