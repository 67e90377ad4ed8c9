// The collector on a serial line, against a simulated scale at the far end of a
// pseudo-terminal: the engine's serial line brings the reports, the collector stores and
// acknowledges them and activates the scale on its poll interval.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>

#include "hall/catalogue.h"
#include "hall/collector.h"
#include "hall/member_calls.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sales/sale_records.h"
#include "sim/simulated_serial_scale.h"

namespace scalelink::hall {
namespace {

using sales::test::NumberedSale;

class SerialCollectTest : public ::testing::TestWithParam<sim::ActivationReply> {
 protected:
  void SetUp() override {
    ::setenv("SCALELINK_COM1", scale.DevicePath().c_str(), 1);
    scale.Run([&](sim::SerialScaleDevice& d) { d.Options().Activation = GetParam(); });
    collector = std::make_unique<Collector>(
        store, [this](const std::string& line) { events.push_back(line); });
  }
  void TearDown() override {
    collector.reset();
    ::unsetenv("SCALELINK_COM1");
  }
  bool RunUntil(const std::function<bool()>& done) {
    return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + 30000);
  }
  std::set<int> Invoices() {
    std::set<int> invoices;
    for (const StoredSale& row : store.Sales()) {
      EXPECT_TRUE(invoices.insert(row.Sale.FactorNo).second) << "twice: " << Describe(row.Sale);
    }
    return invoices;
  }

  sim::SimulatedSerialScale scale{sim::SerialOptions{.ProcessingMs = 5}};
  testing::TempDir dir;
  SqliteSaleStore store{dir.File("sales.db")};
  std::vector<std::string> events;
  std::unique_ptr<Collector> collector;
};

TEST_P(SerialCollectTest, StoredAndPushedSalesAreCollectedOnce) {
  scale.Run([](sim::SerialScaleDevice& d) {
    std::vector<sales::SaleRecord> stored;
    for (std::uint16_t n = 0; n < 23; ++n) stored.push_back(NumberedSale(n));
    d.StoreSales(stored);
  });
  // An activation keeps the line for its whole answer time; on a virtual clock those waits pass
  // at once, while the scale, on its own thread's real clock, gets time to answer first.
  platform::VirtualClock clock(
      150);  // generous: the scale thread may be slow to run on a loaded machine
  collector->UseSerial(COM1, false, 50);
  ASSERT_TRUE(RunUntil([&] { return store.SaleCount() == 23; })) << store.SaleCount();
  // The last report was acknowledged: the scale's memory is empty and it was asked once more.
  ASSERT_TRUE(RunUntil([&] {
    return scale.Run([](sim::SerialScaleDevice& d) { return d.State().Activations; }) >= 4;
  }));

  scale.Run([](sim::SerialScaleDevice& d) {
    const std::vector<sales::SaleRecord> pushed = {NumberedSale(100), NumberedSale(101)};
    d.PushSales(pushed, 3);
  });
  ASSERT_TRUE(RunUntil([&] { return store.SaleCount() == 25; })) << store.SaleCount();
  std::set<int> expected;
  for (int n = 0; n < 23; ++n) expected.insert(n);
  expected.insert({100, 101});
  EXPECT_EQ(Invoices(), expected);
  const StoredSale first = store.Sales().front();
  EXPECT_EQ(first.Sale, (SaleValues{1, "1401/09/21", "09:30", 0, 0, 1000, 250, "", 0}));
  EXPECT_EQ(store.Sales().back().Sale.ISRepeat, 3);
  EXPECT_EQ(store.DuplicateCount(), 0);
  EXPECT_EQ(collector->Status().Errors, 0) << (events.empty() ? "" : events.back());
}

// The price list reaches the scale on the line between the polls, while it hands over its sales;
// a scale that stopped answering is read back again once it answers.
TEST_P(SerialCollectTest, ThePriceListReachesTheScaleBetweenPollingPasses) {
  std::vector<Product> list;
  // Few: every exchange on the line takes its waits' settling time in real time.
  for (int m = 1; m <= 2; ++m) {
    list.push_back({m, "\xD8\xB3" + std::to_string(m), 100 * m, 0, std::nullopt, std::nullopt, {}});
  }
  store.ReplaceCatalogue(list);
  scale.Run([](sim::SerialScaleDevice& d) {
    std::vector<sales::SaleRecord> stored;
    for (std::uint16_t n = 0; n < 3; ++n) stored.push_back(NumberedSale(n));
    d.StoreSales(stored);
  });
  platform::VirtualClock clock(150);
  // Made anew on the virtual clock: its timers too run on that clock.
  collector.reset();
  collector = std::make_unique<Collector>(
      store, [this](const std::string& line) { events.push_back(line); });
  // Passes a second apart: the sync's exchanges fill the time between them.
  collector->UseSerial(COM1, false, 1000);
  const auto inSync = [&](std::int64_t written) {
    const auto& lists = collector->Status().PriceLists;
    return lists.size() == 1 && lists[0].IP == "serial" && lists[0].Connected &&
           lists[0].State == "in-sync" && lists[0].Written == written;
  };
  ASSERT_TRUE(RunUntil([&] { return inSync(2) && store.SaleCount() == 3; }))
      << store.SaleCount() << (events.empty() ? "" : " " + events.back());
  const auto memories = [&] {
    return scale.Run([](sim::SerialScaleDevice& d) { return d.State().Memories; });
  };
  for (const Product& p : list) {
    EXPECT_EQ(memories()[static_cast<std::size_t>(p.Memory)],
              sim::Product(p.Name, static_cast<std::uint32_t>(p.Price)))
        << "memory " << p.Memory;
  }
  EXPECT_EQ(Invoices().size(), 3u);

  // Changed at its keypad while it did not answer: read back and written again.
  scale.Run([](sim::SerialScaleDevice& d) { d.State().Memories[2] = sim::Product("\xD8\xB3", 1); });
  collector->Prices().LineLost();
  ASSERT_TRUE(RunUntil([&] { return memories()[2] == sim::Product(list[1].Name, 200); }));
  EXPECT_TRUE(RunUntil([&] { return inSync(3); }));
  EXPECT_EQ(collector->Status().Errors, 0) << (events.empty() ? "" : events.back());
}

// A poll that falls due during the price sync's exchanges goes as soon as one ends: a long
// list does not keep the scale's sales waiting until the whole of it is on the scale, and polls
// do not keep the list waiting either. On the real clock, as the scale.
TEST_P(SerialCollectTest, SalesAreCollectedWhileAPriceListIsWritten) {
  constexpr int kMemories = 12;
  std::vector<Product> list;
  for (int m = 1; m <= kMemories; ++m) {
    list.push_back({m, "\xD8\xB3" + std::to_string(m), 100 * m, 0, std::nullopt, std::nullopt, {}});
  }
  store.ReplaceCatalogue(list);
  collector->UseSerial(COM1, false, 50);
  const auto written = [&] {
    const auto& lists = collector->Status().PriceLists;
    return lists.size() == 1 ? lists[0].Written : 0;
  };
  ASSERT_TRUE(RunUntil([&] { return written() >= 1; })) << ::testing::PrintToString(events);
  scale.Run([](sim::SerialScaleDevice& d) {
    std::vector<sales::SaleRecord> stored;
    for (std::uint16_t n = 0; n < 3; ++n) stored.push_back(NumberedSale(n));
    d.StoreSales(stored);
  });
  ASSERT_TRUE(RunUntil([&] { return store.SaleCount() == 3; })) << store.SaleCount();
  const std::int64_t before = written();
  EXPECT_LT(before, kMemories) << "the sales waited for the whole list";
  // And the polls, on their interval, leave the sync its turns.
  EXPECT_TRUE(RunUntil([&] { return written() > before; }));
  EXPECT_EQ(Invoices().size(), 3u);
  EXPECT_EQ(collector->Status().Errors, 0) << (events.empty() ? "" : events.back());
}

// A member call from the HTTP API, whatever IP it names, reaches the scale on the line between
// the polls and answers as on the LAN.
TEST_P(SerialCollectTest, AMemberCallReachesTheScaleOnTheLine) {
  scale.Run([](sim::SerialScaleDevice& d) { d.State().Weight = 1250; });
  platform::VirtualClock clock(150);
  collector.reset();
  collector = std::make_unique<Collector>(
      store, [this](const std::string& line) { events.push_back(line); });
  collector->UseSerial(COM1, false, 1000);
  MemberCalls calls(collector->Link());
  auto answer = std::async(std::launch::async, [&] {
    return calls.Call("127.0.0.1", CallBody{"ReadWeight", std::nullopt, {}});
  });
  ASSERT_TRUE(RunUntil(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const CallAnswer got = answer.get();
  EXPECT_EQ(got.Status, 200) << got.Body;
  EXPECT_EQ(got.Body["result"], true) << got.Body;
  EXPECT_EQ(got.Body["answers"]["1"]["value"], 1250) << got.Body;
}

INSTANTIATE_TEST_SUITE_P(ActivationReplies, SerialCollectTest,
                         ::testing::Values(sim::ActivationReply::AckThenReport,
                                           sim::ActivationReply::SalesInAck));

}  // namespace
}  // namespace scalelink::hall
