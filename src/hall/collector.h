#pragma once
// The collector: a host of the control that stores every reported sale. It uses the control as
// any host would: OpenConnection and ActiveTimer on the LAN, where every sale arrives as a
// ReceiveSalePacket event; on the serial line, the polling members and ActivateScale.
//
// Durability: a report is committed inside the event handler of its last sale, and the control
// re-activates the scale (asks it for its next report) only after the handler returns. When the
// database refuses a write, the report is kept in memory, the activation timer is switched off so
// that no scale is asked to move on, and the write is retried until it succeeds.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/scale_control.h"
#include "hall/hall_status.h"
#include "hall/hall_survey.h"
#include "hall/product_sync.h"
#include "hall/sale_intake.h"
#include "hall/sale_store.h"
#include "platform/container.h"
#include "platform/timer.h"

namespace scalelink::hall {

class Collector : public platform::HostSite {
 public:
  struct Options {
    std::int64_t RetryMs = 1000;  // how often refused sales are offered to the database again
    std::int64_t SurveyMs = 250;  // how often connections are looked at
    ProductSync::Options Sync{};  // the price lists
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
  // some still could not be stored (Unstored() has them).
  bool Stop();
  // Sales the database never took; resends of sales it has are left out.
  SaleIntake::Unstored Unstored() { return intake_->HeldSales(); }

  const CollectorStatus& Status();
  ProductSync& Prices() { return *sync_; }

  // A member call an HTTP client made on this control (MemberCalls' observer): what it tells of
  // the scale. err is ErrNumber after the call, -1 for a run-time error with its message.
  void CallMade(const std::string& ip, const std::string& member, int err,
                const std::string& error);

  void RaiseEvent(std::string_view name, const std::vector<Variant>& args) override;

 private:
  void Refused(const std::string& why);
  void Written();
  void DrainSerialLog();
  void Error(const std::string& message);
  ScaleView& View(const std::string& ip);

  std::function<void(const std::string&)> onEvent_;
  Options options_;
  std::unique_ptr<ZelvorScaleOCX3> control_;
  std::unique_ptr<SaleIntake> intake_;
  std::unique_ptr<HallSurvey> survey_;
  std::unique_ptr<ProductSync> sync_;
  std::unique_ptr<platform::PeriodicTimer> retry_;
  std::unique_ptr<platform::PeriodicTimer> surveyTimer_;
  std::unique_ptr<platform::PeriodicTimer> poll_;
  bool lan_ = false;
  bool serial_ = false;
  bool stopped_ = false;
  bool polling_ = false;
  bool pollDue_ = false;  // a serial pass came due inside another exchange's wait
  bool serialReportStored_ = false;
  std::map<std::string, std::size_t> viewIndex_;  // into status_.Scales
  std::string lastError_;
  CollectorStatus status_;
};

}  // namespace scalelink::hall
