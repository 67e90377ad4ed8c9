// The control against simulated scales that run on their own threads, over real loopback TCP.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "control/recording_host.h"
#include "control/scale_control.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/container.h"
#include "platform/event_loop.h"
#include "sales/sale_records.h"
#include "sim/simulated_scale.h"

namespace scalelink {
namespace {

// Builds the numbered sale `invoice` with its Memory overridden; the sales test passes each
// scale's index, so every scale's records differ.
sales::SaleRecord Sale(std::uint16_t memory, std::uint16_t invoice) {
  sales::SaleRecord s = sales::test::NumberedSale(invoice);
  s.Memory = memory;
  return s;
}

// Each test gets a fresh control that listens over LAN, with a recording host that collects the
// events the control raises.
class LanSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control = std::make_unique<ZelvorScaleOCX3>(&host);
    control->ConnectionType(LAN);
    // AddScale reads the port back through ListeningPort, so scales can be added only after this
    // call.
    control->OpenConnection(0);
  }
  sim::SimulatedScale& AddScale(const std::string& ip) {
    sim::ScaleOptions options;
    options.LocalAddress = ip;
    options.Port = control->ListeningPort();
    scales.push_back(std::make_unique<sim::SimulatedScale>(options));
    // Waits until the control's row count has grown by one, so scales join one at a time and the
    // first one added is row 1.
    const auto want = control->MaxScaleNO() + 1;
    EXPECT_TRUE(RunUntil([&] { return control->MaxScaleNO() >= want; }));
    return *scales.back();
  }
  // Turns this thread's event loop until done() holds; false if it still fails after ms
  // milliseconds (10 s by default).
  bool RunUntil(const std::function<bool()>& done, std::int64_t ms = 10000) {
    return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + ms);
  }

  testing::RecordingHost host;
  std::unique_ptr<ZelvorScaleOCX3> control;
  // Declared after control, so the scales are destroyed before it.
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
};

TEST_F(LanSimTest, ReadWeightOfASimulatedScale) {
  auto& scale = AddScale("127.0.0.2");
  scale.SetWeight(1193046);
  ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->Answer(1), Variant::Double(1193046));
  EXPECT_EQ(scale.Requests().back(), std::string("\x00\x00\x23\x00\x52", 5));
}

// Every stored and pushed sale of several scales reaches the host exactly once, while the host
// keeps reading weights in between.
TEST_F(LanSimTest, EverySaleArrivesExactlyOnce) {
  constexpr int kScales = 3;
  constexpr int kStored = 25;  // three reports each: 10 + 10 + 5
  for (int i = 0; i < kScales; ++i) {
    auto& scale = AddScale("127.0.0." + std::to_string(2 + i));
    std::vector<sales::SaleRecord> stored;
    // Each scale stores sales numbered 0 to 24, all carrying that scale's index as Memory.
    for (int n = 0; n < kStored; ++n) stored.push_back(Sale(static_cast<std::uint16_t>(i), n));
    scale.StoreSales(stored);
  }
  // From here the timer's passes drain the stored sales while the loop below pushes sales and
  // reads weights in between.
  control->ActiveTimer();
  for (int i = 0; i < kScales; ++i) {
    scales[i]->PushSales({Sale(static_cast<std::uint16_t>(i), 1000)});
    // Reads from the next scale in turn: for i = 2 that is scales[0].
    EXPECT_TRUE(control->ReadWeight(scales[(i + 1) % kScales]->IP()));
  }
  // 3 × (25 stored + 1 pushed) = 78 events.
  const std::size_t total = kScales * (kStored + 1);
  ASSERT_TRUE(RunUntil([&] {
    for (auto& s : scales) {
      if (s->StoredSales() != 0) return false;
    }
    // Only `>=` here; the exact count is checked at the end, so extra events still fail the test.
    return host.events.size() >= total;
  })) <<
      [&] {
        // On failure, reports the event count, each scale's remaining stored sales and the link's
        // busy, polling and row-activation state.
        std::string state = "events " + std::to_string(host.events.size()) + "; stored:";
        for (auto& s : scales) state += " " + s->IP() + "=" + std::to_string(s->StoredSales());
        const auto& link = link::Link();
        state += "; busy " + std::to_string(link.CommandBusy) + " polling " +
                 std::to_string(link.PollingActive) + " depth " +
                 std::to_string(link.ExchangeDepth);
        for (int i = 1; i <= control->MaxScaleNO(); ++i) {
          state += "; row " + std::to_string(i) + " activated " +
                   std::to_string(link.ScaleTable[i].Activated);
        }
        return state;
      }();
  std::set<std::pair<std::string, int>> seen;
  for (const auto& [args] : host.events) {
    // Keyed on event arguments 7 and 4; a false `.second` means the same pair came twice.
    EXPECT_TRUE(seen.insert({args[7].text(), args[4].integer()}).second)
        << "duplicate sale " << args[7].text() << " #" << args[4].integer();
  }
  EXPECT_EQ(host.events.size(), total);
}

// A scale that has dropped its connection: the command to it fails with the timeout code instead
// of hanging or being reported as answered, and the scale that stayed is still served.
TEST_F(LanSimTest, ACommandToAScaleThatHasGoneEndsWithTheTimeoutCode) {
  auto& gone = AddScale("127.0.0.2");
  auto& stayed = AddScale("127.0.0.3");
  gone.Disconnect();
  ASSERT_TRUE(RunUntil([&] { return !gone.Connected(); }));
  // Waits for both sides to notice: the scale's own state first, then the control's row 1.
  ASSERT_TRUE(RunUntil([&] { return !control->ScaleConnected(1); }));
  EXPECT_FALSE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->ErrNumber(), 3);
  // The failed command must leave the link idle, or the read from the remaining scale would not
  // run.
  EXPECT_FALSE(link::Link().CommandBusy);
  stayed.SetWeight(5);
  ASSERT_TRUE(control->ReadWeight("127.0.0.3"));
  EXPECT_EQ(control->ErrNumber(), 0);
  EXPECT_EQ(control->Answer(1), Variant::Double(5));
}

// What a C++ host shows of a registry row: its connection and whether its scale acknowledged an
// activation; rows that do not exist are neither.
TEST_F(LanSimTest, RowStatusFollowsTheConnectionAndTheActivation) {
  AddScale("127.0.0.2");
  EXPECT_TRUE(control->ScaleConnected(1));
  EXPECT_FALSE(control->ScaleActivated(1));
  // A 50 ms interval lets the timer's activation of row 1 happen quickly.
  control->SetActivationInterval(50);
  control->ActiveTimer();
  ASSERT_TRUE(RunUntil([&] { return control->ScaleActivated(1); }));
  // Covers negative, zero, one past the last row (only row 1 exists) and a far-out row.
  for (const std::int16_t row : {-1, 0, 2, 1001}) {
    EXPECT_FALSE(control->ScaleConnected(row)) << row;
    EXPECT_FALSE(control->ScaleActivated(row)) << row;
  }
}

TEST_F(LanSimTest, AScaleThatReconnectsIsAddressedOnItsNewConnection) {
  auto& scale = AddScale("127.0.0.2");
  scale.Disconnect();
  ASSERT_TRUE(RunUntil([&] { return !scale.Connected(); }));
  scale.Connect();
  // The reconnect takes a new row, 2, rather than reusing row 1.
  ASSERT_TRUE(RunUntil([&] { return control->MaxScaleNO() == 2; }));
  // The IP now resolves to the new row, so the read below goes over the live connection.
  EXPECT_EQ(control->SocketIndexOfIP("127.0.0.2"), 2);
  scale.SetWeight(77);
  ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->Answer(1), Variant::Double(77));
}

}  // namespace
}  // namespace scalelink
