// The event loop on Windows: the thread's message queue. A message-only window of the loop takes
// the socket notifications (WSAAsyncSelect) and the wake-up for posted calls; pumping peeks and
// dispatches every pending message of the thread, so a host's windows stay alive during waits.
// Timers are kept in the loop and folded into the message wait, as on Linux, so a virtual clock
// drives them the same way; a window timer set for the next one lets them tick from the host's
// own message loop too, between calls.
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_detail.h"
#include "platform/event_loop.h"
#include "platform/win32/socket_notice.h"

namespace scalelink::platform {
namespace {

constexpr UINT kSocketMessage = WM_APP + 1;  // wParam: the socket, lParam: event and error
constexpr UINT kWakeMessage = WM_APP + 2;    // posted calls are waiting
constexpr UINT_PTR kTimerId = 1;             // the window timer of the next due timer
constexpr int kMaxMessagesPerPump = 4096;    // a pump ends even when messages keep coming
const wchar_t kWindowClass[] = L"ScaleLinkEventLoop";

struct Source {
  bool isTimer = false;
  // socket
  SOCKET socket = INVALID_SOCKET;
  unsigned interest = 0;
  EventLoop::FdHandler onReady;
  // timer
  bool enabled = false;
  std::int64_t interval = 0;
  std::int64_t due = 0;
  std::function<void()> onTick;
};

long AsyncMask(unsigned interest) {
  long mask = FD_CLOSE | FD_CONNECT;  // hang-ups and failed connections are always reported
  if (interest & kReadable) mask |= FD_READ | FD_ACCEPT;
  if (interest & kWritable) mask |= FD_WRITE;
  return mask;
}

// Readiness of the socket right now: a notification may be stale (a nested pump consumed it).
unsigned ReadyNow(SOCKET s, unsigned interest) {
  WSAPOLLFD p{};
  p.fd = s;
  if (interest & kReadable) p.events |= POLLRDNORM;
  if (interest & kWritable) p.events |= POLLWRNORM;
  if (WSAPoll(&p, 1, 0) <= 0) return 0;
  unsigned ready = 0;
  if (p.revents & (POLLRDNORM | POLLRDBAND)) ready |= kReadable;
  if (p.revents & POLLWRNORM) ready |= kWritable;
  if (p.revents & POLLHUP) ready |= kHangup;
  if (p.revents & (POLLERR | POLLNVAL)) ready |= kError;
  return ready;
}

DWORD TimeoutMs(std::int64_t now, std::int64_t until) {
  if (until == kNoDeadline) return INFINITE;
  if (until <= now) return 0;
  return static_cast<DWORD>(std::min<std::int64_t>(until - now, INT_MAX));
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

LRESULT CALLBACK LoopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) {
      throw std::system_error(rc, std::system_category(), "WSAStartup");
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LoopWindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "RegisterClassEx");
    }
  });
}

thread_local int noticeError = 0;

struct LoopState {
  using SourceId = EventLoop::SourceId;
  HWND window = nullptr;
  SourceId nextId = 1;
  std::unordered_map<SourceId, std::shared_ptr<Source>> sources;
  std::unordered_map<SourceId, std::shared_ptr<Source>> timers;  // the timer subset
  std::unordered_map<SOCKET, SourceId> bySocket;
  int dispatched = 0;  // handlers run by the window procedure, for RunOnce's answer
  std::int64_t armedFor = kNoDeadline;  // the due time the window timer is set for

  std::mutex postedMutex;
  std::deque<std::function<void()>> posted;
  bool wakePending = false;  // guarded by postedMutex: one wake message at a time

  std::shared_ptr<Source> Find(SourceId id) const {
    auto it = sources.find(id);
    return it == sources.end() ? nullptr : it->second;
  }

  std::int64_t NextTimerDue() const {
    std::int64_t next = kNoDeadline;
    for (const auto& [id, t] : timers) {
      if (t->enabled && t->interval > 0) next = std::min(next, t->due);
    }
    return next;
  }

  // Sets the window timer for the next due timer, or kills it when none is due.
  // Pumps re-arm it often: only a change of the next due time goes to the system.
  void ArmWindowTimer() {
    const std::int64_t next = NextTimerDue();
    if (next == armedFor) return;
    armedFor = next;
    if (next == kNoDeadline) {
      KillTimer(window, kTimerId);
      return;
    }
    const DWORD delay = std::max<DWORD>(TimeoutMs(NowMs(), next), USER_TIMER_MINIMUM);
    SetTimer(window, kTimerId, delay, nullptr);
  }

  int DispatchTimers() {
    struct Rearm {
      LoopState& loop;
      ~Rearm() { loop.ArmWindowTimer(); }  // also when a tick throws
    } rearm{*this};
    const std::int64_t now = NowMs();
    std::vector<std::pair<std::int64_t, SourceId>> due;
    for (const auto& [id, t] : timers) {
      if (t->enabled && t->interval > 0 && t->due <= now) due.emplace_back(t->due, id);
    }
    std::sort(due.begin(), due.end());
    int count = 0;
    for (const auto& [when, id] : due) {
      std::shared_ptr<Source> t = Find(id);  // an earlier tick may have removed or reset it
      if (!t || !t->enabled || t->interval <= 0 || t->due > now) continue;
      t->due += t->interval;
      if (t->due <= now) t->due = now + t->interval;  // missed ticks are not piled up
      ++count;
      t->onTick();
    }
    return count;
  }

  void Wake() {
    std::lock_guard lock(postedMutex);
    if (wakePending) return;
    wakePending = PostMessageW(window, kWakeMessage, 0, 0) != 0;
  }

  void RunPosted() {
    std::size_t n;
    {
      std::lock_guard lock(postedMutex);
      wakePending = false;
      n = posted.size();
    }
    // One at a time, so a call that pumps lets the later ones run in order inside it; the
    // loop stays woken while calls wait, also when one throws.
    for (; n > 0; --n) {
      std::function<void()> call;
      {
        std::lock_guard lock(postedMutex);
        if (posted.empty()) break;
        call = std::move(posted.front());
        posted.pop_front();
        if (!posted.empty() && !wakePending) {
          wakePending = PostMessageW(window, kWakeMessage, 0, 0) != 0;
        }
      }
      ++dispatched;
      call();
    }
  }

  void OnSocket(SOCKET s, LPARAM notice) {
    auto it = bySocket.find(s);
    if (it == bySocket.end()) return;  // removed meanwhile
    std::shared_ptr<Source> source = Find(it->second);
    if (!source) return;
    // Readiness is read again (a nested pump may have consumed it); a failed connection and a
    // hang-up are notified once and taken from the notification itself.
    unsigned ready = ReadyNow(s, source->interest);
    const int error = WSAGETSELECTERROR(notice);
    if (WSAGETSELECTEVENT(notice) == FD_CONNECT && error != 0) ready |= kError;
    if (WSAGETSELECTEVENT(notice) == FD_CLOSE) ready |= kHangup;
    ready &= source->interest | kHangup | kError;
    if (ready == 0) return;
    ++dispatched;
    EventLoop::FdHandler handler = source->onReady;  // survives the handler removing its source
    noticeError = error;
    struct Clear {
      ~Clear() { noticeError = 0; }
    } clear;
    handler(ready);
  }

  // Dispatches the pending messages of the thread; returns how many handlers of this loop ran.
  int PumpMessages() {
    const int before = dispatched;
    MSG msg;
    for (int i = 0; i < kMaxMessagesPerPump && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // left for the host's own loop
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Posted calls run once per turn, as many as were waiting: calls they post in turn (a
      // chain of re-activations) wait for the next turn, so the caller's condition is checked.
      if (msg.hwnd == window && msg.message == kWakeMessage) break;
    }
    return dispatched - before;
  }
};

LRESULT CALLBACK LoopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* impl = reinterpret_cast<LoopState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (impl) {
    if (message == kSocketMessage) {
      impl->OnSocket(static_cast<SOCKET>(wParam), lParam);
      return 0;
    }
    if (message == kWakeMessage) {
      impl->RunPosted();
      return 0;
    }
    if (message == WM_TIMER && wParam == kTimerId) {
      impl->armedFor = -1;  // a tick that came early is set again for what is left
      impl->dispatched += impl->DispatchTimers();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct EventLoop::Impl : LoopState {};

namespace detail {

int SocketNoticeError() {
  return noticeError;
}

std::error_code WinsockError(int code) {
  switch (code) {
    case 0:
      return {};
    case WSAEADDRINUSE:
      return std::make_error_code(std::errc::address_in_use);
    case WSAEADDRNOTAVAIL:
      return std::make_error_code(std::errc::address_not_available);
    case WSAECONNREFUSED:
      return std::make_error_code(std::errc::connection_refused);
    case WSAECONNRESET:
      return std::make_error_code(std::errc::connection_reset);
    case WSAECONNABORTED:
      return std::make_error_code(std::errc::connection_aborted);
    case WSAETIMEDOUT:
      return std::make_error_code(std::errc::timed_out);
    case WSAENOTCONN:
      return std::make_error_code(std::errc::not_connected);
    case WSAENETUNREACH:
      return std::make_error_code(std::errc::network_unreachable);
    case WSAEHOSTUNREACH:
      return std::make_error_code(std::errc::host_unreachable);
    default:
      return {code, std::system_category()};
  }
}

}  // namespace detail

EventLoop& EventLoop::Current() {
  // Not a thread_local object: with this runtime the thread's other thread_local objects (the
  // link state with its sockets and timers) may be destroyed after it and still call it. The
  // loop lives until the thread ends; the system destroys its window with the thread.
  thread_local EventLoop* loop = new EventLoop;
  return *loop;
}

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  StartWinsock();
  impl_->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ThisModule(), nullptr);
  if (!impl_->window) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateWindowEx");
  }
  SetWindowLongPtrW(impl_->window, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(static_cast<LoopState*>(impl_.get())));
}

EventLoop::~EventLoop() {
  for (const auto& [s, id] : impl_->bySocket) WSAAsyncSelect(s, impl_->window, 0, 0);
  DestroyWindow(impl_->window);
}

EventLoop::SourceId EventLoop::AddFd(int fd, unsigned interest, FdHandler handler) {
  const auto s = static_cast<SOCKET>(fd);
  if (impl_->bySocket.count(s)) {
    throw std::system_error(WSAEINVAL, std::system_category(), "socket watched already");
  }
  if (WSAAsyncSelect(s, impl_->window, kSocketMessage, AsyncMask(interest)) != 0) {
    throw std::system_error(WSAGetLastError(), std::system_category(), "WSAAsyncSelect");
  }
  auto source = std::make_shared<Source>();
  source->socket = s;
  source->interest = interest;
  source->onReady = std::move(handler);
  const SourceId id = impl_->nextId++;
  impl_->sources.emplace(id, std::move(source));
  impl_->bySocket.emplace(s, id);
  return id;
}

void EventLoop::SetFdInterest(SourceId id, unsigned interest) {
  std::shared_ptr<Source> s = impl_->Find(id);
  if (!s || s->isTimer || s->interest == interest) return;
  s->interest = interest;
  // Selecting again re-posts the events whose condition holds now (data waiting, writable).
  WSAAsyncSelect(s->socket, impl_->window, kSocketMessage, AsyncMask(interest));
}

EventLoop::SourceId EventLoop::AddTimer(std::int64_t intervalMs, bool enabled,
                                        std::function<void()> handler) {
  auto t = std::make_shared<Source>();
  t->isTimer = true;
  t->interval = intervalMs;
  t->enabled = enabled;
  t->due = NowMs() + intervalMs;
  t->onTick = std::move(handler);
  const SourceId id = impl_->nextId++;
  impl_->sources.emplace(id, t);
  impl_->timers.emplace(id, std::move(t));
  impl_->ArmWindowTimer();
  return id;
}

void EventLoop::SetTimerEnabled(SourceId id, bool enabled) {
  std::shared_ptr<Source> t = impl_->Find(id);
  if (!t || !t->isTimer || t->enabled == enabled) return;
  t->enabled = enabled;
  if (enabled) t->due = NowMs() + t->interval;
  impl_->ArmWindowTimer();
}

void EventLoop::SetTimerInterval(SourceId id, std::int64_t intervalMs) {
  std::shared_ptr<Source> t = impl_->Find(id);
  if (!t || !t->isTimer) return;
  t->interval = intervalMs;
  t->due = NowMs() + intervalMs;
  impl_->ArmWindowTimer();
}

void EventLoop::Remove(SourceId id) {
  auto it = impl_->sources.find(id);
  if (it == impl_->sources.end()) return;
  if (it->second->isTimer) {
    impl_->timers.erase(id);
    impl_->ArmWindowTimer();
  } else {
    // Notifications already queued for the socket find no source and are dropped.
    WSAAsyncSelect(it->second->socket, impl_->window, 0, 0);
    impl_->bySocket.erase(it->second->socket);
  }
  impl_->sources.erase(it);
}

void EventLoop::Post(std::function<void()> call) {
  {
    std::lock_guard lock(impl_->postedMutex);
    impl_->posted.push_back(std::move(call));
  }
  impl_->Wake();
}

void EventLoop::Pump() {
  impl_->DispatchTimers();
  impl_->PumpMessages();
}

bool EventLoop::RunOnce(std::int64_t deadlineMs) {
  int dispatched = impl_->DispatchTimers();
  dispatched += impl_->PumpMessages();
  const std::int64_t until = std::min(deadlineMs, impl_->NextTimerDue());
  const bool isVirtual = ClockIsVirtual();
  if (dispatched == 0) {
    DWORD timeout = TimeoutMs(NowMs(), until);
    // Virtual time does not pass by itself: block only briefly, then move the clock.
    if (isVirtual && timeout != 0 && until != kNoDeadline) {
      timeout = static_cast<DWORD>(detail::VirtualSettleMs());
    }
    if (timeout != 0) {
      MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      dispatched += impl_->PumpMessages();
    }
  }
  if (isVirtual && dispatched == 0 && until != kNoDeadline) detail::AdvanceVirtualClockTo(until);
  dispatched += impl_->DispatchTimers();
  return dispatched > 0;
}

bool EventLoop::RunUntil(const std::function<bool()>& done,
                         const std::function<std::int64_t()>& deadline) {
  for (;;) {
    if (done()) return true;
    const std::int64_t until = deadline();
    if (NowMs() >= until) return false;
    RunOnce(until);
  }
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::int64_t deadlineMs) {
  return RunUntil(done, [deadlineMs] { return deadlineMs; });
}

std::size_t EventLoop::SourceCount() const {
  return impl_->sources.size();
}

}  // namespace scalelink::platform
