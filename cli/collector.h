#pragma once
// The collector: a host of the control that stores every reported sale. It uses the control as
// any host would: OpenConnection and ActiveTimer on the LAN, where every sale arrives as a
// ReceiveSalePacket event; on the serial line, the polling members and ActivateScale.
//
// Durability: a sale is committed inside the event handler, and the control re-activates the
// scale (asks it for its next report) only after the handler returns. When the database refuses
// a write, the sale is kept in memory, the activation timer is switched off so that no scale is
// asked to move on, and the write is retried until it succeeds.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/sale_store.h"
#include "control/scale_control.h"
#include "platform/container.h"
#include "platform/timer.h"

namespace scalelink::cli {

struct ScaleView {
  std::string IP;
  bool Connected = false;
  bool Activated = false;
  std::string Since;  // local time the current connection was first seen
  std::int64_t Sales = 0;
  std::int64_t Duplicates = 0;
  std::string LastSale;  // "1401/09/21 09:30 memory 3 price 4500 weight 1250"
};

struct CollectorStatus {
  std::string Link;  // "port 5001", "COM1 at 9600 baud"
  std::int64_t Stored = 0;
  std::int64_t Duplicates = 0;
  std::int64_t Errors = 0;
  std::size_t Pending = 0;        // sales the database has not taken yet
  bool ActivationPaused = false;  // because of those
  std::vector<ScaleView> Scales;  // in the order first seen
  std::deque<std::string> RecentErrors;
};

class Collector : public platform::HostSite {
 public:
  struct Options {
    std::int64_t RetryMs = 1000;  // how often refused sales are offered to the database again
    std::int64_t SurveyMs = 250;  // how often connections are looked at
  };
  // onEvent gets one line per thing that happened: "sale ...", "duplicate ...", "connected ...",
  // "disconnected ...", "error: ...", and notes.
  Collector(SaleStore& store, std::function<void(const std::string&)> onEvent, Options options);
  Collector(SaleStore& store, std::function<void(const std::string&)> onEvent)
      : Collector(store, std::move(onEvent), Options{}) {}
  ~Collector() override;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  ZelvorScaleOCX3& Control() { return *control_; }

  // LAN: listens on port (0: any free one; std::system_error when taken) and switches the
  // activation timer on.
  void ListenLan(std::uint16_t port, std::int64_t activationIntervalMs);
  // Serial line: polls the control's stored reports and activates the scale every pollMs.
  void UseSerial(ComEnum port, bool fast, std::int64_t pollMs);
  // One pass of the serial collection: stores every report waiting in the control, then asks
  // the scale for its next one for as long as it has some.
  void PollSerial();

  // No further activations, connections or polling passes; sales that still arrive are stored.
  // Safe inside any handler: a run of re-activations ends once the scales involved have
  // answered.
  void Quiesce();
  // Stops collecting (Quiesce) and offers refused sales to the database once more. False when
  // some still could not be stored (they go to stderr as CSV).
  bool Stop();

  const CollectorStatus& Status();

  void RaiseEvent(std::string_view name, const std::vector<Variant>& args) override;

 private:
  struct Report {
    std::string IP;
    int Size = 0;
    int Seen = 0;
    std::int64_t Delivery = 0;
  };
  struct Connection {
    int Row = 0;
    bool Connected = false;
    std::string Since;
  };

  Arrival Arrive(const SaleValues& sale, int reportSize);
  void Accept(const SaleValues& sale, const Arrival& arrival);
  void Commit(const SaleValues& sale, const Arrival& arrival);
  void Stored(const SaleValues& sale, std::int64_t id, const std::string& note = "");
  void FlushPending();
  void PauseActivation(const std::string& why);
  void DrainSerialLog();
  void Survey();
  void Error(const std::string& message);
  ScaleView& View(const std::string& ip);

  SaleStore& store_;
  std::function<void(const std::string&)> onEvent_;
  Options options_;
  std::unique_ptr<ZelvorScaleOCX3> control_;
  std::unique_ptr<platform::PeriodicTimer> retry_;
  std::unique_ptr<platform::PeriodicTimer> survey_;
  std::unique_ptr<platform::PeriodicTimer> poll_;
  bool lan_ = false;
  bool serial_ = false;
  bool stopped_ = false;
  bool polling_ = false;
  bool serialReportStored_ = false;
  std::int64_t nextDelivery_ = 1;
  std::optional<Report> report_;
  std::deque<std::pair<SaleValues, Arrival>> pending_;
  std::map<std::string, Connection> connections_;
  std::map<std::string, std::size_t> viewIndex_;  // into status_.Scales
  std::string lastError_;
  CollectorStatus status_;
};

// The nine values of a ReceiveSalePacket event; std::invalid_argument when they are not.
SaleValues SaleFromEvent(const std::vector<Variant>& args);
// The IP, or "(serial)" for the scale on the serial line (whose sales carry no IP).
std::string ScaleName(const std::string& ip);
// "127.0.0.2 1401/09/21 09:30 memory 3 invoice 12 price 4500 weight 1250 by-weight repeat 0"
std::string Describe(const SaleValues& sale);

}  // namespace scalelink::cli
