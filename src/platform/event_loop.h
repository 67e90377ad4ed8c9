#pragma once
// The per-thread event loop everything of a control runs on.
//
// Guarantees:
// - One loop per thread (EventLoop::Current()); sources added on a thread are dispatched only on
//   that thread, only inside Pump(), RunOnce() or RunUntil(). Nothing here starts a thread.
// - Any handler (file descriptor, timer, posted call) may run inside a wait, including a wait
//   started by another handler: the loop is re-entrant. A handler may pump or wait again, add or
//   remove any source (its own included) and post calls; a source removed while events for it are
//   still queued in an outer dispatch is never called again. A descriptor's handler is called only
//   with readiness that still holds after the latest poll, even when a nested pump intervened.
// - Handlers should consume their readiness (read the data) before they do anything that pumps;
//   the platform's sockets and serial port do that for you before they raise their events.
// - A descriptor handler that sees kHangup or kError must remove its source or stop the
//   condition, otherwise it is called again on every turn.
// - An exception thrown by a handler leaves Pump() or the wait to its caller; the loop stays
//   usable and nothing queued is lost. (The control's handlers catch their own.)
// - Thread safety: only Post() may be called from another thread (the loop must outlive it).
//   Everything else, and every socket, serial port and timer, belongs to the thread that created
//   it.
// - No call spins: waits block in the kernel until an event, the next timer or the deadline.
//   On a virtual clock (clock.h) a wait that finds nothing ready advances the clock instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace scalelink::platform {

// A time on the thread's millisecond clock (clock.h); kNoDeadline waits without limit.
inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// Readiness bits of a descriptor source.
inline constexpr unsigned kReadable = 1;
inline constexpr unsigned kWritable = 2;
inline constexpr unsigned kHangup = 4;
inline constexpr unsigned kError = 8;

class EventLoop {
 public:
  using SourceId = std::uint64_t;  // never reused; 0 is never a valid id
  using FdHandler = std::function<void(unsigned ready)>;

  static EventLoop& Current();  // the calling thread's loop, created on first use

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd for kReadable and/or kWritable (kHangup and kError are always reported).
  // The descriptor stays owned by the caller: Remove() the source before closing it.
  SourceId AddFd(int fd, unsigned interest, FdHandler handler);
  void SetFdInterest(SourceId id, unsigned interest);

  // A periodic timer; its first tick comes intervalMs after it is switched on. Switching it on,
  // or changing the interval while it is on, restarts the countdown; switching on a timer that
  // is on changes nothing. An interval <= 0 never ticks.
  SourceId AddTimer(std::int64_t intervalMs, bool enabled, std::function<void()> handler);
  void SetTimerEnabled(SourceId id, bool enabled);
  void SetTimerInterval(SourceId id, std::int64_t intervalMs);

  // Removes any source; unknown or already removed ids are ignored.
  void Remove(SourceId id);

  // Queues a call for the owning thread and wakes its loop. Safe from any thread. Posted calls
  // run in the order posted.
  void Post(std::function<void()> call);

  // Lets pending events run: dispatches what is ready now, then returns without blocking.
  void Pump();
  // Blocks until at least one event was dispatched or the clock reaches deadlineMs; returns
  // whether anything was dispatched.
  bool RunOnce(std::int64_t deadlineMs);
  // Runs events until done() holds (true) or the deadline passes (false). done() is checked
  // before every turn, the deadline re-read after every turn (a restarted stopwatch extends it).
  bool RunUntil(const std::function<bool()>& done, const std::function<std::int64_t()>& deadline);
  bool RunUntil(const std::function<bool()>& done, std::int64_t deadlineMs);

  // Sources currently registered (descriptors, timers); for tests and diagnostics.
  std::size_t SourceCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace scalelink::platform
