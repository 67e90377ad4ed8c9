/*
 * These tests check the control's properties and its shared state, using RecordingSite to capture
 * the property-change notices and extent requests the control sends. Model and CommPort repair
 * out-of-range writes, and CommPort also repairs the caller's variable; ConnectionType is kept as
 * written. Persistence goes through a property bag that saves three properties and falls back to
 * defaults on unreadable values. Answer slots outside 1–150 throw, and clearing leaves 16-bit
 * zeros. Controls on one thread share the link state, and each new control resets it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "control/recording_host.h"
#include "control/scale_control.h"
#include "encoding/char_tables.h"
#include "link/link_state.h"
#include "platform/container.h"
#include "platform/serial_port.h"

namespace scalelink {
namespace {

using RecordingSite = testing::RecordingHost;

TEST(ControlProperties, ModelKeepsOneToThreeAndRepairsTheRest) {
  struct Case {
    int written;
    int stored;
  };
  // Values 1–3 are kept as written. Everything else, including 4 and 5, which ModEnum names, is
  // stored as 1, and the encoding's ModelCode follows the stored value.
  const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 1}, {0, 1}, {-7, 1}, {1000, 1}};
  for (const Case& c : cases) {
    RecordingSite site;
    ZelvorScaleOCX3 control(&site);
    control.Model(static_cast<ModEnum>(c.written));
    EXPECT_EQ(control.Model(), c.stored) << "written " << c.written;
    EXPECT_EQ(encoding::Encoding().ModelCode, c.stored) << "written " << c.written;
    // A new site per case means exactly one notice, even when the value was repaired.
    EXPECT_EQ(site.changed, std::vector<std::string>{"Model"});
  }
}

TEST(ControlProperties, CommPortRepairsTheCallersVariableToo) {
  struct Case {
    int written;
    int stored;
  };
  // Values 1, 2 and 4 are kept, while 7, 0, −1 and 5 become 1. The variable is read after the call
  // because CommPort repairs it through the reference.
  const Case cases[] = {{7, 1}, {0, 1}, {-1, 1}, {1, 1}, {2, 2}, {4, 4}, {5, 1}};
  for (const Case& c : cases) {
    ZelvorScaleOCX3 control;
    auto value = static_cast<ComEnum>(c.written);
    control.CommPort(value);
    EXPECT_EQ(control.CommPort(), c.stored) << "written " << c.written;
    EXPECT_EQ(value, c.stored) << "the caller's variable, written " << c.written;
    EXPECT_EQ(control.Serial().CommPort(), c.stored);
  }
}

TEST(ControlProperties, ConnectionTypeIsStoredUncheckedAndNotified) {
  RecordingSite site;
  ZelvorScaleOCX3 control(&site);
  // A new control starts at 0, which is neither RS232 nor LAN.
  EXPECT_EQ(control.ConnectionType(), 0);
  control.ConnectionType(static_cast<TypeEnum>(9));
  EXPECT_EQ(control.ConnectionType(), 9);
  EXPECT_EQ(site.changed, std::vector<std::string>{"ConnectionType"});
}

TEST(ControlProperties, NetWorkChangesNoNotification) {
  RecordingSite site;
  ZelvorScaleOCX3 control(&site);
  control.NetWork(true);
  EXPECT_TRUE(control.NetWork());
  EXPECT_TRUE(site.changed.empty());
}

TEST(ControlProperties, ResizeSnapsBack) {
  RecordingSite site;
  ZelvorScaleOCX3 control(&site);
  // Every requested size, including the current one, ends as 1200 by 495 twips, and the site is
  // sent the same extent each time.
  for (auto [w, h] : {std::pair{0, 0}, {5000, 3000}, {1200, 495}, {-1, 10}}) {
    control.Resize(w, h);
    EXPECT_EQ(control.WidthTwips(), 1200);
    EXPECT_EQ(control.HeightTwips(), 495);
    EXPECT_EQ(site.width, 1200);
    EXPECT_EQ(site.height, 495);
  }
}

TEST(ControlPersistence, EmptyBagGivesDefaults) {
  platform::MemoryPropertyBag bag;
  ZelvorScaleOCX3 control;
  control.ReadProperties(bag);
  EXPECT_EQ(control.Model(), 1);
  EXPECT_FALSE(control.NetWork());
  EXPECT_EQ(control.CommPort(), 1);
}

TEST(ControlPersistence, SaveAndLoadKeepsThreePropertiesButNotTheConnectionType) {
  platform::MemoryPropertyBag bag;
  {
    ZelvorScaleOCX3 control;
    control.Model(Cedar);
    control.NetWork(true);
    ComEnum port = COM3;
    control.CommPort(port);
    control.ConnectionType(LAN);
    control.WriteProperties(bag);
  }
  // ConnectionType is never written, and the saved kinds are Long for Model and Byte for CommPort.
  EXPECT_FALSE(bag.Contains("ConnectionType"));
  EXPECT_EQ(bag.ReadProperty("Model", Variant()).kind(), VariantKind::Long);
  EXPECT_EQ(bag.ReadProperty("CommPort", Variant()).kind(), VariantKind::Byte);

  ZelvorScaleOCX3 loaded;
  loaded.ReadProperties(bag);
  EXPECT_EQ(loaded.Model(), Cedar);
  EXPECT_TRUE(loaded.NetWork());
  EXPECT_EQ(loaded.CommPort(), COM3);
  // Because the bag has no ConnectionType, the loaded control keeps its starting 0 rather than
  // LAN.
  EXPECT_EQ(loaded.ConnectionType(), 0);
}

TEST(ControlPersistence, UnreadableStoredValuesFallBackToDefaults) {
  platform::MemoryPropertyBag bag;
  // Text where a number or boolean is expected, and a CommPort of 300, are each read back as the
  // default value.
  bag.WriteProperty("Model", Variant::Text("Cedar"), Variant());
  bag.WriteProperty("NetWork", Variant::Text("maybe"), Variant());
  bag.WriteProperty("CommPort", Variant::Long(300), Variant());
  ZelvorScaleOCX3 control;
  control.ReadProperties(bag);
  EXPECT_EQ(control.Model(), 1);
  EXPECT_FALSE(control.NetWork());
  EXPECT_EQ(control.CommPort(), 1);
}

TEST(ControlAnswers, SlotsOutsideOneTo150AreRunTimeErrors) {
  ZelvorScaleOCX3 control;
  // Each value goes through uint8_t, so 255 is the largest slot index that can be passed at all.
  for (int nom : {0, 151, 255}) {
    EXPECT_THROW(control.Answer(static_cast<std::uint8_t>(nom)), std::out_of_range) << nom;
    EXPECT_THROW(control.SaleAnswer(static_cast<std::uint8_t>(nom)), std::out_of_range) << nom;
  }
  EXPECT_NO_THROW(control.Answer(150));
}

TEST(ControlAnswers, ClearingLeavesSixteenBitZeros) {
  ZelvorScaleOCX3 control;
  control.Answers()(1) = Variant::Double(12.5);
  control.SetErrNumber(ErrNoAnswer);
  link::Link().ReceiveBuffer(3) = 36;
  control.ClearAnswers();
  EXPECT_EQ(control.Answer(1), Variant::Integer(0));
  // Variant equality also compares kind, so a cleared slot must hold Integer 0 and not Double 0.
  EXPECT_NE(control.Answer(1), Variant::Double(0));
  EXPECT_EQ(control.ErrNumber(), 0);
  EXPECT_EQ(link::Link().ReceiveBuffer(3), 0);

  control.SaleAnswers()(80) = Variant::Byte(7);
  link::Link().SaleReceiveBuffer(4) = 10;
  control.ClearSaleAnswers();
  EXPECT_EQ(control.SaleAnswer(80), Variant::Integer(0));
  EXPECT_EQ(link::Link().SaleReceiveBuffer(4), 0);
}

TEST(ControlSharedState, ControlsOnOneThreadShareTheLinkStateAndANewOneResetsIt) {
  ZelvorScaleOCX3 first;
  auto& link = link::Link();
  link.PollingActive = true;
  link.CommandBusy = true;
  link.PacketCount = 5;
  link.Log(5).Data = "old";

  // Constructing the second control resets the thread's link state, including the flags set
  // through the first control. The log keeps its 1000 rows but its old data is erased.
  ZelvorScaleOCX3 second;
  EXPECT_FALSE(link.PollingActive);
  EXPECT_FALSE(link.CommandBusy);
  EXPECT_EQ(link.PacketCount, 0u);
  EXPECT_EQ(link.Log(5).Data, "");
  EXPECT_EQ(link.Log.Rows(), 1000u);

  second.Model(Cedar);
  // ModelCode belongs to the thread, so a Model written through the second control shows there
  // directly.
  EXPECT_EQ(encoding::Encoding().ModelCode, 3) << "ModelCode is the thread's, not the control's";
}

TEST(ControlSharedState, ControlsOnDifferentThreadsDoNotShare) {
  ZelvorScaleOCX3 here;
  link::Link().SaleIP = "10.0.0.1";
  link::LinkState* there = nullptr;
  std::string seenThere;
  // The control on the other thread sees a different link state, and the SaleIP set here is empty
  // there.
  std::thread other([&] {
    ZelvorScaleOCX3 control;
    there = &link::Link();
    seenThere = link::Link().SaleIP;
  });
  other.join();
  EXPECT_NE(there, &link::Link());
  EXPECT_EQ(seenThere, "");
  // SaleIP is cleared so that later tests on this thread start with an empty value.
  link::Link().SaleIP.clear();
}

}  // namespace
}  // namespace scalelink
