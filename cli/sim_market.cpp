/*
 * Drives simulated scales that sell. A repeating 100 ms timer on the scales' event-loop thread
 * draws a Poisson number of customers, rings up random demo-product sales and either pushes them
 * as a report or stores them in the scale's memory. ReportFollowUp uses the scale's activation
 * count and memory size to tell whether the last pushed report was acknowledged, and Sell pushes
 * only when it was and nothing is stored. Counts and StopSelling hop onto that same thread through
 * Run, so sellers_ and the follow-ups are touched from one thread.
 */
#include "cli/sim_market.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "hall/solar_date.h"
#include "sales/sale_decoder.h"
#include "sim/scale_device.h"
#include "sim/scale_state.h"
#include "sim/serial_device.h"

namespace scalelink::cli {

using hall::SolarDate;
using hall::ToSolar;

namespace {

// The tick also sets the Poisson mean: at 60 sales a minute, 60 * 100 / 60000 = 0.1 customers per
// tick.
constexpr int kTickMs = 100;
constexpr std::uint32_t kMaxAmount = 131071;  // what a sale record's price and weight can hold

// The scale's clock now: local time and today's Solar Hijri date, the year past what a sale
// record can hold as it is in the hall.
sim::ClockDate ClockNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Chrono wants a Gregorian year, a month 1..12 and a day, while tm holds years since 1900 and
  // months from 0.
  const std::chrono::year_month_day day{std::chrono::year{local.tm_year + 1900},
                                        std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                        std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  const SolarDate date = ToSolar(day);
  sim::ClockDate clock;
  clock.Minute = static_cast<std::uint8_t>(local.tm_min);
  clock.Hour = static_cast<std::uint8_t>(local.tm_hour);
  clock.Day = static_cast<std::uint8_t>(date.Day);
  clock.Month = static_cast<std::uint8_t>(date.Month);
  clock.Year = static_cast<std::int16_t>(date.Year);
  return clock;
}

// How many sales one scale rings up in one tick: on average salesPerMinute a minute, at most a
// report's ten.
int Customers(double salesPerMinute, std::mt19937& random) {
  std::poisson_distribution<int> sales(salesPerMinute * kTickMs / 60000.0);
  return std::min(sales(random), 10);
}

// A demo scale: its clock set, an invoice number of its own, the Persian products in memories
// 1 and up.
void Stock(sim::ScaleState& state, std::size_t i) {
  state.Clock = ClockNow();
  // Worked: scale 0 starts at invoice 1, scale 1 at 101, scale 25 at 1 + 2500 % 2000 = 501;
  // pavilions run 1..250.
  state.FactorNumber = static_cast<std::uint16_t>(1 + 100 * i % 2000);
  state.PavilionNo = static_cast<std::uint8_t>(1 + i % 250);
  const auto& products = DemoProducts();
  for (std::size_t p = 0; p < products.size(); ++p) {
    // Memory 0 is left alone: product p goes into memory p + 1, the number RingUp later passes to
    // SaleNow.
    state.Memories[p + 1] =
        sim::Product(products[p].Name, products[p].UnitPrice, products[p].ByWeight ? 0 : 1);
  }
}

sim::FarmOptions FarmFor(const MarketOptions& o) {
  sim::FarmOptions farm;
  farm.Count = o.Count;
  farm.FirstAddress = o.FirstAddress;
  farm.Host = o.Host;
  farm.Port = o.Port;
  farm.ReconnectMs = o.ReconnectMs;
  farm.Notify = o.Notify;
  return farm;
}

}  // namespace

const std::vector<DemoProduct>& DemoProducts() {
  static const std::vector<DemoProduct> products = {
      {"سیب", 450, true},     {"پرتقال", 380, true}, {"موز", 620, true},   {"انار", 540, true},
      {"خیار", 220, true},    {"گوجه", 260, true},   {"پیاز", 150, true},  {"سیب زمینی", 180, true},
      {"هندوانه", 90, true},  {"خرما", 1200, true},  {"پنیر", 2400, true}, {"نان سنگک", 80, false},
      {"تخم مرغ", 45, false}, {"شیر", 160, false},
  };
  return products;
}

bool Market::Settled() {
  for (const SellerCounts& c : Counts()) {
    // Any scale still holding sales or awaiting an acknowledgement keeps the market unsettled; no
    // scales at all count as settled.
    if (c.Waiting != 0 || c.Unacknowledged) return false;
  }
  return true;
}

void ReportFollowUp::Look(const sim::ScaleState& state) {
  const int activations = state.Activations - activations_;
  if (activations > 0) {
    // Each activation takes up to a report's worth of stored sales. More activations than the
    // memory held reports means the last one found nothing: every report sent has been
    // followed by one.
    constexpr auto kReport = static_cast<std::size_t>(sales::kMaxSales);
    // Rounded-up division: with ten sales a report, 23 stored sales make 3 reports, so a 4th
    // activation finds nothing.
    const auto reports = static_cast<int>((memory_ + kReport - 1) / kReport);
    // Worked: a pushed report leaves the memory empty, so reports is 0 and one activation gives 1
    // <= 0, clearing outstanding_.
    outstanding_ = activations <= reports;
    activations_ = state.Activations;
  }
  // Recorded after the check, so the next activation is measured against the memory as it stood
  // before that activation emptied it.
  memory_ = state.SaleMemory.size();
}

struct SimulatedMarket::Seller {
  sim::ScaleDevice* Device = nullptr;
  std::size_t Connections = 0;  // the scale's count when last looked at
  ReportFollowUp FollowUp;
  std::uint64_t Made = 0;
  std::uint64_t Pushed = 0;
};

SimulatedMarket::SimulatedMarket(const MarketOptions& options)
    : options_(options),
      farm_(FarmFor(options)),
      random_(options.Seed != 0 ? options.Seed : std::random_device{}()) {
  sellers_.resize(farm_.Size());
  farm_.ForEach([&](std::size_t i, sim::ScaleDevice& device) {
    sellers_[i].Device = &device;
    Stock(device.State(), i);
  });
  // The timer is added inside Run on farm_[0], so it belongs to the loop of the farm's thread,
  // where Tick then runs.
  farm_[0].Run([this](sim::ScaleDevice&) {
    timer_ = platform::EventLoop::Current().AddTimer(kTickMs, true, [this] { Tick(); });
  });
}

SimulatedMarket::~SimulatedMarket() {
  // The timer is removed on that same thread's loop, before sellers_ and the farm are destroyed.
  farm_[0].Run([this](sim::ScaleDevice&) { platform::EventLoop::Current().Remove(timer_); });
}

void SimulatedMarket::StopSelling() {
  farm_[0].Run([this](sim::ScaleDevice&) { selling_ = false; });
}

std::vector<SellerCounts> SimulatedMarket::Counts() {
  // Run returns the lambda's value, so the counts are a snapshot taken on the farm's thread.
  return farm_[0].Run([this](sim::ScaleDevice&) {
    std::vector<SellerCounts> counts;
    for (Seller& s : sellers_) {
      // Observing first lets a reconnect since the last tick clear Unacknowledged before it is
      // reported.
      Observe(s);
      counts.push_back({s.Device->Options().LocalAddress, s.Device->Connected(), s.Made, s.Pushed,
                        s.Device->State().SaleMemory.size(), s.FollowUp.Outstanding()});
    }
    return counts;
  });
}

void SimulatedMarket::Observe(Seller& s) {
  const std::size_t connections = s.Device->Stats().Connections;
  if (connections != s.Connections) {
    // A new connection starts afresh: the PC activates it and collects what it holds.
    s.Connections = connections;
    s.FollowUp.Restart();
  }
  s.FollowUp.Look(s.Device->State());
}

void SimulatedMarket::Tick() {
  // Per seller: Observe catches reconnects and activations, Sell may push or store, then Look
  // records the new memory size, as ReportFollowUp requires after any change other than an
  // activation.
  for (Seller& s : sellers_) {
    Observe(s);
    if (selling_) Sell(s);
    s.FollowUp.Look(s.Device->State());
  }
}

std::vector<sales::SaleRecord> RingUp(sim::ScaleState& state, std::mt19937& random, int count) {
  state.Clock = ClockNow();
  const auto& products = DemoProducts();
  std::uniform_int_distribution<std::size_t> pick(0, products.size() - 1);
  std::uniform_int_distribution<std::uint32_t> grams(150, 3000), pieces(1, 6);
  std::vector<sales::SaleRecord> sales;
  for (int i = 0; i < count; ++i) {
    const std::size_t p = pick(random);
    const DemoProduct& product = products[p];
    const std::uint32_t amount = product.ByWeight ? grams(random) : pieces(random);
    // Worked: by weight, 1200 per kilo times 750 g / 1000 = 900; by piece, 45 times 6 = 270;
    // prices above kMaxAmount are capped.
    const std::uint32_t price =
        product.ByWeight ? product.UnitPrice * amount / 1000 : product.UnitPrice * amount;
    sales.push_back(sim::SaleNow(state, static_cast<std::uint16_t>(p + 1),
                                 std::min(price, kMaxAmount), amount, product.ByWeight));
  }
  // Every sale of this call shares one invoice number; the next call gets the following one,
  // wrapping from 2047 to 0.
  state.FactorNumber = static_cast<std::uint16_t>((state.FactorNumber + 1) % 2048);
  return sales;
}

void SimulatedMarket::Sell(Seller& s) {
  const int count = Customers(options_.SalesPerMinute, random_);
  // No customers this tick: nothing changes, not even the follow-up.
  if (count == 0) return;
  sim::ScaleState& state = s.Device->State();
  const std::vector<sales::SaleRecord> sales = RingUp(state, random_, count);
  s.Made += sales.size();
  // Pushes only with a live connection, the last report acknowledged and an empty memory;
  // otherwise the sales join the memory for the PC's activations.
  if (s.Device->Connected() && !s.FollowUp.Outstanding() && state.SaleMemory.empty()) {
    s.Device->PushSales(sales);
    s.Pushed += sales.size();
    // This report now awaits an acknowledgement: an activation that finds nothing.
    s.FollowUp.Sent();
  } else {
    s.Device->StoreSales(sales);
  }
}

SimulatedSerialMarket::SimulatedSerialMarket(double salesPerMinute, std::uint32_t seed)
    : salesPerMinute_(salesPerMinute), random_(seed != 0 ? seed : std::random_device{}()) {
  scale_.Run([this](sim::SerialScaleDevice& device) {
    Stock(device.State(), 0);
    timer_ = platform::EventLoop::Current().AddTimer(kTickMs, true, [this, &device] {
      // Look before selling catches activations since the last tick; Look after storing records
      // the new memory size.
      followUp_.Look(device.State());
      // After StopSelling the tick still runs Look, so activations keep updating Outstanding.
      const int count = selling_ ? Customers(salesPerMinute_, random_) : 0;
      if (count == 0) return;
      const std::vector<sales::SaleRecord> sales = RingUp(device.State(), random_, count);
      device.StoreSales(sales);
      followUp_.Look(device.State());
      made_ += sales.size();
    });
  });
}

SimulatedSerialMarket::~SimulatedSerialMarket() {
  scale_.Run([this](sim::SerialScaleDevice&) { platform::EventLoop::Current().Remove(timer_); });
}

void SimulatedSerialMarket::StopSelling() {
  scale_.Run([this](sim::SerialScaleDevice&) { selling_ = false; });
}

std::vector<SellerCounts> SimulatedSerialMarket::Counts() {
  return scale_.Run([this](sim::SerialScaleDevice& device) {
    followUp_.Look(device.State());
    return std::vector<SellerCounts>{
        {DevicePath(), true, made_, 0, device.State().SaleMemory.size(), followUp_.Outstanding()}};
  });
}

}  // namespace scalelink::cli
