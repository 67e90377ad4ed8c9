// The event loop's system part on Windows: the thread's message queue. A message-only window of
// the loop takes the socket notifications (WSAAsyncSelect) and the wake-up for posted calls;
// pumping peeks and dispatches every pending message of the thread, so a host's windows stay
// alive during waits. The core folds the timers into the message wait, so a virtual clock drives
// them as on Linux; a window timer set for the next one lets them tick from the host's own
// message loop too, between calls.
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/event_loop_system.h"
#include "platform/win32/socket_notice.h"

namespace scalelink::platform {
namespace {

constexpr UINT kSocketMessage = WM_APP + 1;  // wParam: the socket, lParam: event and error
constexpr UINT kWakeMessage = WM_APP + 2;    // posted calls are waiting
constexpr UINT_PTR kTimerId = 1;             // the window timer of the next due timer
constexpr int kMaxMessagesPerPump = 4096;    // a pump ends even when messages keep coming
const wchar_t kWindowClass[] = L"ScaleLinkEventLoop";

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

}  // namespace

namespace detail {

struct LoopSystem::State {
  LoopCore& core;
  HWND window = nullptr;
  std::unordered_map<SOCKET, SourceId> bySocket;
  int dispatched = 0;  // handlers run by the window procedure, for the waits' answers
  std::int64_t armedFor = kNoDeadline;  // the due time the window timer is set for

  // Sets the window timer for the next due timer, or kills it when none is due.
  // Pumps re-arm it often: only a change of the next due time goes to the system.
  void ArmWindowTimer() {
    const std::int64_t next = core.NextTimerDue();
    if (next == armedFor) return;
    armedFor = next;
    if (next == kNoDeadline) {
      KillTimer(window, kTimerId);
      return;
    }
    const auto delay = std::max<DWORD>(TimeoutMs(NowMs(), next), USER_TIMER_MINIMUM);
    SetTimer(window, kTimerId, delay, nullptr);
  }

  void OnSocket(SOCKET s, LPARAM notice) {
    auto it = bySocket.find(s);
    if (it == bySocket.end()) return;  // removed meanwhile
    std::shared_ptr<LoopSource> source = core.Find(it->second);
    if (!source) return;
    // Readiness is read again (a nested pump may have consumed it); a failed connection and a
    // hang-up are notified once and taken from the notification itself.
    unsigned ready = ReadyNow(s, source->interest);
    const int error = WSAGETSELECTERROR(notice);
    if (WSAGETSELECTEVENT(notice) == FD_CONNECT && error != 0) ready |= kError;
    if (WSAGETSELECTEVENT(notice) == FD_CLOSE) ready |= kHangup;
    noticeError = error;
    struct Clear {
      ~Clear() { noticeError = 0; }
    } clear;
    if (LoopCore::Deliver(source, ready)) ++dispatched;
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

}  // namespace detail

namespace {

LRESULT CALLBACK LoopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state =
      reinterpret_cast<detail::LoopSystem::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state) {
    if (message == kSocketMessage) {
      state->OnSocket(static_cast<SOCKET>(wParam), lParam);
      return 0;
    }
    if (message == kWakeMessage) {
      state->dispatched += state->core.RunPosted();
      return 0;
    }
    if (message == WM_TIMER && wParam == kTimerId) {
      state->armedFor = -1;  // a tick that came early is set again for what is left
      state->dispatched += state->core.DispatchTimers();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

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

LoopSystem::LoopSystem(LoopCore& core) : state_(std::make_unique<State>(State{core})) {
  StartWinsock();
  state_->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ThisModule(), nullptr);
  if (!state_->window) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateWindowEx");
  }
  SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
}

LoopSystem::~LoopSystem() {
  for (const auto& [s, id] : state_->bySocket) WSAAsyncSelect(s, state_->window, 0, 0);
  DestroyWindow(state_->window);
}

void LoopSystem::Watch(SourceId id, const LoopSource& source) {
  const auto s = static_cast<SOCKET>(source.fd);
  if (state_->bySocket.count(s)) {
    throw std::system_error(WSAEINVAL, std::system_category(), "socket watched already");
  }
  if (WSAAsyncSelect(s, state_->window, kSocketMessage, AsyncMask(source.interest)) != 0) {
    throw std::system_error(WSAGetLastError(), std::system_category(), "WSAAsyncSelect");
  }
  state_->bySocket.emplace(s, id);
}

void LoopSystem::InterestChanged(SourceId, const LoopSource& source) {
  // Selecting again re-posts the events whose condition holds now (data waiting, writable).
  WSAAsyncSelect(static_cast<SOCKET>(source.fd), state_->window, kSocketMessage,
                 AsyncMask(source.interest));
}

void LoopSystem::Unwatch(SourceId, const LoopSource& source) {
  // Notifications already queued for the socket find no source and are dropped.
  const auto s = static_cast<SOCKET>(source.fd);
  WSAAsyncSelect(s, state_->window, 0, 0);
  state_->bySocket.erase(s);
}

bool LoopSystem::Wake() {
  return PostMessageW(state_->window, kWakeMessage, 0, 0) != 0;
}

void LoopSystem::TimersChanged() {
  state_->ArmWindowTimer();
}

int LoopSystem::DispatchReady() {
  return state_->PumpMessages();
}

int LoopSystem::WaitAndDispatch(int timeoutMs) {
  int dispatched = state_->PumpMessages();
  if (dispatched == 0 && timeoutMs != 0) {
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    dispatched += state_->PumpMessages();
  }
  return dispatched;
}

}  // namespace detail

EventLoop& EventLoop::Current() {
  // Not a thread_local object: with this runtime the thread's other thread_local objects (the
  // link state with its sockets and timers) may be destroyed after it and still call it. The
  // loop lives until the thread ends; the system destroys its window with the thread.
  thread_local EventLoop* loop = new EventLoop;
  return *loop;
}

}  // namespace scalelink::platform
