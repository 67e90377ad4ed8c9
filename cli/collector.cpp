#include "cli/collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>

#include "sales/sale_decoder.h"

namespace scalelink::cli {

namespace {

constexpr std::size_t kRecentErrors = 5;
// A scale that keeps handing over reports gets this many activations per polling pass, so the
// pass ends and the loop stays responsive.
constexpr int kReportsPerPass = 50;

std::string LocalClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string Amount(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// A value that must be a whole number within T's range; std::invalid_argument otherwise.
template <class T>
T Whole(const Variant& value) {
  const double v = value.AsDouble();
  if (!(v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) ||
      v != std::floor(v)) {
    throw std::invalid_argument("not a whole number in range: " + value.AsText());
  }
  return static_cast<T>(v);
}

std::string CsvLine(const SaleValues& s, const Arrival& a) {
  return a.ReceivedAt + ',' + s.IP + ',' + s.DateStr + ',' + s.TimeStr + ',' +
         std::to_string(s.Memory) + ',' + std::to_string(s.FactorNo) + ',' +
         std::to_string(s.Vazni) + ',' + Amount(s.Price) + ',' + Amount(s.Weight) + ',' +
         std::to_string(s.ISRepeat);
}

}  // namespace

SaleValues SaleFromEvent(const std::vector<Variant>& args) {
  if (args.size() != 9) throw std::invalid_argument("a sale event has nine values");
  for (const Variant& value : args) {
    if (value.IsEmpty()) throw std::invalid_argument("a sale event value is empty");
  }
  SaleValues s;
  s.Vazni = Whole<std::uint8_t>(args[0]);
  s.DateStr = args[1].AsText();
  s.TimeStr = args[2].AsText();
  s.Memory = Whole<std::int16_t>(args[3]);
  s.FactorNo = Whole<std::int16_t>(args[4]);
  s.Price = args[5].AsDouble();
  s.Weight = args[6].AsDouble();
  if (!std::isfinite(s.Price) || !std::isfinite(s.Weight)) {
    throw std::invalid_argument("price or weight is not a number");
  }
  s.IP = args[7].AsText();
  s.ISRepeat = Whole<std::int16_t>(args[8]);
  return s;
}

std::string ScaleName(const std::string& ip) {
  return ip.empty() ? "(serial)" : ip;
}

std::string Describe(const SaleValues& s) {
  return ScaleName(s.IP) + ' ' + s.DateStr + ' ' + s.TimeStr + " memory " +
         std::to_string(s.Memory) + " invoice " + std::to_string(s.FactorNo) + " price " +
         Amount(s.Price) + " weight " + Amount(s.Weight) + (s.Vazni ? " by-weight" : " by-count") +
         " repeat " + std::to_string(s.ISRepeat);
}

Collector::Collector(SaleStore& store, std::function<void(const std::string&)> onEvent,
                     Options options)
    : store_(store),
      onEvent_(std::move(onEvent)),
      options_(options),
      control_(std::make_unique<ZelvorScaleOCX3>(this)),
      nextDelivery_(store.NextDelivery()) {
  control_->InitProperties();
  retry_ = std::make_unique<platform::PeriodicTimer>([this] { FlushPending(); }, options_.RetryMs);
  survey_ = std::make_unique<platform::PeriodicTimer>([this] { Survey(); }, options_.SurveyMs);
}

Collector::~Collector() {
  // The control goes first: nothing may raise an event into a half-destroyed collector.
  control_.reset();
}

void Collector::ListenLan(std::uint16_t port, std::int64_t activationIntervalMs) {
  control_->ConnectionType(LAN);
  control_->OpenConnection(static_cast<std::int16_t>(port));
  control_->SetActivationInterval(activationIntervalMs);
  control_->ActiveTimer();
  lan_ = true;
  survey_->SetEnabled(true);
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
    return;
  }
  // The control raises a report's events one after another and reads SaleNumber from that
  // report, so the handler can tell where one report ends and the next begins.
  Accept(sale, Arrive(sale, control_->SaleNumber()));
}

Arrival Collector::Arrive(const SaleValues& sale, int reportSize) {
  if (!report_ || report_->IP != sale.IP || report_->Seen >= report_->Size) {
    report_ = Report{sale.IP, std::max(reportSize, 1), 0, nextDelivery_++};
  }
  Arrival arrival;
  arrival.ReceivedAt = UtcNow();
  arrival.Delivery = report_->Delivery;
  arrival.Position = report_->Seen++;
  arrival.ReportSize = report_->Size;
  return arrival;
}

void Collector::Accept(const SaleValues& sale, const Arrival& arrival) {
  if (!pending_.empty()) {
    pending_.emplace_back(sale, arrival);  // behind the ones waiting, to keep their order
    FlushPending();
    return;
  }
  try {
    Commit(sale, arrival);
  } catch (const StoreError& e) {
    pending_.emplace_back(sale, arrival);
    PauseActivation(e.what());
  }
}

void Collector::Commit(const SaleValues& sale, const Arrival& arrival) {
  const StoreResult result = store_.Insert(sale, arrival);
  for (const StoredSale& promoted : result.Promoted) {
    --status_.Duplicates;
    --View(promoted.Sale.IP).Duplicates;
    Stored(promoted.Sale, promoted.Id, " (its report is not a resend after all)");
  }
  if (!result.Duplicate) return Stored(sale, result.SaleId);
  ++status_.Duplicates;
  ++View(sale.IP).Duplicates;
  onEvent_("duplicate " + Describe(sale) + " of #" + std::to_string(result.SaleId));
}

void Collector::Stored(const SaleValues& sale, std::int64_t id, const std::string& note) {
  ++status_.Stored;
  ScaleView& view = View(sale.IP);
  ++view.Sales;
  view.LastSale = sale.DateStr + ' ' + sale.TimeStr + " memory " + std::to_string(sale.Memory) +
                  " price " + Amount(sale.Price) + " weight " + Amount(sale.Weight);
  onEvent_("sale " + Describe(sale) + " #" + std::to_string(id) + note);
}

void Collector::PauseActivation(const std::string& why) {
  status_.Pending = pending_.size();
  if (status_.ActivationPaused) return;
  status_.ActivationPaused = true;
  // Without activations no scale is asked to move past a sale that is only in memory.
  if (lan_) control_->DeActiveTimer();
  Error(why + "; " + std::to_string(pending_.size()) +
        " sale(s) held, scales not re-activated until it can be written");
  retry_->SetEnabled(true);
}

void Collector::FlushPending() {
  while (!pending_.empty()) {
    try {
      Commit(pending_.front().first, pending_.front().second);
    } catch (const StoreError& e) {
      PauseActivation(e.what());
      return;
    }
    pending_.pop_front();
  }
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
  polling_ = true;
  // The next pass comes a full interval after this one ends, not in the middle of its waits.
  if (poll_) poll_->SetEnabled(false);
  try {
    for (int i = 0; i < kReportsPerPass; ++i) {
      DrainSerialLog();
      if (!pending_.empty()) break;  // the database refused: the scale is not asked to move on
      // Acknowledge a stored report (170) or just ask (0); the answer may carry the next one.
      const bool acknowledge = std::exchange(serialReportStored_, false);
      if (!control_->ActivateScale("", acknowledge)) {
        serialReportStored_ = acknowledge;  // not delivered: acknowledge again next time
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
        const int n = control_->SaleNumber();
        for (int k = 0; k < n; ++k) {
          const auto slot = [&](int j) {
            return control_->SaleAnswer(static_cast<std::uint8_t>(7 * k + j));
          };
          report.push_back(
              SaleFromEvent({slot(1), slot(4), slot(3), slot(2), slot(5), slot(6), slot(7),
                             Variant::Text(""), control_->SaleAnswer(sales::kAuxSlot)}));
        }
      } catch (const std::invalid_argument& e) {
        Error(std::string("a sale report that cannot be read was skipped: ") + e.what());
        report.clear();
      }
      report_.reset();  // every stored report is a delivery of its own
      for (const SaleValues& sale : report)
        Accept(sale, Arrive(sale, static_cast<int>(report.size())));
      serialReportStored_ = serialReportStored_ || !report.empty();
    }
    control_->ClearSaleAnswers();
    control_->ChangeToReadState(index);
  }
}

void Collector::Quiesce() {
  if (stopped_) return;
  stopped_ = true;
  if (poll_) poll_->SetEnabled(false);
  if (lan_) {
    control_->DeActiveTimer();
    control_->CloseConnection();
  }
}

bool Collector::Stop() {
  Quiesce();
  survey_->SetEnabled(false);
  FlushPending();
  if (pending_.empty()) return true;
  std::fprintf(stderr,
               "scalelink collect: %zu sale(s) could not be stored; here they are as CSV "
               "(received_at,scale_ip,date,time,memory,factor_no,vazni,price,weight,is_repeat):\n",
               pending_.size());
  for (const auto& [sale, arrival] : pending_) {
    std::fprintf(stderr, "%s\n", CsvLine(sale, arrival).c_str());
  }
  return false;
}

void Collector::Survey() {
  // Newest registry row per IP: a scale that reconnects gets a new row.
  std::map<std::string, int> newest;
  for (int i = 1; i <= control_->MaxScaleNO(); ++i) {
    try {
      newest[control_->ReadIP(static_cast<std::int16_t>(i))] = i;
    } catch (const std::out_of_range&) {
    }
  }
  for (const auto& [ip, row] : newest) {
    const auto index = static_cast<std::int16_t>(row);
    const bool connected = control_->ScaleConnected(index);
    Connection& c = connections_[ip];
    ScaleView& view = View(ip);
    if (c.Row != row || c.Connected != connected) {
      if (connected) {
        c.Since = LocalClock();
        onEvent_("connected " + ip);
      } else if (c.Connected) {
        onEvent_("disconnected " + ip);
      }
      c.Row = row;
      c.Connected = connected;
    }
    view.Connected = connected;
    view.Since = c.Since;
    view.Activated = control_->ScaleActivated(index);
  }
}

const CollectorStatus& Collector::Status() {
  status_.Pending = pending_.size();
  return status_;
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
  if (added) status_.Scales.push_back(ScaleView{ip, false, false, "", 0, 0, ""});
  return status_.Scales[at->second];
}

}  // namespace scalelink::cli
