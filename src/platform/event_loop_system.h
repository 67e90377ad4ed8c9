#pragma once
// The event loop in two parts: the core every platform shares (sources, timers, posted calls, the
// turns of a wait) and the system part each platform supplies (watching descriptors, blocking,
// waking the loop). Not for use outside platform/.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/event_loop.h"

namespace scalelink::platform::detail {

using SourceId = EventLoop::SourceId;

struct LoopSource {
  bool isTimer = false;
  // descriptor (a socket on Windows)
  int fd = -1;
  unsigned interest = 0;
  EventLoop::FdHandler onReady;
  // timer
  bool enabled = false;
  std::int64_t interval = 0;
  std::int64_t due = 0;
  std::function<void()> onTick;
};

struct LoopCore;

// What a platform supplies; one per loop, on the loop's thread (Wake: any thread).
class LoopSystem {
 public:
  explicit LoopSystem(LoopCore& core);  // throws std::system_error
  ~LoopSystem();
  LoopSystem(const LoopSystem&) = delete;
  LoopSystem& operator=(const LoopSystem&) = delete;

  void Watch(SourceId id, const LoopSource& source);  // throws std::system_error
  void InterestChanged(SourceId id, const LoopSource& source);
  void Unwatch(SourceId id, const LoopSource& source);
  // Makes the loop call LoopCore::RunPosted soon. Called with the posted queue locked; false
  // when the wake could not be sent.
  bool Wake();
  // The timers changed: the next due time may be another.
  void TimersChanged();
  // Dispatches what is ready now without blocking; returns how many handlers ran.
  int DispatchReady();
  // Blocks up to timeoutMs (-1: no limit) for the first event, then dispatches what is ready;
  // returns how many handlers ran.
  int WaitAndDispatch(int timeoutMs);

  struct State;  // the platform's own

 private:
  std::unique_ptr<State> state_;
};

// Sources, timers and posted calls, the same on every platform.
struct LoopCore {
  LoopCore();

  std::shared_ptr<LoopSource> Find(SourceId id) const;
  std::int64_t NextTimerDue() const;
  // Runs the timers that are due; returns how many ran.
  int DispatchTimers();
  // Runs the calls posted before the loop was woken; returns how many ran.
  int RunPosted();
  // Calls a descriptor's handler with the readiness it is interested in; false when none is.
  static bool Deliver(const std::shared_ptr<LoopSource>& source, unsigned ready);

  SourceId nextId = 1;
  std::unordered_map<SourceId, std::shared_ptr<LoopSource>> sources;
  std::unordered_map<SourceId, std::shared_ptr<LoopSource>> timers;  // the timer subset
  std::mutex postedMutex;
  std::deque<std::function<void()>> posted;
  bool wakePending = false;  // guarded by postedMutex: one wake at a time
  LoopSystem system;         // last: it goes first, while the sources still exist
};

// Milliseconds from now until `until`, for a system wait: -1 without a deadline.
int TimeoutMs(std::int64_t now, std::int64_t until);

}  // namespace scalelink::platform::detail
