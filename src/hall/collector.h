#pragma once
// The collector: stores every sale the hall's scales report. On the LAN it owns the scale engine:
// sale reports arrive as its events, whole, and each is acknowledged through the engine only
// once the store has it; connections and activations come as events too. The scale on a serial
// line is the engine's serial session, polled by activations (serial_collector.h); its reports
// take the same way.
//
// Durability: a report is committed in one transaction before its scale is told to move on (the
// acknowledgement, an activation with 170). When the database refuses a write, the report is
// held in memory, the engine's periodic activation is switched off so that no scale is asked to
// move on, and the write is retried until it succeeds; then the held reports are acknowledged.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "hall/hall_status.h"
#include "hall/hall_survey.h"
#include "hall/product_sync.h"
#include "hall/sale_intake.h"
#include "hall/sale_store.h"
#include "hall/scale_link.h"
#include "interface/enums.h"
#include "platform/timer.h"

namespace scalelink::hall {

class SerialCollector;

class Collector {
 public:
  struct Options {
    std::int64_t RetryMs = 1000;  // how often refused sales are offered to the database again
    ProductSync::Options Sync{};  // the price lists
    // The engine on the LAN: the answer wait, keepalive, how often a scale not yet activated on
    // its connection is asked.
    engine::Engine::Options Lan{.ActivationIntervalMs = 8000};
  };
  // onEvent gets one line per thing that happened: "sale ...", "duplicate ...", "connected ...",
  // "disconnected ...", "dropped ...", "closed ...", "refused ...", "error: ...", and notes.
  // Throws std::invalid_argument for keepalive timings out of range.
  Collector(SaleStore& store, std::function<void(const std::string&)> onEvent, Options options);
  Collector(SaleStore& store, std::function<void(const std::string&)> onEvent)
      : Collector(store, std::move(onEvent), Options{}) {}
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  engine::Engine& Engine() { return *engine_; }
  // Where calls to the scales go: the engine's sessions, or the serial line once in use.
  ScaleLink& Link();
  // The serial line's polling, once UseSerial was called; null otherwise.
  SerialCollector* Serial() { return serial_.get(); }

  // LAN: listens on port (0: any free one; std::system_error when taken) and switches the
  // periodic activation on.
  void ListenLan(std::uint16_t port);
  // Serial line: opens it on the engine (std::system_error when the device cannot be opened) and
  // activates the scale every pollMs while nothing waits on the line.
  void UseSerial(ComEnum port, bool fast, std::int64_t pollMs);

  // No further activations, connections, exchanges or polls of the serial line; sales that still
  // arrive are stored (and no longer acknowledged). Safe inside any handler.
  void Quiesce();
  // Stops collecting (Quiesce) and offers refused sales to the database once more. False when
  // some still could not be stored (Unstored() has them).
  bool Stop();
  // Sales the database never took; resends of sales it has are left out.
  SaleIntake::Unstored Unstored() { return intake_->HeldSales(); }
  // Acknowledgements of stored reports sent and not yet answered, or still to send.
  std::size_t AcknowledgementsPending() const { return acknowledging_; }

  const CollectorStatus& Status();
  ProductSync& Prices() { return *sync_; }

  // A member call an HTTP client made (MemberCalls' observer): what it tells of the scale. err
  // is ErrNumber after the call, -1 for a run-time error with its message.
  void CallMade(const std::string& ip, const std::string& member, int err,
                const std::string& error);

 private:
  void OnReport(const engine::SaleReport& report);
  void Durable(const engine::SaleReport& report, std::uint64_t sequence);
  void OnNotice(const engine::Notice& notice);
  void Refused(const std::string& why);
  void Written();
  void Error(const std::string& message);
  ScaleView& View(const std::string& ip);

  std::function<void(const std::string&)> onEvent_;
  Options options_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<EngineLink> lanLink_;
  std::unique_ptr<SaleIntake> intake_;
  std::unique_ptr<HallSurvey> survey_;
  std::unique_ptr<ProductSync> sync_;
  std::unique_ptr<SerialCollector> serial_;
  std::unique_ptr<platform::PeriodicTimer> retry_;
  bool lan_ = false;
  bool stopped_ = false;
  // The newest report of each open connection: only it is acknowledged once durable, since one
  // acknowledgement tells the scale to move past its last report.
  std::map<std::uint64_t, std::uint64_t> newestReport_;
  std::uint64_t reports_ = 0;
  std::size_t acknowledging_ = 0;
  std::map<std::string, std::size_t> viewIndex_;  // into status_.Scales
  std::string lastError_;
  CollectorStatus status_;
};

}  // namespace scalelink::hall
