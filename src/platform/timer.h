#pragma once
// A periodic timer ticking on the thread that created it, through that thread's event loop.
#include <cstdint>
#include <functional>

#include "platform/event_loop.h"

namespace scalelink::platform {

class PeriodicTimer {
 public:
  static constexpr std::int64_t kDefaultIntervalMs = 8000;

  // Created off. The tick runs inside Pump()/waits of the owning thread; it may switch the
  // timer off or on, change the interval or pump again.
  explicit PeriodicTimer(std::function<void()> onTick,
                         std::int64_t intervalMs = kDefaultIntervalMs);
  ~PeriodicTimer();  // removes the timer from the loop
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Switching on starts a full interval; switching on a running timer changes nothing.
  void SetEnabled(bool on);
  bool Enabled() const { return enabled_; }
  // A new interval restarts the countdown of a running timer; <= 0 stops the ticks.
  void SetInterval(std::int64_t intervalMs);
  std::int64_t Interval() const { return interval_; }

 private:
  EventLoop& loop_;
  EventLoop::SourceId id_;
  bool enabled_ = false;
  std::int64_t interval_;
};

}  // namespace scalelink::platform
