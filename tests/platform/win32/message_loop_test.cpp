// The Win32 loop is the thread's message queue: waits keep the host's own windows served, calls
// posted from other threads wake a wait, timers run inside waits, and the serial port reports a
// missing device.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "platform/timer.h"

namespace scalelink::platform {
namespace {

constexpr std::int64_t kPatienceMs = 5000;

class MessageLoopTest : public ::testing::Test {
 protected:
  EventLoop& loop = EventLoop::Current();
  std::size_t sourcesBefore = loop.SourceCount();
  void TearDown() override { EXPECT_EQ(loop.SourceCount(), sourcesBefore) << "leaked a source"; }
  bool RunUntil(const std::function<bool()>& done) {
    return loop.RunUntil(done, NowMs() + kPatienceMs);
  }
};

// A window of the host's own, as a form would have.
struct HostWindow {
  static inline int received = 0;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_APP + 7) {
      ++received;
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  HWND window = nullptr;
  HostWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HostWindowForTests";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    if (!window) throw std::runtime_error("CreateWindowEx");
    received = 0;
  }
  ~HostWindow() { DestroyWindow(window); }
};

TEST_F(MessageLoopTest, WaitsServeTheHostsWindowsAndLeaveItsQuitMessage) {
  HostWindow host;
  PostMessageW(host.window, WM_APP + 7, 0, 0);
  loop.Pump();
  EXPECT_EQ(HostWindow::received, 1);

  // Another thread posts to the host window while the loop waits: the wait dispatches it.
  std::thread poster([&] { PostMessageW(host.window, WM_APP + 7, 0, 0); });
  EXPECT_TRUE(RunUntil([] { return HostWindow::received == 2; }));
  poster.join();

  // A quit request belongs to the host's own message loop: the pump puts it back.
  PostQuitMessage(3);
  loop.Pump();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageLoopTest, CallsPostedFromAnotherThreadRunInOrderInsideAWait) {
  std::vector<int> order;
  std::thread poster([&] {
    for (int i = 1; i <= 50; ++i) loop.Post([&order, i] { order.push_back(i); });
  });
  EXPECT_TRUE(RunUntil([&] { return order.size() == 50; }));
  poster.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i + 1);
}

TEST_F(MessageLoopTest, TimerTicksInsideWaitsAndOnAVirtualClock) {
  int ticks = 0;
  {
    PeriodicTimer timer([&] { ++ticks; }, 20);
    timer.SetEnabled(true);
    EXPECT_TRUE(RunUntil([&] { return ticks >= 2; }));
  }
  VirtualClock clock;
  ticks = 0;
  PeriodicTimer slow([&] { ++ticks; }, PeriodicTimer::kDefaultIntervalMs);
  slow.SetEnabled(true);
  const std::int64_t start = NowMs();
  EXPECT_TRUE(loop.RunUntil([&] { return ticks == 3; }, start + 10 * 8000));
  EXPECT_EQ(NowMs() - start, 3 * PeriodicTimer::kDefaultIntervalMs);
}

// Between calls the control's thread sits in the host's own message loop, not in a wait of ours:
// the activation timer must tick from there too.
TEST_F(MessageLoopTest, TimerTicksFromTheHostsOwnMessageLoop) {
  int ticks = 0;
  PeriodicTimer timer(
      [&] {
        if (++ticks == 3) PostQuitMessage(0);
      },
      20);
  timer.SetEnabled(true);
  // The watchdog a host would not have: a quit after the patience runs out fails the test.
  const UINT_PTR watchdog = SetTimer(nullptr, 0, kPatienceMs, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == watchdog) break;
    DispatchMessageW(&msg);
  }
  KillTimer(nullptr, watchdog);
  EXPECT_EQ(ticks, 3);
}

TEST_F(MessageLoopTest, MissingSerialDeviceIsASystemError) {
  _putenv("SCALELINK_COM4=\\\\.\\COM97");
  SerialPort port;
  port.SetCommPort(4);
  EXPECT_EQ(SerialPort::DevicePath(4), "\\\\.\\COM97");
  EXPECT_THROW(port.Open(), std::system_error);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_THROW(port.Write("x"), std::logic_error);
  _putenv("SCALELINK_COM4=");
  EXPECT_EQ(SerialPort::DevicePath(1), "\\\\.\\COM1");
}

}  // namespace
}  // namespace scalelink::platform
