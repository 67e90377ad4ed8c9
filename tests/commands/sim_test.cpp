// The commands against the simulated scale on its own thread: what the scale stored, and what the
// host reads back from it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "commands/command_fixture.h"
#include "sales/sale_records.h"
#include "sim/simulated_scale.h"

namespace scalelink::testing {
namespace {

// Drives real commands from the fixture's control against a simulated scale at the LAN fixture's
// address and port. Each test then checks both sides: what the scale stored, read through State(),
// and what the control's Answer slots hold after the matching read. SetUp blocks until the control
// counts at least one scale, so every test starts with the scale known, and TearDown destroys the
// scale before the base fixture. The text constants are UTF-8 byte strings, compared with the
// scale's own codes through sim::NameCodes and sim::LineCodes.
const std::string kBread = "\xD9\x86\xD8\xA7\xD9\x86";  // noon alef noon
const std::string kShop = "\xD9\x81\xD8\xB1\xD9\x88\xD8\xB4\xDA\xAF\xD8\xA7\xD9\x87";
const std::string kThanks = "\xD8\xA8\xD8\xA7 \xD8\xAA\xD8\xB4\xDA\xA9\xD8\xB1";

class SimCommandTest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    sim::ScaleOptions options;
    options.LocalAddress = kIp;
    options.Port = port;
    scale = std::make_unique<sim::SimulatedScale>(options);
    // MaxScaleNO reaching 1 means the control has registered the scale. The ASSERT stops the test
    // if that does not happen within the bound, so no commands run against nothing.
    ASSERT_TRUE(RunUntil([&] { return control->MaxScaleNO() >= 1; }, 10000));
  }
  void TearDown() override {
    // The scale goes first, while the control from the base fixture still exists.
    scale.reset();
    LanTest::TearDown();
  }
  std::unique_ptr<sim::SimulatedScale> scale;
};

TEST_F(SimCommandTest, AProductMemoryRoundTrip) {
  // The name is written with a space on each side, and the stored record expects it without them.
  // 16777217 is 2^24 + 1, and the scale stores it exactly as an integer.
  ASSERT_TRUE(control->WriteDirectMemory(7, 1, " " + kBread + " ", 1234, 16777217, 5, true, kIp));
  const sim::ProductMemory stored = scale->State().Memories[7];
  EXPECT_EQ(stored.RecordType, 171);
  EXPECT_EQ(stored.Name, sim::NameCodes(kBread));
  EXPECT_EQ(stored.UnitPrice, 1234u);
  EXPECT_EQ(stored.GPrice, 16777217u);
  EXPECT_EQ(stored.GWeight, 5u);

  ASSERT_TRUE(control->ReadDirectMemory(7, kIp));
  // The record type reads back as 170, not the 171 stored, and the name comes back padded with 12
  // trailing spaces.
  EXPECT_EQ(control->Answer(1), Variant::Integer(170));
  EXPECT_EQ(control->Answer(2), Variant::Text(kBread + std::string(12, ' ')));
  EXPECT_EQ(control->Answer(3), Variant::Single(1234));
  // The G price returns as a Single, which cannot hold 2^24 + 1, so 16777217 rounds to the nearest
  // float, 16777216.
  EXPECT_EQ(control->Answer(4), Variant::Single(16777216));
  EXPECT_EQ(control->Answer(5), Variant::Single(5));
  EXPECT_EQ(control->Answer(6), Variant::Integer(1));

  // Erasing the scale's memory leaves a cleared record behind.
  ASSERT_TRUE(control->EraseE2prom(kIp));
  EXPECT_EQ(scale->State().Erasures, 1);
  ASSERT_TRUE(control->ReadDirectMemory(7, kIp));
  // A cleared record answers with Byte 0 instead of the Integer type seen above, and with an empty
  // name.
  EXPECT_EQ(control->Answer(1), Variant::Byte(0));
  EXPECT_EQ(control->Answer(2), Variant::Text(""));
}

TEST_F(SimCommandTest, SettingsRoundTrip) {
  ASSERT_TRUE(control->WriteDescription(kShop + " " + kBread, kThanks, kIp));
  // The combined shop line is kept in the scale as line codes, not as the host's UTF-8.
  EXPECT_EQ(scale->State().ShopName, sim::LineCodes(kShop + " " + kBread));
  ASSERT_TRUE(control->ReadDescription(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Text(kShop + " " + kBread));
  EXPECT_EQ(control->Answer(2), Variant::Text(kThanks));

  // Arguments are minute, hour, day, month and year. The reads format them as hour:minute and
  // year/month/day, with the month zero-padded to 06.
  ASSERT_TRUE(control->WriteClockDate(30, 14, 31, 6, 1390, kIp));
  EXPECT_EQ(scale->State().Clock, (sim::ClockDate{30, 14, 31, 6, 1390}));
  ASSERT_TRUE(control->ReadClockDate(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Text("14:30"));
  EXPECT_EQ(control->Answer(2), Variant::Text("1390/06/31"));

  ASSERT_TRUE(control->WriteScaleInfo(3, 2, "ZSN654321", kIp));
  ASSERT_TRUE(control->ReadScaleInfo(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Double(3));
  EXPECT_EQ(control->Answer(2), Variant::Integer(2));
  // The serial number is written with letters in front and read back as its six digits only. Slot
  // 99 holds 000.
  EXPECT_EQ(control->Answer(3), Variant::Text("654321"));
  EXPECT_EQ(control->Answer(99), Variant::Text("000"));

  ASSERT_TRUE(control->WriteFactorNumber(2000, kIp));
  ASSERT_TRUE(control->ReadFactorNumber(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Integer(2000));

  Variant one = Variant::Integer(1);
  ASSERT_TRUE(control->WriteAccessCode(0, 0, 0, 1, Variant::Integer(0), one, kIp));
  ASSERT_TRUE(control->WritePavilionNumber(3, 120, kIp));
  ASSERT_TRUE(control->ManagerLockOn(kIp));
  const sim::ScaleState state = scale->State();
  // The six access arguments end up in one stored flags value, and this combination stores 40.
  EXPECT_EQ(state.AccessFlags, 40);
  EXPECT_EQ(state.IDNo, 3);
  EXPECT_EQ(state.PavilionNo, 120);
  ASSERT_TRUE(control->ReadManagerLock(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Boolean(true));

  // Restoring defaults counts a load in the scale and clears the manager lock set just above.
  ASSERT_TRUE(control->DefaultEErom(kIp));
  EXPECT_EQ(scale->State().DefaultLoads, 1);
  ASSERT_TRUE(control->ReadManagerLock(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Boolean(false));
}

TEST_F(SimCommandTest, VersionAndDisplayAsTheScaleReportsThem) {
  scale->Update([](sim::ScaleState& s) {
    // The expected answers put the top bit of display byte 0 in slot 1 and the low bit of byte 15
    // in slot 128. Slot 2 stays 0, and DisplayNumber appears in slot 129.
    s.Display[0] = 0x80;
    s.Display[15] = 0x01;
    s.DisplayNumber = 300;
  });
  ASSERT_TRUE(control->ReadDisplay(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Double(1));
  EXPECT_EQ(control->Answer(2), Variant::Double(0));
  EXPECT_EQ(control->Answer(128), Variant::Integer(1));
  EXPECT_EQ(control->Answer(129), Variant::Single(300));

  ASSERT_TRUE(control->ReadVersion(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Double(66051));
  EXPECT_EQ(control->Answer(2), Variant::Integer(15));
}

// A scale that completes a sale while the PC is asking it something: its report goes out in two
// pieces and the PC's request comes in between. The report reaches the host as it was sold and
// the command gets its own answer, whether it is a plain command or an activation.
TEST_F(SimCommandTest, AReportPushedWhileTheScaleIsAskedLeavesTheAnswerToTheCommand) {
  sales::SaleRecord sale = sales::test::WorkedSale();
  sale.Price = 4321;
  sale.Weight = 765;
  // The weight is a marker: the weight case passes only if its answer is this value, not something
  // taken from the report.
  scale->SetWeight(0x010203);
  // The report is sent in two pieces with a 300 ms gap, so a command issued right after PushSales
  // is answered between them.
  scale->SetReportSplit(300);
  struct Case {
    const char* name;
    std::function<bool()> command;
  };
  const Case cases[] = {
      {"weight",
       [&] { return control->ReadWeight(kIp) && control->Answer(1).AsDouble() == 0x010203; }},
      {"activation", [&] { return control->ActivateScale(kIp, false); }},
  };
  // Each case runs the same sale report against a different kind of command.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the one-event check below counts only this case's report.
    host.events.clear();
    scale->PushSales({sale});  // its second piece leaves 300 ms later
    EXPECT_TRUE(c.command());
    EXPECT_EQ(control->ErrNumber(), 0);
    ASSERT_TRUE(RunUntil([&] { return !host.events.empty(); }));
    // Exactly one event means the report is neither lost nor delivered twice when the command's
    // exchange falls between its pieces.
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].args[5], Variant::Double(4321));
    EXPECT_EQ(host.events[0].args[6], Variant::Double(765));
  }
}

}  // namespace
}  // namespace scalelink::testing
