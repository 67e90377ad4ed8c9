#include "hall/serial_collector.h"

#include <utility>

namespace scalelink::hall {

namespace {

// The session of the scale on the serial line.
constexpr const char* kLine = "";

}  // namespace

SerialCollector::SerialCollector(engine::Engine& engine, Hooks hooks, ComEnum port, bool fast,
                                 std::int64_t pollMs)
    : engine_(engine), link_(engine), hooks_(std::move(hooks)), port_(port), fast_(fast) {
  engine_.OpenSerial(static_cast<int>(port_), fast_);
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
  if (stopped_ || (hooks_.MayPoll && !hooks_.MayPoll())) return;
  // An acknowledgement, a call or the price sync's exchange is on the line: its answer may bring
  // the next report too, and a poll queued behind it would only hold up what comes next.
  if (!Idle(kLine)) return;
  engine_.Activate(kLine, false,
                   [this, alive = std::weak_ptr<bool>(alive_)](const engine::Result& result) {
                     const auto live = alive.lock();
                     if (!live || !*live || stopped_) return;
                     if (result.Outcome == engine::Status::Answered ||
                         result.Outcome == engine::Status::Cancelled) {
                       return;
                     }
                     if (hooks_.LineLost) hooks_.LineLost();
                     if (hooks_.Error) {
                       hooks_.Error(
                           "serial line: the scale did not acknowledge its activation "
                           "(ErrNumber " +
                           std::to_string(result.ErrNumber()) + ")");
                     }
                   });
}

void SerialCollector::Quiesce() {
  stopped_ = true;
  poll_->SetEnabled(false);
}

void SerialCollector::Submit(const std::string&, engine::Request request,
                             engine::Engine::Done done) {
  link_.Submit(kLine, std::move(request), std::move(done));
}

engine::Result SerialCollector::Call(const std::string&, engine::Request request) {
  return link_.Call(kLine, std::move(request));
}

bool SerialCollector::Idle(const std::string&) const {
  return link_.Idle(kLine);
}

}  // namespace scalelink::hall
