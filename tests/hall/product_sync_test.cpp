// The price-list sync inside the collector, against simulated scales over loopback TCP: what
// reaches the scales' memories, how much is written, and scales that were away or changed.
#include "hall/product_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "encoding/conversions.h"
#include "hall/collector.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"
#include "link/command_table.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timer.h"
#include "sales/sale_records.h"
#include "sim/simulated_scale.h"

namespace scalelink::hall {
namespace {

const std::string kSeen = "\xD8\xB3";
constexpr int kProducts = 200;

// Memories 1..count, every scale; names in Persian letters and digits.
std::vector<Product> PriceList(int count, std::int64_t base) {
  std::vector<Product> list;
  for (int m = 1; m <= count; ++m) {
    list.push_back({m, kSeen + std::to_string(m), base + m, m % 2, std::nullopt, std::nullopt, {}});
  }
  return list;
}

class ProductSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<SqliteSaleStore>(dir.File("sales.db"));
    Collector::Options options{.RetryMs = 20, .Lan = {.ActivationIntervalMs = 50}};
    options.Sync = {.TickMs = 5, .RefreshMs = 50, .RetryMs = 50, .MaxRetryMs = 200, .RecordMs = 50};
    collector = std::make_unique<Collector>(
        *store, [this](const std::string& line) { events.push_back(line); }, options);
    collector->ListenLan(0);
  }
  sim::SimulatedScale& AddScale(const std::string& ip, bool connect = true) {
    sim::ScaleOptions options;
    options.LocalAddress = ip;
    options.Port = collector->Engine().Port();
    options.ConnectAtStart = connect;
    scales.push_back(std::make_unique<sim::SimulatedScale>(options));
    return *scales.back();
  }
  bool RunUntil(const std::function<bool()>& done, std::int64_t ms = 15000) {
    return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + ms);
  }
  // Every scale given is connected and in sync, as the collector sees it.
  bool AllInSync(std::size_t count) {
    const auto& lists = collector->Status().PriceLists;
    std::size_t synced = 0;
    for (const ScaleSyncStatus& s : lists) synced += s.Connected && s.State == "in-sync";
    return synced == count;
  }
  const ScaleSyncStatus* StatusOf(const std::string& ip) {
    for (const ScaleSyncStatus& s : collector->Status().PriceLists) {
      if (s.IP == ip) return &s;
    }
    return nullptr;
  }
  // The scale holds exactly the list in memories 1..last (and nothing in the others given).
  static void ExpectHolds(sim::SimulatedScale& scale, const std::vector<Product>& list) {
    const sim::ScaleState state = scale.State();
    for (const Product& p : list) {
      EXPECT_EQ(state.Memories[static_cast<std::size_t>(p.Memory)],
                sim::Product(p.Name, static_cast<std::uint32_t>(p.Price),
                             static_cast<std::uint8_t>(p.Type)))
          << scale.IP() << " memory " << p.Memory;
    }
  }
  static std::size_t Sent(sim::SimulatedScale& scale, std::uint8_t code) {
    std::size_t n = 0;
    for (const std::string& r : scale.Requests())
      n += r.size() > 2 && static_cast<std::uint8_t>(r[2]) == code;
    return n;
  }

  testing::TempDir dir;
  std::unique_ptr<SqliteSaleStore> store;
  std::vector<std::string> events;
  std::unique_ptr<Collector> collector;
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
};

// A price list onto three scales while they keep selling: every sale stored, every memory
// written and read back; a second list with five new prices writes five memories.
TEST_F(ProductSyncTest, APriceListReachesEveryScaleWhileTheySellAndOnlyChangesFollow) {
  for (int i = 0; i < 3; ++i) AddScale("127.0.0." + std::to_string(2 + i));
  std::vector<Product> list = PriceList(kProducts, 1000);
  store->ReplaceCatalogue(list);
  collector->Prices().Refresh();
  // A sale after every tenth write, whatever the pace of the machine, so the scales sell while
  // the list goes out.
  std::uint16_t invoice = 0;
  const auto sellAlong = [&] {
    if (collector->Prices().Writes() >= 10 * (invoice + 1)) {
      scales[invoice % 3]->PushSales({sales::test::NumberedSale(invoice)});
      ++invoice;
    }
  };
  ASSERT_TRUE(RunUntil([&] {
    sellAlong();
    return AllInSync(3);
  })) << collector->Prices().Writes();
  ASSERT_GT(invoice, 5) << "the scales sold while the list went out";
  ASSERT_TRUE(RunUntil([&] { return store->SaleCount() == invoice; }));
  for (auto& scale : scales) {
    ExpectHolds(*scale, list);
    // An exchange that a pushed report overtook may have been sent twice.
    EXPECT_GE(Sent(*scale, link::Command::WriteDirectMemory), std::size_t{kProducts});
    EXPECT_EQ(StatusOf(scale->IP())->Written, kProducts);
    scale->ClearRequests();
  }
  // Recorded in batches, at most RecordMs and a tick behind.
  EXPECT_TRUE(RunUntil([&] { return store->Synced().size() == std::size_t{3 * kProducts}; }))
      << store->Synced().size();

  // Read again by the collector on its own, as after `scalelink products import`.
  for (int m : {3, 20, 21, 40, kProducts}) list[static_cast<std::size_t>(m - 1)].Price += 7;
  store->ReplaceCatalogue(list);
  ASSERT_TRUE(RunUntil([&] {
    const ScaleSyncStatus* s = StatusOf("127.0.0.2");
    return s && s->Written == 5 && AllInSync(3);
  }));
  for (auto& scale : scales) {
    ExpectHolds(*scale, list);
    EXPECT_EQ(Sent(*scale, link::Command::WriteDirectMemory), 5u);
    EXPECT_EQ(StatusOf(scale->IP())->Written, 5);
  }
}

// A scale away during the import gets the list when it comes; one whose memory was changed at
// its keypad while away is read back on its return and that memory alone written again; a
// memory dropped from the list is cleared.
TEST_F(ProductSyncTest, AScaleThatWasAwayIsReadBackAndBroughtInSync) {
  auto& present = AddScale("127.0.0.2");
  auto& away = AddScale("127.0.0.3", false);
  const std::vector<Product> list = PriceList(20, 500);
  store->ReplaceCatalogue(list);
  collector->Prices().Refresh();
  ASSERT_TRUE(RunUntil([&] { return AllInSync(1); }));
  ExpectHolds(present, list);
  EXPECT_EQ(away.State().Memories[1], sim::ProductMemory{});

  away.Connect();
  ASSERT_TRUE(RunUntil([&] { return AllInSync(2); }));
  ExpectHolds(away, list);

  // Changed behind the collector's back, then back on line.
  present.Disconnect();
  present.SetMemory(4, sim::Product("9", 1));
  present.ClearRequests();
  ASSERT_TRUE(RunUntil([&] { return !StatusOf("127.0.0.2")->Connected; }));
  present.Connect();
  ASSERT_TRUE(RunUntil([&] {
    const ScaleSyncStatus* s = StatusOf("127.0.0.2");
    return s->Connected && s->State == "in-sync";
  }));
  ExpectHolds(present, list);
  EXPECT_EQ(Sent(present, link::Command::WriteDirectMemory), 1u);
  EXPECT_EQ(Sent(present, link::Command::ReadDirectMemory), 21u);  // all, and the one again

  // Memory 20 leaves the list: cleared on both scales, and no longer recorded.
  std::vector<Product> shorter(list.begin(), list.end() - 1);
  store->ReplaceCatalogue(shorter);
  ASSERT_TRUE(RunUntil([&] {
    return AllInSync(2) && present.State().Memories[20].RecordType == 0 &&
           away.State().Memories[20].RecordType == 0;
  }));
  EXPECT_TRUE(RunUntil([&] { return store->Synced().size() == 38u; })) << store->Synced().size();
}

// A scale that does not take a write is shown failing with the reason and tried again after a
// pause; once it takes them it comes in sync.
TEST_F(ProductSyncTest, AFailingScaleIsRetriedAndShownFailing) {
  auto& scale = AddScale("127.0.0.2");
  scale.SetCommandFaults(link::Command::WriteDirectMemory, sim::Faults{.Refuse = true});
  store->ReplaceCatalogue(PriceList(3, 10));
  collector->Prices().Refresh();
  ASSERT_TRUE(RunUntil([&] {
    const ScaleSyncStatus* s = StatusOf("127.0.0.2");
    return s && s->State == "failing";
  }));
  EXPECT_NE(StatusOf("127.0.0.2")->LastError.find("memory 1: the write was not accepted"),
            std::string::npos);
  EXPECT_EQ(store->ScaleSync().at(0).LastError, StatusOf("127.0.0.2")->LastError);
  scale.ClearFaults();
  ASSERT_TRUE(RunUntil([&] { return AllInSync(1); }));
  ExpectHolds(scale, PriceList(3, 10));
  EXPECT_EQ(StatusOf("127.0.0.2")->LastError, "");
}

// The codes a scale holds for a line written to it: centred, as it shows them.
sim::ScaleLine Centred(const std::string& line) {
  encoding::EncodingState state;
  encoding::TextToScaleCodes(state, line, true);
  sim::ScaleLine codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = state.ScaleTextField(i + 1);
  return codes;
}

// Shop texts reach every scale, a scale's own lines winning over the hall's, each written once
// and read back; lines changed at a scale behind the collector's back are written again when it
// reconnects.
TEST_F(ProductSyncTest, ShopTextsReachEveryScaleAndAreReadBack) {
  const std::string hall = "\xD8\xA8\xD8\xA7\xD8\xB2\xD8\xA7\xD8\xB1 1";  // bazar 1
  const std::string own = "\xD9\x85\xDB\x8C\xD9\x88\xD9\x87";             // miveh
  store->SetShopTexts({}, {"", hall, "12"});
  store->SetShopTexts({"127.0.0.3"}, {"", own, ""});
  auto& first = AddScale("127.0.0.2");
  auto& second = AddScale("127.0.0.3");
  collector->Prices().Refresh();
  ASSERT_TRUE(RunUntil([&] { return AllInSync(2); }));
  EXPECT_EQ(first.State().ShopName, Centred(hall));
  EXPECT_EQ(first.State().EndMessage, Centred("12"));
  EXPECT_EQ(second.State().ShopName, Centred(own));
  EXPECT_EQ(second.State().EndMessage, Centred(""));
  EXPECT_EQ(Sent(first, link::Command::WriteDescription), 1u);
  EXPECT_EQ(Sent(second, link::Command::WriteDescription), 1u);
  const auto synced = store->ShopTextList(true);
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[0].Line1, hall);
  EXPECT_EQ(synced[1].Line1, own);

  // Changed at the keypad while away: read back on reconnecting, found different, written again.
  first.Disconnect();
  first.Update([](sim::ScaleState& state) { state.EndMessage = Centred("99"); });
  first.ClearRequests();
  second.ClearRequests();
  first.Connect();
  ASSERT_TRUE(
      RunUntil([&] { return Sent(first, link::Command::WriteDescription) == 1 && AllInSync(2); }));
  EXPECT_EQ(first.State().EndMessage, Centred("12"));
  EXPECT_EQ(Sent(second, link::Command::WriteDescription), 0u);
}

}  // namespace
}  // namespace scalelink::hall
