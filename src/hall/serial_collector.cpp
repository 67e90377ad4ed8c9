#include "hall/serial_collector.h"

#include <utility>

#include "platform/event_loop.h"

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
  if (stopped_ || (hooks_.MayPoll && !hooks_.MayPoll())) {
    due_ = false;
    return;
  }
  // An acknowledgement, a call or the price sync's exchange is on the line: a poll queued behind
  // an acknowledgement would only hold up the report that comes behind it.
  if (!link_.Idle(kLine)) {
    due_ = true;
    return;
  }
  due_ = false;
  // The next poll comes a full interval after this one ends, not in the middle of its wait:
  // the line's other users get their turn between polls.
  poll_->SetEnabled(false);
  engine_.Activate(kLine, false,
                   [this, alive = std::weak_ptr<bool>(alive_)](const engine::Result& result) {
                     const auto live = alive.lock();
                     if (!live || !*live || stopped_) return;
                     poll_->SetEnabled(true);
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
  due_ = false;
  poll_->SetEnabled(false);
}

void SerialCollector::Submit(const std::string&, engine::Request request,
                             engine::Engine::Done done) {
  link_.Submit(kLine, std::move(request),
               [this, alive = std::weak_ptr<bool>(alive_),
                done = std::move(done)](const engine::Result& result) {
                 if (done) done(result);
                 const auto live = alive.lock();
                 if (!live || !*live || !due_) return;
                 // From the loop's next turn, ahead of whatever the caller posts next: the
                 // exchange just ended still counts on the line here.
                 platform::EventLoop::Current().Post([this, alive] {
                   const auto still = alive.lock();
                   if (still && *still && due_) Poll();
                 });
               });
}

bool SerialCollector::Idle(const std::string&) const {
  return !due_ && link_.Idle(kLine);
}

}  // namespace scalelink::hall
