/*
 * Wraps one event-loop timer: the constructor registers it with the tick function and the false
 * argument (created off, as the header states), and the destructor removes it. The setters keep
 * the value for Enabled() and Interval() and pass it on to the loop.
 */
#include "platform/timer.h"

#include <utility>

namespace scalelink::platform {

PeriodicTimer::PeriodicTimer(std::function<void()> onTick, std::int64_t intervalMs)
    : loop_(EventLoop::Current()),
      id_(loop_.AddTimer(intervalMs, false, std::move(onTick))),
      interval_(intervalMs) {}

PeriodicTimer::~PeriodicTimer() {
  loop_.Remove(id_);
}

void PeriodicTimer::SetEnabled(bool on) {
  enabled_ = on;
  loop_.SetTimerEnabled(id_, on);
}

void PeriodicTimer::SetInterval(std::int64_t intervalMs) {
  interval_ = intervalMs;
  loop_.SetTimerInterval(id_, intervalMs);
}

}  // namespace scalelink::platform
