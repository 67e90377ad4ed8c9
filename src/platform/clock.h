#pragma once
// The thread's millisecond clock and the one stopwatch every user on the thread shares.
//
// The clock is monotonic and per thread. A test may switch its thread to a virtual clock: time
// then moves only when a wait finds nothing to do (the loop advances it to the wait's deadline or
// the next timer, whichever is earlier) or when Pause() is called, so long timeouts and timer
// intervals run instantly.
#include <cstdint>
#include <functional>

namespace scalelink::platform {

// Milliseconds on the calling thread's clock (real: monotonic since an unspecified start).
std::int64_t NowMs();
bool ClockIsVirtual();

// While it lives, the creating thread's clock is virtual, starting at the current time (so
// timers already running keep their place). Not nestable; destroy on the same thread.
// settleMs: before a wait advances virtual time it blocks for real up to this long for an event,
// so data still on its way through the kernel (a pseudo-terminal, another thread) is seen first.
class VirtualClock {
 public:
  explicit VirtualClock(int settleMs = 10);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  void Advance(std::int64_t ms);  // moves the thread's clock forward (negative: ignored)
  void SetSettleMs(int ms);
  int SettleMs() const;
};

// Pauses the thread for ms milliseconds without delivering events (virtual clock: advances it).
void Pause(std::int64_t ms);

// The thread's shared millisecond stopwatch: a restart by any user affects every wait reading it.
class Stopwatch {
 public:
  static Stopwatch& Current();

  void Restart();
  std::int32_t ElapsedMs() const;  // whole ms since the last restart, saturating
  std::int64_t StartMs() const;    // the clock time of the last restart

 private:
  std::int64_t start_ = 0;
};

// Lets events run until done() holds (true) or the shared stopwatch shows more than limitMs()
// (false). Both are re-read after every event, so a restart by anyone, or a lowered limit,
// takes effect at once. Blocks between events; never spins.
bool WaitOnStopwatch(const std::function<bool()>& done, const std::function<double()>& limitMs);
bool WaitOnStopwatch(const std::function<bool()>& done, double limitMs);

}  // namespace scalelink::platform
