#include "hall/collector.h"

#include <stdexcept>
#include <utility>

#include "hall/sale_values.h"
#include "sales/sale_slots.h"

namespace scalelink::hall {

namespace {

constexpr std::size_t kRecentErrors = 5;
// A scale that keeps handing over reports gets this many activations per polling pass, so the
// pass ends and the loop stays responsive.
constexpr int kReportsPerPass = 50;
// The scale on the serial line in the price lists (IP text is not used there).
constexpr const char* kSerialScale = "serial";

}  // namespace

Collector::Collector(SaleStore& store, std::function<void(const std::string&)> onEvent,
                     Options options)
    : onEvent_(std::move(onEvent)),
      options_(options),
      control_(std::make_unique<ZelvorScaleOCX3>(this)) {
  control_->InitProperties();
  const auto view = [this](const std::string& ip) -> ScaleView& { return View(ip); };
  intake_ = std::make_unique<SaleIntake>(
      store, SaleIntake::Hooks{onEvent_, view, [this](const std::string& why) { Refused(why); },
                               [this] { Written(); }});
  survey_ = std::make_unique<HallSurvey>(*control_, view, onEvent_);
  control_->OnConnectionNotice([this](const link::ConnectionNotice& notice) {
    const bool closed = notice.What == link::ConnectionNotice::Kind::Closed;
    ++(closed ? status_.ClosedConnections : status_.DroppedPieces);
    onEvent_((closed ? "closed " : "dropped ") + notice.IP + ": " + notice.Detail);
  });
  sync_ = std::make_unique<ProductSync>(*control_, store, onEvent_, options_.Sync);
  retry_ =
      std::make_unique<platform::PeriodicTimer>([this] { intake_->Flush(); }, options_.RetryMs);
  surveyTimer_ =
      std::make_unique<platform::PeriodicTimer>([this] { survey_->Look(); }, options_.SurveyMs);
}

Collector::~Collector() {
  // The control goes first: nothing may raise an event into a half-destroyed collector.
  sync_.reset();
  control_.reset();
}

void Collector::ListenLan(std::uint16_t port, std::int64_t activationIntervalMs) {
  control_->ConnectionType(LAN);
  control_->OpenConnection(static_cast<std::int16_t>(port));
  control_->SetActivationInterval(activationIntervalMs);
  control_->ActiveTimer();
  lan_ = true;
  surveyTimer_->SetEnabled(true);
  sync_->Start();
  status_.Link = "port " + std::to_string(control_->ListeningPort());
  onEvent_("listening " + status_.Link);
}

void Collector::UseSerial(ComEnum port, bool fast, std::int64_t pollMs) {
  control_->ConnectionType(RS232);
  control_->CommPort(port);
  control_->NetWork(fast);
  serial_ = true;
  poll_ = std::make_unique<platform::PeriodicTimer>([this] { PollSerial(); }, pollMs);
  poll_->SetEnabled(true);
  // The price list goes to the scale on the line between polling passes; a pass that falls due
  // during one of its exchanges runs as soon as that exchange ends.
  sync_->UseSerialLine(
      {kSerialScale, [this] { return polling_ || pollDue_; }, [this] { PollSerial(); }});
  sync_->Start();
  status_.Link = "COM" + std::to_string(static_cast<int>(port)) + " at " +
                 (fast ? "115200" : "9600") + " baud";
  onEvent_("polling " + status_.Link);
}

void Collector::RaiseEvent(std::string_view name, const std::vector<Variant>& args) {
  if (name != "ReceiveSalePacket") return;
  SaleValues sale;
  try {
    sale = SaleFromEvent(args);
  } catch (const std::exception& e) {
    Error(std::string("a sale event that cannot be read: ") + e.what());
    intake_->SkipSale(control_->SaleNumber());
    return;
  }
  // The control raises a report's events one after another and reads SaleNumber from that
  // report, so the handler can tell where one report ends and the next begins.
  intake_->TakeSale(sale, control_->SaleNumber());
}

void Collector::Refused(const std::string& why) {
  ++status_.WriteFailures;
  status_.Pending = intake_->Held();
  if (status_.ActivationPaused) return;
  status_.ActivationPaused = true;
  // Without activations no scale is asked to move past a sale that is only in memory.
  if (lan_) control_->DeActiveTimer();
  Error(why + "; " + std::to_string(intake_->Held()) +
        " sale(s) held, scales not re-activated until it can be written");
  retry_->SetEnabled(true);
}

void Collector::Written() {
  status_.Pending = 0;
  if (!status_.ActivationPaused) return;
  status_.ActivationPaused = false;
  retry_->SetEnabled(false);
  if (lan_ && !stopped_) control_->ActiveTimer();
  lastError_.clear();
  onEvent_("database writable again; activation resumed");
}

void Collector::PollSerial() {
  if (polling_ || stopped_) return;  // a pass already runs further up this thread's stack
  if (sync_->Exchanging()) {
    pollDue_ = true;  // inside the wait of one of the price list's exchanges: run after it
    return;
  }
  pollDue_ = false;
  polling_ = true;
  // The next pass comes a full interval after this one ends, not in the middle of its waits.
  if (poll_) poll_->SetEnabled(false);
  try {
    for (int i = 0; i < kReportsPerPass; ++i) {
      DrainSerialLog();
      if (intake_->Held() != 0) break;  // the database refused: the scale is not asked to move on
      // Acknowledge a stored report (170) or just ask (0); the answer may carry the next one.
      const bool acknowledge = std::exchange(serialReportStored_, false);
      if (!control_->ActivateScale("", acknowledge)) {
        serialReportStored_ = acknowledge;  // not delivered: acknowledge again next time
        sync_->LineLost();
        Error("serial line: the scale did not acknowledge its activation (ErrNumber " +
              std::to_string(control_->ErrNumber()) + ")");
        break;
      }
      if (control_->ISExistNewSalePacket() == 0) break;
    }
  } catch (const std::exception& e) {
    Error(std::string("serial line: ") + e.what());
  }
  polling_ = false;
  if (poll_ && !stopped_) poll_->SetEnabled(true);
  sync_->PassEnded();
}

void Collector::DrainSerialLog() {
  for (;;) {
    const double index = control_->ISExistNewSalePacket();
    if (index == 0) return;
    // Cleared slots tell a decoded report from one whose length byte was refused: only a
    // decoding writes the repeat byte's slot.
    control_->ClearSaleAnswers();
    control_->ReadSalePacket(index);
    if (control_->SaleAnswer(sales::kAuxSlot).kind() != VariantKind::Byte) {
      Error("a sale report with an impossible length was skipped");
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
        Error(std::string("a sale report that cannot be read was skipped: ") + e.what());
        report.clear();
      }
      intake_->TakeReport(report);
      serialReportStored_ = serialReportStored_ || !report.empty();
    }
    control_->ClearSaleAnswers();
    control_->ChangeToReadState(index);
  }
}

void Collector::Quiesce() {
  if (stopped_) return;
  stopped_ = true;
  sync_->Stop();
  if (poll_) poll_->SetEnabled(false);
  if (lan_) {
    control_->DeActiveTimer();
    control_->CloseConnection();
    // A pass running beneath this call would otherwise hold the stop until its silent scales
    // had used up their answer wait.
    control_->EndWaits();
  }
}

bool Collector::Stop() {
  Quiesce();
  surveyTimer_->SetEnabled(false);
  // Reports the line brought after the last polling pass are already in the control's log:
  // store them too, or they would wait for a pass that never comes.
  if (serial_) {
    try {
      DrainSerialLog();
    } catch (const std::exception& e) {
      Error(std::string("serial line: ") + e.what());
    }
  }
  intake_->Finish();
  return intake_->Held() == 0;
}

const CollectorStatus& Collector::Status() {
  status_.Stored = intake_->Stored();
  status_.Duplicates = intake_->Duplicates();
  status_.Pending = intake_->Held();
  status_.PriceLists = sync_->Status();
  return status_;
}

void Collector::CallMade(const std::string& ip, const std::string& member, int err,
                         const std::string& error) {
  // A call to an address no scale ever connected from makes no row for it.
  const auto known = viewIndex_.find(ip);
  ScaleView* view = known == viewIndex_.end() ? nullptr : &status_.Scales[known->second];
  // 0, or the scale answered but not as expected (4 wrong length, 6 refused, 7 bad content).
  const bool answered = err == 0 || err == 4 || err == 6 || err == 7;
  if (answered && view) view->LastSeenUtc = UtcNow();
  if (err == 0) return;
  const std::string what = member + ": " + (err < 0 ? error : "ErrNumber " + std::to_string(err));
  if (view) view->LastError = UtcNow() + ' ' + what;
  Error(ip + ' ' + what);
}

void Collector::Error(const std::string& message) {
  ++status_.Errors;
  if (message == lastError_) return;  // the same failure again and again: reported once
  lastError_ = message;
  status_.RecentErrors.push_back(LocalClock() + ' ' + message);
  if (status_.RecentErrors.size() > kRecentErrors) status_.RecentErrors.pop_front();
  onEvent_("error: " + message);
}

ScaleView& Collector::View(const std::string& ip) {
  const auto [at, added] = viewIndex_.try_emplace(ip, status_.Scales.size());
  if (added) {
    ScaleView view;
    view.IP = ip;
    status_.Scales.push_back(std::move(view));
  }
  return status_.Scales[at->second];
}

}  // namespace scalelink::hall
