#pragma once
// The scale on a serial line, collected through the control until the engine has a serial line
// of its own: the control polls what the line brought (its log of stored reports) and activates
// the scale for the rest, as any host of the control does on RS-232. It is also the line's link
// for the price sync and the member calls: a request runs through the control's calling
// convention, one exchange at a time on the line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hall/scale_link.h"
#include "interface/enums.h"
#include "platform/timer.h"

namespace scalelink {
class ZelvorScaleOCX3;
}

namespace scalelink::hall {

class ProductSync;
class SaleIntake;

class SerialCollector final : public ScaleLink {
 public:
  struct Hooks {
    SaleIntake& Intake;
    ProductSync& Sync;
    std::function<void(const std::string&)> Error;  // an error to show and count
  };
  // The port opens with the first exchange; polls every pollMs from now on.
  SerialCollector(Hooks hooks, ComEnum port, bool fast, std::int64_t pollMs);
  ~SerialCollector() override;
  SerialCollector(const SerialCollector&) = delete;
  SerialCollector& operator=(const SerialCollector&) = delete;

  ZelvorScaleOCX3& Control() { return *control_; }
  // "COM1 at 9600 baud"
  std::string Describe() const;
  // One pass: stores every report waiting in the control, then asks the scale for its next one
  // for as long as it has some. A pass due inside one of the price sync's exchanges runs as
  // soon as that exchange ends.
  void Poll();
  // A pass is due or running: the sync's exchanges wait for it.
  bool PassDue() const { return polling_ || pollDue_; }
  // No further passes.
  void Quiesce();
  // Stores the reports the line brought after the last pass (at a stop).
  void Drain();

  // ScaleLink: the one scale on the line, whatever IP it is asked by.
  void Submit(const std::string& ip, engine::Request request, engine::Engine::Done done) override;
  bool Idle(const std::string& ip) const override;

 private:
  void DrainLog();

  Hooks hooks_;
  ComEnum port_;
  bool fast_;
  std::unique_ptr<ZelvorScaleOCX3> control_;
  std::unique_ptr<platform::PeriodicTimer> poll_;
  bool stopped_ = false;
  bool polling_ = false;
  bool pollDue_ = false;  // a pass came due inside another exchange's wait
  bool reportStored_ = false;
  std::size_t submitted_ = 0;  // exchanges posted and not yet run
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scalelink::hall
