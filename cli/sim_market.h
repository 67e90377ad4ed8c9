#pragma once
// A market hall of simulated scales for the demo and for trying the collector without hardware:
// scales from 127.0.0.2 on connect to the PC, carry Persian product names in their memories and
// ring up sales at a steady rate, stamped with today's date as a sale record can carry it.
//
// A scale pushes a report of the sales of one customer only when the PC has acknowledged the last
// report it sent (its next activation handed over nothing); until then, and while it has no
// connection, it keeps new sales in its memory for the PC's activations to collect.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "sim/scale_farm.h"
#include "sim/scale_state.h"
#include "sim/simulated_serial_scale.h"

namespace scalelink::cli {

struct MarketOptions {
  std::size_t Count = 3;
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 5001;
  std::string FirstAddress = "127.0.0.2";
  double SalesPerMinute = 60;  // per scale
  int ReconnectMs = 1000;
  platform::EventLoop* Notify = nullptr;  // woken when a scale changes (see sim::ScaleOptions)
  std::uint32_t Seed = 0;                 // 0: a different market every run
};

struct SellerCounts {
  std::string IP;
  bool Connected = false;
  std::uint64_t Made = 0;       // sales rung up
  std::uint64_t Pushed = 0;     // of those, sent in reports of the scale's own
  std::size_t Waiting = 0;      // in the scale's memory, not yet collected
  bool Unacknowledged = false;  // the last report sent has not been followed by an activation
};

// A product memory of the demo scales.
struct DemoProduct {
  const char* Name;  // UTF-8
  std::uint32_t UnitPrice;
  bool ByWeight;
};
const std::vector<DemoProduct>& DemoProducts();

// What the simulate command and the collector do with simulated scales.
class Market {
 public:
  virtual ~Market() = default;
  // No new sales from now on; the scales stay on the line and hand over what they hold.
  virtual void StopSelling() = 0;
  virtual std::vector<SellerCounts> Counts() = 0;
  // Every sale made has left its scale, and the PC has acknowledged every report.
  bool Settled();
};

// Follows one scale's activations, on the scale's thread, to tell whether the last report it
// sent has been followed by one: the PC's acknowledgement. A report taken out of the memory is
// only on its way; the PC may not have read it yet.
class ReportFollowUp {
 public:
  // Call after every change of the sale memory other than an activation's, and before reading
  // Outstanding().
  void Look(const sim::ScaleState& state);
  void Restart() { outstanding_ = false; }  // a new connection: the PC starts afresh
  void Sent() { outstanding_ = true; }      // a report sent on the scale's own initiative
  bool Outstanding() const { return outstanding_; }

 private:
  int activations_ = 0;     // the scale's count when last looked at
  std::size_t memory_ = 0;  // likewise, the sales in its memory
  bool outstanding_ = false;
};

// Sales of one customer, rung up on a scale now: today's date, products from its memories, its
// current invoice number (then the next one).
std::vector<sales::SaleRecord> RingUp(sim::ScaleState& state, std::mt19937& random, int count);

class SimulatedMarket : public Market {
 public:
  explicit SimulatedMarket(const MarketOptions& options);
  ~SimulatedMarket() override;
  SimulatedMarket(const SimulatedMarket&) = delete;
  SimulatedMarket& operator=(const SimulatedMarket&) = delete;

  void StopSelling() override;
  std::vector<SellerCounts> Counts() override;

 private:
  struct Seller;
  void Tick();  // on the farm's thread
  void Observe(Seller& seller);
  void Sell(Seller& seller);

  MarketOptions options_;
  sim::ScaleFarm farm_;
  std::vector<Seller> sellers_;  // touched only on the farm's thread
  std::mt19937 random_;
  platform::EventLoop::SourceId timer_ = 0;
  bool selling_ = true;
};

// One simulated scale at the far end of a pseudo-terminal (the PC opens DevicePath() as its
// serial port). A line has no room for reports of the scale's own while the PC is talking, so it
// keeps its sales in memory for the PC's polling activations to collect.
class SimulatedSerialMarket : public Market {
 public:
  SimulatedSerialMarket(double salesPerMinute, std::uint32_t seed = 0);
  ~SimulatedSerialMarket() override;
  SimulatedSerialMarket(const SimulatedSerialMarket&) = delete;
  SimulatedSerialMarket& operator=(const SimulatedSerialMarket&) = delete;

  const std::string& DevicePath() const { return scale_.DevicePath(); }
  void StopSelling() override;
  std::vector<SellerCounts> Counts() override;

 private:
  double salesPerMinute_;
  sim::SimulatedSerialScale scale_;
  std::mt19937 random_;
  platform::EventLoop::SourceId timer_ = 0;
  bool selling_ = true;
  std::uint64_t made_ = 0;
  ReportFollowUp followUp_;  // touched only on the scale's thread
};

}  // namespace scalelink::cli
