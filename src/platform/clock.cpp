/*
 * Keeps a thread-local clock record that NowMs reads: real steady_clock milliseconds, or a virtual
 * time that VirtualClock turns on and that only moves forward through Advance, Pause or
 * AdvanceVirtualClockTo. Each thread has one Stopwatch, which takes its start from NowMs.
 * WaitOnStopwatch turns that start plus a re-read limit into an absolute deadline and hands it to
 * the thread's event loop.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/clock_detail.h"
#include "platform/event_loop.h"

namespace scalelink::platform {
namespace {

struct ThreadClock {
  bool isVirtual = false;
  std::int64_t now = 0;
  int settleMs = 0;
};
// Value-initialised per thread, so every thread starts on the real clock; the VirtualClock
// destructor restores exactly this default.
thread_local ThreadClock threadClock;

// The monotonic clock of the platform (CLOCK_MONOTONIC on Linux, the performance counter on
// Windows), never set back by a change of the wall clock.
using RealClock = std::chrono::steady_clock;

std::int64_t RealNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(RealClock::now().time_since_epoch())
      .count();
}

}  // namespace

std::int64_t NowMs() {
  return threadClock.isVirtual ? threadClock.now : RealNowMs();
}

bool ClockIsVirtual() {
  return threadClock.isVirtual;
}

namespace detail {

void AdvanceVirtualClockTo(std::int64_t t) {
  // Only forward: a t at or before now, or any call while the clock is real, leaves the clock
  // unchanged.
  if (threadClock.isVirtual && t > threadClock.now) threadClock.now = t;
}

int VirtualSettleMs() {
  return threadClock.settleMs;
}

}  // namespace detail

VirtualClock::VirtualClock(int settleMs) {
  if (threadClock.isVirtual) throw std::logic_error("the thread's clock is virtual already");
  // The virtual time starts from the real reading, and a negative settle time is clamped to 0, as
  // SetSettleMs also does.
  threadClock = ThreadClock{true, RealNowMs(), settleMs < 0 ? 0 : settleMs};
}

VirtualClock::~VirtualClock() {
  threadClock = ThreadClock{};
}

void VirtualClock::Advance(std::int64_t ms) {
  if (ms > 0) detail::AdvanceVirtualClockTo(threadClock.now + ms);
}

void VirtualClock::SetSettleMs(int ms) {
  threadClock.settleMs = ms < 0 ? 0 : ms;
}

int VirtualClock::SettleMs() const {
  return threadClock.settleMs;
}

void Pause(std::int64_t ms) {
  if (ms <= 0) return;
  if (threadClock.isVirtual) {
    detail::AdvanceVirtualClockTo(threadClock.now + ms);
    return;
  }
  // An absolute deadline makes an interrupted sleep resume without drifting.
  std::this_thread::sleep_until(RealClock::now() + std::chrono::milliseconds(ms));
}

Stopwatch& Stopwatch::Current() {
  thread_local Stopwatch stopwatch = [] {
    Stopwatch s;
    s.Restart();
    return s;
  }();
  return stopwatch;
}

void Stopwatch::Restart() {
  start_ = NowMs();
}

std::int32_t Stopwatch::ElapsedMs() const {
  const std::int64_t elapsed = NowMs() - start_;
  // Saturates: for example, 3,000,000,000 ms elapsed returns 2147483647, and a negative difference
  // returns 0.
  if (elapsed > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return elapsed < 0 ? 0 : static_cast<std::int32_t>(elapsed);
}

std::int64_t Stopwatch::StartMs() const {
  return start_;
}

bool WaitOnStopwatch(const std::function<bool()>& done, const std::function<double()>& limitMs) {
  const Stopwatch& stopwatch = Stopwatch::Current();
  // Elapsed time is whole milliseconds: "more than limit" first holds at floor(limit) + 1.
  auto deadline = [&]() -> std::int64_t {
    // For example, start 1000 and limit 2.5 give deadline 1003, because elapsed 3 is the first
    // whole value above 2.5. NaN and limits below -1e15 give a deadline at the start itself, while
    // limits above 1e15 give none, which also keeps the int64 cast in range.
    const double limit = limitMs();
    if (std::isnan(limit)) return stopwatch.StartMs();
    if (limit > 1e15) return kNoDeadline;
    if (limit < -1e15) return stopwatch.StartMs();
    return stopwatch.StartMs() + static_cast<std::int64_t>(std::floor(limit)) + 1;
  };
  return EventLoop::Current().RunUntil(done, deadline);
}

bool WaitOnStopwatch(const std::function<bool()>& done, double limitMs) {
  return WaitOnStopwatch(done, [limitMs] { return limitMs; });
}

}  // namespace scalelink::platform
