// A handful of the commands over the serial line, against the simulated scale at the far end of
// a pseudo-terminal: the same frames and the same answers as on the LAN.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <memory>

#include "commands/command_fixture.h"
#include "platform/container.h"
#include "sim/serial_device.h"

namespace scalelink::testing {
namespace {

const std::string kBread = "\xD9\x86\xD8\xA7\xD9\x86";  // noon alef noon

class SerialCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SCALELINK_COM1", scale.DevicePath().c_str(), 1);
    link::Link().SerialRxText.clear();  // the thread's line text; a previous test's is not ours
    control = std::make_unique<ZelvorScaleOCX3>();
    control->ConnectionType(RS232);
  }
  void TearDown() override {
    control.reset();
    ::unsetenv("SCALELINK_COM1");
  }
  std::vector<std::string> Requests() { return scale.Requests(); }

  // The scale is on this thread too: its line and its processing time run in the control's own
  // waits, on the same virtual clock, so no answer depends on another thread being scheduled in
  // time. The real-time window only lets characters through the pseudo-terminal.
  sim::SerialScaleDevice scale{sim::SerialOptions{.ProcessingMs = 5}};
  std::unique_ptr<ZelvorScaleOCX3> control;
  platform::VirtualClock clock{100};
};

TEST_F(SerialCommandTest, MemoryClockAndMaintenanceRoundTrips) {
  ASSERT_TRUE(control->WriteDirectMemory(7, 1, kBread, 70000, 16777217, 5, true, ""));
  ASSERT_TRUE(control->ReadDirectMemory(7, ""));
  EXPECT_EQ(control->Answer(1), Variant::Integer(170));
  EXPECT_EQ(control->Answer(2), Variant::Text(kBread + std::string(12, ' ')));
  EXPECT_EQ(control->Answer(3), Variant::Single(70000));
  EXPECT_EQ(control->Answer(4), Variant::Single(16777216));
  EXPECT_EQ(control->Answer(6), Variant::Integer(1));

  ASSERT_TRUE(control->WriteClockDate(30, 14, 31, 6, 1390, ""));
  ASSERT_TRUE(control->ReadClockDate(""));
  EXPECT_EQ(control->Answer(1), Variant::Text("14:30"));
  EXPECT_EQ(control->Answer(2), Variant::Text("1390/06/31"));

  ASSERT_TRUE(control->EraseE2prom(""));
  EXPECT_EQ(scale.State().Erasures, 1);

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], ScaleFrame(21, Join({{0, 7, 171, 39, 10, 39},
                                              Repeat(44, 12),
                                              {1, 17, 112, 1, 0, 0, 1, 0, 0, 0, 5}})));
  EXPECT_EQ(requests[1], ScaleFrame(22, {0, 7}));
  EXPECT_EQ(requests[2], ScaleFrame(18, {30, 14, 31, 6, 90, 0, 0, 0}, 0, 5));
  EXPECT_EQ(requests[3], ScaleFrame(28, {}));
  EXPECT_EQ(requests[4], ScaleFrame(31, {}));
}

// A form saved with a model-3 scale and loaded again: the loaded model picks the character
// tables, so alef and alef with madda reach the scale as model 3 has them, and read back right.
TEST_F(SerialCommandTest, AModelThreeFormReloadedWritesAndReadsItsLetters) {
  const std::string kAlefs = "\xD8\xA7\xD8\xA2\xD8\xA7";  // alef, alef with madda, alef
  ASSERT_NE(sim::NameCodes(kAlefs, 3), sim::NameCodes(kAlefs, 1)) << "the models differ here";
  platform::MemoryPropertyBag bag;
  control->Model(Cedar);
  control->WriteProperties(bag);
  control.reset();
  control = std::make_unique<ZelvorScaleOCX3>();  // a new control starts on model 1's tables
  control->ReadProperties(bag);
  control->ConnectionType(RS232);

  ASSERT_TRUE(control->WriteDirectMemory(7, 1, kAlefs, 100, 0, 0, false, ""));
  EXPECT_EQ(scale.State().Memories[7].Name, sim::NameCodes(kAlefs, 3));
  ASSERT_TRUE(control->ReadDirectMemory(7, ""));
  EXPECT_EQ(control->Answer(2), Variant::Text(kAlefs + std::string(12, ' ')));
}

TEST_F(SerialCommandTest, ArgumentsAreRefusedBeforeTheLineIsTouched) {
  for (const auto& call : std::vector<std::function<bool()>>{
           [&] { return control->WriteClockDate(0, 13, 1, 1, 1390, ""); },
           [&] { return control->WriteFactorNumber(2000.5f, ""); },
           [&] { return control->ReadDirectMemory(771, ""); },
       }) {
    EXPECT_FALSE(call());
    EXPECT_EQ(control->ErrNumber(), ErrArgument);
  }
  ASSERT_TRUE(control->ReadScaleInfo(""));
  EXPECT_EQ(control->Answer(3), Variant::Text("123456"));
  EXPECT_EQ(control->Answer(99), Variant::Text("789"));
  EXPECT_EQ(Requests(), std::vector<std::string>{ScaleFrame(15, {})});
}

}  // namespace
}  // namespace scalelink::testing
