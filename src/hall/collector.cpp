#include "hall/collector.h"

#include <utility>

#include "hall/sale_values.h"
#include "hall/serial_collector.h"

namespace scalelink::hall {

namespace {

constexpr std::size_t kRecentErrors = 5;
// The scale on the serial line in the price lists (IP text is not used there).
constexpr const char* kSerialScale = "serial";

}  // namespace

Collector::Collector(SaleStore& store, std::function<void(const std::string&)> onEvent,
                     Options options)
    : onEvent_(std::move(onEvent)),
      options_(options),
      engine_(std::make_unique<engine::Engine>(options_.Lan)),
      lanLink_(std::make_unique<EngineLink>(*engine_)) {
  const auto view = [this](const std::string& ip) -> ScaleView& { return View(ip); };
  intake_ = std::make_unique<SaleIntake>(
      store, SaleIntake::Hooks{onEvent_, view, [this](const std::string& why) { Refused(why); },
                               [this] { Written(); }});
  survey_ = std::make_unique<HallSurvey>(*engine_, view, onEvent_);
  engine_->OnSaleReport([this](const engine::SaleReport& report) { OnReport(report); });
  // A report of a connection that has gone is not acknowledged: its scale sends it again.
  engine_->OnScaleDown(
      [this](const engine::ScaleDown& down) { newestReport_.erase(down.Connection); });
  engine_->OnNotice([this](const engine::Notice& notice) { OnNotice(notice); });
  sync_ = std::make_unique<ProductSync>(*engine_, store, onEvent_, options_.Sync);
  retry_ =
      std::make_unique<platform::PeriodicTimer>([this] { intake_->Flush(); }, options_.RetryMs);
}

Collector::~Collector() {
  // The link goes first: nothing may reach a half-destroyed collector. The engine's last
  // results (acknowledgements cancelled) still find the counts they go to.
  sync_.reset();
  serial_.reset();
  engine_.reset();
}

ScaleLink& Collector::Link() {
  if (serial_) return *serial_;
  return *lanLink_;
}

void Collector::ListenLan(std::uint16_t port) {
  engine_->Listen(port);
  engine_->SetActivation(!status_.ActivationPaused);
  lan_ = true;
  sync_->Start();
  status_.Link = "port " + std::to_string(engine_->Port());
  onEvent_("listening " + status_.Link);
}

void Collector::UseSerial(ComEnum port, bool fast, std::int64_t pollMs) {
  // Reports from the line come as the engine's events and go the LAN's way: stored, then
  // acknowledged. Nobody is asked to move on while the database refuses them.
  serial_ = std::make_unique<SerialCollector>(
      *engine_,
      SerialCollector::Hooks{[this] { return !status_.ActivationPaused; },
                             [this] { sync_->LineLost(); },
                             [this](const std::string& m) { Error(m); }},
      port, fast, pollMs);
  sync_->UseSerialLine(kSerialScale, *serial_);
  sync_->Start();
  status_.Link = serial_->Describe();
  onEvent_("polling " + status_.Link);
}

void Collector::OnReport(const engine::SaleReport& report) {
  std::vector<SaleValues> sales;
  sales.reserve(report.Records.size());
  for (const link::SaleRecord& record : report.Records) {
    sales.push_back(SaleFromRecord(record, report.IP, report.Repeat));
  }
  const std::uint64_t sequence = ++reports_;
  newestReport_[report.Connection] = sequence;
  intake_->TakeReport(sales, [this, report, sequence] { Durable(report, sequence); });
}

// The report is in the store: now its scale may move on.
void Collector::Durable(const engine::SaleReport& report, std::uint64_t sequence) {
  const auto newest = newestReport_.find(report.Connection);
  // A later report of the same connection is acknowledged in its place: a second 170 would tell
  // the scale to move past a report that came behind the first one's answer, before it is stored.
  if (newest == newestReport_.end() || newest->second != sequence) return;
  newestReport_.erase(newest);
  if (stopped_) return;
  ++acknowledging_;
  engine_->Acknowledge(report, [this](const engine::Result&) { --acknowledging_; });
}

void Collector::OnNotice(const engine::Notice& notice) {
  switch (notice.What) {
    case engine::Notice::Kind::PieceDropped:
      ++status_.DroppedPieces;
      survey_->PieceDropped(notice.IP);
      onEvent_("dropped " + notice.IP + ": " + notice.Detail);
      break;
    case engine::Notice::Kind::Closed:
      ++status_.ClosedConnections;
      onEvent_("closed " + notice.IP + ": " + notice.Detail);
      break;
    case engine::Notice::Kind::Refused:
      onEvent_("refused " + notice.IP + ": " + notice.Detail);
      break;
  }
}

void Collector::Refused(const std::string& why) {
  ++status_.WriteFailures;
  status_.Pending = intake_->Held();
  if (status_.ActivationPaused) return;
  status_.ActivationPaused = true;
  // Without activations no scale is asked to move past a sale that is only in memory.
  engine_->SetActivation(false);
  Error(why + "; " + std::to_string(intake_->Held()) +
        " sale(s) held, scales not re-activated until it can be written");
  retry_->SetEnabled(true);
}

void Collector::Written() {
  status_.Pending = 0;
  if (!status_.ActivationPaused) return;
  status_.ActivationPaused = false;
  retry_->SetEnabled(false);
  if (lan_ && !stopped_) engine_->SetActivation(true);
  lastError_.clear();
  onEvent_("database writable again; activation resumed");
}

void Collector::Quiesce() {
  if (stopped_) return;
  stopped_ = true;
  sync_->Stop();
  if (serial_) serial_->Quiesce();
  // Every exchange still waiting ends now: a stop does not wait for silent scales.
  engine_->Stop();
}

bool Collector::Stop() {
  Quiesce();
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
