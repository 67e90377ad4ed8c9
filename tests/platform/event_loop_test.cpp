// The event loop's guarantees: re-entrant dispatch, safe removal, waits that end by predicate or
// deadline without spinning, posted calls across threads, and the virtual clock.
#include "platform/event_loop.h"

#include <fcntl.h>  // pipes: the plainest descriptors to drive the loop with
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/timer.h"

namespace scalelink::platform {
namespace {

// Non-blocking, so Take on an empty pipe returns at once instead of holding up the loop.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close(read);
    close(write);
  }
  void Put(const std::string& s) const {
    // ASSERT_EQ may only be used in a function returning void, which Put is.
    ASSERT_EQ(::write(write, s.data(), s.size()), ssize_t(s.size()));
  }
  std::string Take() const {
    char buf[256];
    ssize_t n = ::read(read, buf, sizeof buf);
    // On an empty non-blocking pipe read fails and returns -1, and that gives an empty string, as
    // end of file does.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
};

// Notes the loop's source count before the test; TearDown fails a test that did not remove every
// source it added. loop is declared before sourcesBefore, so it is set first.
class EventLoopTest : public ::testing::Test {
 protected:
  EventLoop& loop = EventLoop::Current();
  std::size_t sourcesBefore = loop.SourceCount();
  void TearDown() override { EXPECT_EQ(loop.SourceCount(), sourcesBefore) << "leaked a source"; }
};

TEST_F(EventLoopTest, SameDescriptorDeliversAgainInsideNestedPump) {
  Pipe p;
  std::vector<std::string> seen;
  int depth = 0;
  auto id = loop.AddFd(p.read, kReadable, [&](unsigned) {
    ++depth;
    // Reading "a" before the nested Pump means the nested call sees only "b".
    seen.push_back(std::to_string(depth) + ":" + p.Take());  // consume first, then pump
    // Only the outer call writes and pumps: depth 1 reads "a", writes "b" and pumps; depth 2 reads
    // "b" and returns.
    if (seen.size() == 1) {
      p.Put("b");
      loop.Pump();
    }
    --depth;
  });
  p.Put("a");
  loop.Pump();
  loop.Remove(id);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "2:b"}));
}

TEST_F(EventLoopTest, EventConsumedByNestedPumpIsNotDeliveredStale) {
  // Both pipes are ready in the same poll; whichever handler runs first pumps, so the other is
  // served inside it. The outer dispatch must then not call it again with nothing to read.
  Pipe a, b;
  int emptyCalls = 0, calls = 0;
  auto handler = [&](const Pipe& p) {
    // pp holds the pipe's address, so each handler reads its own pipe.
    return [&, pp = &p](unsigned) {
      ++calls;
      if (pp->Take().empty()) ++emptyCalls;
      loop.Pump();
    };
  };
  auto ida = loop.AddFd(a.read, kReadable, handler(a));
  auto idb = loop.AddFd(b.read, kReadable, handler(b));
  a.Put("x");
  b.Put("y");
  loop.Pump();
  loop.Remove(ida);
  loop.Remove(idb);
  // One call per pipe: the second pipe is served once, inside the first handler's Pump, and not
  // again by the outer dispatch.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(emptyCalls, 0);
}

// Whichever pipe's handler runs first removes both sources, so the other handler must never run,
// neither in this poll nor in the next Pump.
TEST_F(EventLoopTest, HandlerMayRemoveItsOwnAndAnotherSource) {
  Pipe a, b;
  EventLoop::SourceId ida = 0, idb = 0;
  int calls = 0;
  auto removeBoth = [&](unsigned) {
    ++calls;
    loop.Remove(ida);
    loop.Remove(idb);
  };
  ida = loop.AddFd(a.read, kReadable, removeBoth);
  idb = loop.AddFd(b.read, kReadable, removeBoth);
  a.Put("x");
  b.Put("y");
  loop.Pump();
  loop.Pump();
  EXPECT_EQ(calls, 1);
}

// Trace: the outer Pump runs 1, whose Pump runs 2 and 3; then x follows. The second Pump finds
// nothing left.
TEST_F(EventLoopTest, PostedCallsRunInOrderAlsoWhenOnePumps) {
  std::string order;
  loop.Post([&] {
    order += "1";
    loop.Pump();  // runs the later calls inside, still in order
    order += "x";
  });
  loop.Post([&] { order += "2"; });
  loop.Post([&] { order += "3"; });
  loop.Pump();
  loop.Pump();
  EXPECT_EQ(order, "123x");
}

TEST_F(EventLoopTest, CallsPostedBehindAThrowingOneStillRun) {
  bool ran = false;
  loop.Post([] { throw std::runtime_error("handler failed"); });
  loop.Post([&] { ran = true; });
  // The exception reaches the Pump caller; the second call stays queued and runs in the RunUntil
  // that follows.
  EXPECT_THROW(loop.Pump(), std::runtime_error);
  EXPECT_TRUE(loop.RunUntil([&] { return ran; }, NowMs() + 5000));
}

TEST_F(EventLoopTest, PostFromAnotherThreadWakesABlockedWait) {
  bool woken = false;
  // loop is a fixture member, so it is captured by reference under its own name for the thread.
  std::thread poster([&loop = loop, &woken] {
    // Gives the main thread time to block; the result does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.Post([&woken] { woken = true; });
  });
  const auto start = std::chrono::steady_clock::now();
  const bool done = loop.RunUntil([&] { return woken; }, NowMs() + 10'000);
  poster.join();
  EXPECT_TRUE(done);
  // With a 10 s deadline, ending in under 9 s shows the post woke the wait instead of the deadline
  // ending it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
}

// Runs on the real clock: the wait must block rather than poll. std::clock measures the process's
// CPU time; a 2000 ms wait may use at most 200 ms of it.
TEST_F(EventLoopTest, RealWaitDoesNotSpin) {
  PeriodicTimer idle([] {}, 60'000);  // a timer and a listener, as a control would have
  idle.SetEnabled(true);
  const std::clock_t cpuStart = std::clock();
  const auto wallStart = std::chrono::steady_clock::now();
  Stopwatch::Current().Restart();
  // The predicate never holds, so the wait returns false once the stopwatch passes 2000 ms.
  EXPECT_FALSE(WaitOnStopwatch([] { return false; }, 2000));
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
          .count();
  const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  EXPECT_GE(wallMs, 2000.0);
  EXPECT_LT(cpuMs, 0.10 * wallMs) << "the wait burnt " << cpuMs << " ms of CPU";
}

// While clock lives, NowMs follows virtual time, which starts at 0 and jumps straight to the next
// due timer.
class VirtualClockTest : public EventLoopTest {
 protected:
  VirtualClock clock{0};
};

TEST_F(VirtualClockTest, WaitEndsByPredicateOrAtItsDeadline) {
  const std::int64_t t0 = NowMs();
  bool flag = false;
  PeriodicTimer setter([&] { flag = true; }, 300);
  setter.SetEnabled(true);
  // The timer fires at 300, the predicate then holds, and RunUntil returns true with virtual time
  // at exactly 300.
  EXPECT_TRUE(loop.RunUntil([&] { return flag; }, t0 + 1000));
  EXPECT_EQ(NowMs() - t0, 300);
  setter.SetEnabled(false);
  // With the timer off nothing is due, so time jumps to the deadline, 1000, and RunUntil returns
  // false.
  EXPECT_FALSE(loop.RunUntil([] { return false; }, t0 + 1000));
  EXPECT_EQ(NowMs() - t0, 1000);
}

TEST_F(VirtualClockTest, EightSecondTimerTicksThreeTimesInTwentyFourSeconds) {
  const auto wallStart = std::chrono::steady_clock::now();
  std::vector<std::int64_t> ticks;
  const std::int64_t t0 = NowMs();
  // No interval is given; the expected ticks show a default of 8000 ms.
  PeriodicTimer timer([&] { ticks.push_back(NowMs() - t0); });
  timer.SetEnabled(true);
  loop.RunUntil([] { return false; }, t0 + 24'000);
  // A tick due exactly at the deadline, 24000, is still delivered.
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{8000, 16000, 24000}));
  EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(2))
      << "virtual time must not be waited out for real";
}

// Trace: restart at 0; the tick at 80 restarts the stopwatch; the wait needs more than 100 ms, so
// it ends at 80 + 101 = 181. The tick at 160 does not restart, since restarts is no longer 0.
TEST_F(VirtualClockTest, StopwatchRestartInsideAWaitExtendsIt) {
  Stopwatch& stopwatch = Stopwatch::Current();
  const std::int64_t t0 = NowMs();
  int restarts = 0;
  PeriodicTimer restarter(
      [&] {
        if (restarts++ == 0) stopwatch.Restart();  // as a serial event does
      },
      80);
  restarter.SetEnabled(true);
  stopwatch.Restart();
  EXPECT_FALSE(WaitOnStopwatch([] { return false; }, 100));
  // Ends when the stopwatch first shows more than 100 ms after the restart at 80.
  EXPECT_EQ(NowMs() - t0, 80 + 101);
  EXPECT_EQ(stopwatch.ElapsedMs(), 101);
}

// The limit is a function, asked again as time passes: at 50 it drops to 10, 50 ms have passed,
// and the wait ends then.
TEST_F(VirtualClockTest, LoweredLimitEndsTheWaitEarlier) {
  double limit = 1000;
  const std::int64_t t0 = NowMs();
  PeriodicTimer lower([&] { limit = 10; }, 50);
  lower.SetEnabled(true);
  Stopwatch::Current().Restart();
  EXPECT_FALSE(WaitOnStopwatch([] { return false; }, [&] { return limit; }));
  EXPECT_EQ(NowMs() - t0, 50);
}

TEST_F(VirtualClockTest, PauseAdvancesTimeWithoutDeliveringEvents) {
  int ticks = 0;
  PeriodicTimer timer([&] { ++ticks; }, 10);
  timer.SetEnabled(true);
  const std::int64_t t0 = NowMs();
  // Three ticks fall due during the pause (10, 20, 30), but none is delivered while it lasts.
  Pause(35);
  EXPECT_EQ(NowMs() - t0, 35);
  EXPECT_EQ(ticks, 0);
  loop.Pump();
  // The next Pump delivers just one tick for the three missed.
  EXPECT_EQ(ticks, 1) << "missed ticks are not piled up";
}

// off ticks at 100 and is switched off at 150, before its tick at 200. doomed destroys itself in
// its first tick, at 100, and must not tick again.
TEST_F(VirtualClockTest, TimerSwitchedOffOrDestroyedInItsOwnTick) {
  int offTicks = 0, destroyedTicks = 0;
  PeriodicTimer off([&] { ++offTicks; }, 100);
  std::optional<PeriodicTimer> doomed;
  off.SetEnabled(true);
  doomed.emplace(
      [&] {
        ++destroyedTicks;
        doomed.reset();
      },
      100);
  doomed->SetEnabled(true);
  PeriodicTimer switcher([&] { off.SetEnabled(false); }, 150);
  switcher.SetEnabled(true);
  loop.RunUntil([] { return false; }, NowMs() + 1000);
  EXPECT_EQ(offTicks, 1);
  EXPECT_EQ(destroyedTicks, 1);
  EXPECT_FALSE(doomed.has_value());
}

// SetInterval restarts the countdown from now; SetEnabled(true) restarts it only when the timer
// was off; interval 0 stops ticking.
TEST_F(VirtualClockTest, TimerIntervalAndSwitchingRestartTheCountdown) {
  std::vector<std::int64_t> ticks;
  const std::int64_t t0 = NowMs();
  PeriodicTimer timer([&] { ticks.push_back(NowMs() - t0); }, 100);
  timer.SetEnabled(true);
  loop.RunUntil([] { return false; }, t0 + 150);  // tick at 100
  timer.SetInterval(300);                         // next at 450
  loop.RunUntil([] { return false; }, t0 + 500);
  timer.SetEnabled(true);  // already on: no restart, next at 750
  timer.SetEnabled(false);
  loop.RunUntil([] { return false; }, t0 + 800);
  timer.SetEnabled(true);  // restarts: next at 1100
  loop.RunUntil([] { return false; }, t0 + 1150);
  timer.SetInterval(0);  // never ticks
  loop.RunUntil([] { return false; }, t0 + 5000);
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 450, 1100}));
  EXPECT_EQ(timer.Interval(), 0);
}

}  // namespace
}  // namespace scalelink::platform
