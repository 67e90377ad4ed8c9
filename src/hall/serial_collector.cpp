#include "hall/serial_collector.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "commands/command_catalogue.h"
#include "control/scale_control.h"
#include "hall/product_sync.h"
#include "hall/sale_intake.h"
#include "hall/sale_values.h"
#include "link/link_state.h"
#include "platform/event_loop.h"
#include "sales/sale_slots.h"

namespace scalelink::hall {

namespace {

// A scale that keeps handing over reports gets this many activations per polling pass, so the
// pass ends and the loop stays responsive.
constexpr int kReportsPerPass = 50;

// The guard the control applies to the command of this row.
commands::Guard GuardOf(std::uint8_t row) {
  for (const commands::CatalogueEntry& entry : commands::Catalogue()) {
    if (entry.Spec.Row == row) return entry.Spec.Guard;
  }
  return commands::Guard::Full;
}

// How an exchange the control ran ended, from its ErrNumber.
engine::Status StatusOf(std::uint8_t err) {
  switch (err) {
    case ErrWrongLength:
      return engine::Status::WrongLength;
    case ErrRefused:
      return engine::Status::Refused;
    case ErrArgument:
      return engine::Status::BadRequest;
    default:
      return engine::Status::NoAnswer;  // no answer in time, the line busy, a pass pending
  }
}

}  // namespace

SerialCollector::SerialCollector(Hooks hooks, ComEnum port, bool fast, std::int64_t pollMs)
    : hooks_(std::move(hooks)),
      port_(port),
      fast_(fast),
      control_(std::make_unique<ZelvorScaleOCX3>()) {
  control_->InitProperties();
  control_->ConnectionType(RS232);
  control_->CommPort(port_);
  control_->NetWork(fast_);
  poll_ = std::make_unique<platform::PeriodicTimer>([this] { Poll(); }, pollMs);
  poll_->SetEnabled(true);
}

SerialCollector::~SerialCollector() {
  *alive_ = false;
}

std::string SerialCollector::Describe() const {
  return "COM" + std::to_string(static_cast<int>(port_)) + " at " + (fast_ ? "115200" : "9600") +
         " baud";
}

void SerialCollector::Poll() {
  if (polling_ || stopped_) return;  // a pass already runs further up this thread's stack
  if (hooks_.Sync.Exchanging() || submitted_ != 0 || link::Link().CommandBusy) {
    pollDue_ = true;  // inside the wait of another exchange on the line: run after it
    return;
  }
  pollDue_ = false;
  polling_ = true;
  // The next pass comes a full interval after this one ends, not in the middle of its waits.
  poll_->SetEnabled(false);
  try {
    for (int i = 0; i < kReportsPerPass; ++i) {
      DrainLog();
      // The database refused: the scale is not asked to move on.
      if (hooks_.Intake.Held() != 0) break;
      // Acknowledge a stored report (170) or just ask (0); the answer may carry the next one.
      const bool acknowledge = std::exchange(reportStored_, false);
      if (!control_->ActivateScale("", acknowledge)) {
        reportStored_ = acknowledge;  // not delivered: acknowledge again next time
        hooks_.Sync.LineLost();
        hooks_.Error("serial line: the scale did not acknowledge its activation (ErrNumber " +
                     std::to_string(control_->ErrNumber()) + ")");
        break;
      }
      if (control_->ISExistNewSalePacket() == 0) break;
    }
  } catch (const std::exception& e) {
    hooks_.Error(std::string("serial line: ") + e.what());
  }
  polling_ = false;
  if (!stopped_) poll_->SetEnabled(true);
  hooks_.Sync.PassEnded();
}

void SerialCollector::DrainLog() {
  for (;;) {
    const double index = control_->ISExistNewSalePacket();
    if (index == 0) return;
    // Cleared slots tell a decoded report from one whose length byte was refused: only a
    // decoding writes the repeat byte's slot.
    control_->ClearSaleAnswers();
    control_->ReadSalePacket(index);
    if (control_->SaleAnswer(sales::kAuxSlot).kind() != VariantKind::Byte) {
      hooks_.Error("a sale report with an impossible length was skipped");
    } else {
      // The same nine values, in the same order, as the event carries on the LAN.
      std::vector<SaleValues> report;
      try {
        const auto slot = [this](std::size_t i) {
          return control_->SaleAnswer(static_cast<std::uint8_t>(i));
        };
        for (int k = 0; k < control_->SaleNumber(); ++k) {
          report.push_back(SaleFromEvent(sales::SaleEventArgs(slot, k, "")));
        }
      } catch (const std::invalid_argument& e) {
        hooks_.Error(std::string("a sale report that cannot be read was skipped: ") + e.what());
        report.clear();
      }
      hooks_.Intake.TakeReport(report);
      reportStored_ = reportStored_ || !report.empty();
    }
    control_->ClearSaleAnswers();
    control_->ChangeToReadState(index);
  }
}

void SerialCollector::Quiesce() {
  stopped_ = true;
  poll_->SetEnabled(false);
}

void SerialCollector::Drain() {
  try {
    DrainLog();
  } catch (const std::exception& e) {
    hooks_.Error(std::string("serial line: ") + e.what());
  }
}

void SerialCollector::Submit(const std::string& ip, engine::Request request,
                             engine::Engine::Done done) {
  ++submitted_;
  // Run from the loop like an engine's exchange: the caller's turn ends first.
  platform::EventLoop::Current().Post([this, alive = std::weak_ptr<bool>(alive_), ip,
                                       request = std::move(request), done = std::move(done)] {
    if (!alive.lock() || !*alive.lock()) return;
    --submitted_;
    engine::Result result;
    const auto fill = [&]() -> commands::Filled { return request.Payload; };
    const auto decode = [&](const link::Answer&) {
      // The answer frame as the control took it, for the caller's own decode.
      const link::LinkState& link = link::Link();
      for (std::size_t i = 1; i <= link::kBufferSize; ++i) {
        result.Frame.push_back(static_cast<char>(link.ReceiveBuffer(i)));
      }
      result.SaleRecordCount = link.InFlight.SaleRecordCount;
      return true;
    };
    if (control_->RunCommand(ip, request.Row, GuardOf(request.Row), fill, decode)) {
      result.Outcome = engine::Status::Answered;
    } else {
      result.Frame.clear();
      result.Outcome = StatusOf(control_->ErrNumber());
    }
    if (done) done(result);
    // A pass that came due during the exchange runs now.
    if (pollDue_ && !hooks_.Sync.Exchanging()) Poll();
  });
}

bool SerialCollector::Idle(const std::string&) const {
  const link::LinkState& link = link::Link();
  return submitted_ == 0 && link.ExchangeDepth == 0 && !link.CommandBusy;
}

}  // namespace scalelink::hall
