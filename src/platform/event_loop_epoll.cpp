// The event loop on Linux: epoll for descriptors, an eventfd to wake the loop for posted calls,
// timers kept in the loop and folded into the epoll timeout.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace scalelink::platform {
namespace {

constexpr int kMaxEventsPerPoll = 256;
constexpr int kMaxPollsPerPump = 8;    // a pump serves up to 2048 ready descriptors
constexpr std::uint64_t kWakeTag = 0;  // epoll data of the eventfd; source ids start at 1

struct Source {
  bool isTimer = false;
  // descriptor
  int fd = -1;
  unsigned interest = 0;
  EventLoop::FdHandler onReady;
  // timer
  bool enabled = false;
  std::int64_t interval = 0;
  std::int64_t due = 0;
  std::function<void()> onTick;
};

unsigned EpollMask(unsigned interest) {
  unsigned mask = 0;
  if (interest & kReadable) mask |= EPOLLIN;
  if (interest & kWritable) mask |= EPOLLOUT;
  return mask;
}

unsigned FromEpoll(std::uint32_t events) {
  unsigned ready = 0;
  if (events & (EPOLLIN | EPOLLPRI)) ready |= kReadable;
  if (events & EPOLLOUT) ready |= kWritable;
  if (events & EPOLLHUP) ready |= kHangup;
  if (events & EPOLLERR) ready |= kError;
  return ready;
}

// Readiness of fd right now, for events queued before a nested pump may have consumed them.
unsigned ReadyNow(int fd, unsigned interest) {
  pollfd p{fd, 0, 0};
  if (interest & kReadable) p.events |= POLLIN;
  if (interest & kWritable) p.events |= POLLOUT;
  if (poll(&p, 1, 0) <= 0) return 0;
  unsigned ready = 0;
  if (p.revents & (POLLIN | POLLPRI)) ready |= kReadable;
  if (p.revents & POLLOUT) ready |= kWritable;
  if (p.revents & POLLHUP) ready |= kHangup;
  if (p.revents & (POLLERR | POLLNVAL)) ready |= kError;
  return ready;
}

int TimeoutMs(std::int64_t now, std::int64_t until) {
  if (until == kNoDeadline) return -1;
  if (until <= now) return 0;
  return static_cast<int>(std::min<std::int64_t>(until - now, INT_MAX));
}

}  // namespace

struct EventLoop::Impl {
  int epfd = -1;
  int wakefd = -1;
  SourceId nextId = 1;
  std::unordered_map<SourceId, std::shared_ptr<Source>> sources;
  std::unordered_map<SourceId, std::shared_ptr<Source>> timers;  // the timer subset
  std::uint64_t pollCount = 0;  // bumped by every epoll_wait, nested ones included

  std::mutex postedMutex;
  std::deque<std::function<void()>> posted;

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

  int DispatchTimers() {
    const std::int64_t now = NowMs();
    std::vector<std::pair<std::int64_t, SourceId>> due;
    for (const auto& [id, t] : timers) {
      if (t->enabled && t->interval > 0 && t->due <= now) due.emplace_back(t->due, id);
    }
    std::sort(due.begin(), due.end());
    int dispatched = 0;
    for (const auto& [when, id] : due) {
      std::shared_ptr<Source> t = Find(id);  // an earlier tick may have removed or reset it
      if (!t || !t->enabled || t->interval <= 0 || t->due > now) continue;
      t->due += t->interval;
      if (t->due <= now) t->due = now + t->interval;  // missed ticks are not piled up
      ++dispatched;
      t->onTick();
    }
    return dispatched;
  }

  int RunPosted() {
    std::uint64_t count = 0;
    while (read(wakefd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::size_t n;
    {
      std::lock_guard lock(postedMutex);
      n = posted.size();
    }
    // One at a time, so a call that pumps lets the later ones run in order inside it; the
    // loop stays woken while calls wait, also when one throws.
    int dispatched = 0;
    for (; n > 0; --n) {
      std::function<void()> call;
      {
        std::lock_guard lock(postedMutex);
        if (posted.empty()) break;
        call = std::move(posted.front());
        posted.pop_front();
        if (!posted.empty()) Wake();  // a pump inside this call runs the rest
      }
      ++dispatched;
      call();
    }
    return dispatched;
  }

  void Wake() {
    const std::uint64_t one = 1;
    while (write(wakefd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Waits up to timeoutMs, dispatches what is ready; *full tells whether more may be waiting.
  int Poll(int timeoutMs, bool* full = nullptr) {
    epoll_event events[kMaxEventsPerPoll];
    int n = epoll_wait(epfd, events, kMaxEventsPerPoll, timeoutMs);
    ++pollCount;
    if (full) *full = n == kMaxEventsPerPoll;
    if (n < 0) return 0;  // EINTR: the caller's loop re-reads the clock
    const std::uint64_t myPoll = pollCount;
    int dispatched = 0;
    for (int i = 0; i < n; ++i) {
      const SourceId id = events[i].data.u64;
      if (id == kWakeTag) {
        dispatched += RunPosted();
        continue;
      }
      std::shared_ptr<Source> s = Find(id);  // removed meanwhile: skipped
      if (!s || s->isTimer) continue;
      unsigned ready = FromEpoll(events[i].events);
      if (pollCount != myPoll) ready = ReadyNow(s->fd, s->interest);
      ready &= s->interest | kHangup | kError;
      if (ready == 0) continue;
      ++dispatched;
      s->onReady(ready);  // s keeps the source, and so its handler, alive if the handler removes it
    }
    return dispatched;
  }
};

EventLoop& EventLoop::Current() {
  thread_local EventLoop loop;
  return loop;
}

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  impl_->epfd = epoll_create1(EPOLL_CLOEXEC);
  if (impl_->epfd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  impl_->wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->wakefd < 0) {
    close(impl_->epfd);
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, impl_->wakefd, &ev);
}

EventLoop::~EventLoop() {
  close(impl_->wakefd);
  close(impl_->epfd);
}

EventLoop::SourceId EventLoop::AddFd(int fd, unsigned interest, FdHandler handler) {
  auto s = std::make_shared<Source>();
  s->fd = fd;
  s->interest = interest;
  s->onReady = std::move(handler);
  const SourceId id = impl_->nextId++;
  epoll_event ev{};
  ev.events = EpollMask(interest);
  ev.data.u64 = id;
  if (epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, fd, &ev) < 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl add");
  }
  impl_->sources.emplace(id, std::move(s));
  return id;
}

void EventLoop::SetFdInterest(SourceId id, unsigned interest) {
  std::shared_ptr<Source> s = impl_->Find(id);
  if (!s || s->isTimer || s->interest == interest) return;
  s->interest = interest;
  epoll_event ev{};
  ev.events = EpollMask(interest);
  ev.data.u64 = id;
  epoll_ctl(impl_->epfd, EPOLL_CTL_MOD, s->fd, &ev);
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
  return id;
}

void EventLoop::SetTimerEnabled(SourceId id, bool enabled) {
  std::shared_ptr<Source> t = impl_->Find(id);
  if (!t || !t->isTimer || t->enabled == enabled) return;
  t->enabled = enabled;
  if (enabled) t->due = NowMs() + t->interval;
}

void EventLoop::SetTimerInterval(SourceId id, std::int64_t intervalMs) {
  std::shared_ptr<Source> t = impl_->Find(id);
  if (!t || !t->isTimer) return;
  t->interval = intervalMs;
  t->due = NowMs() + intervalMs;
}

void EventLoop::Remove(SourceId id) {
  auto it = impl_->sources.find(id);
  if (it == impl_->sources.end()) return;
  if (it->second->isTimer) {
    impl_->timers.erase(id);
  } else {
    epoll_ctl(impl_->epfd, EPOLL_CTL_DEL, it->second->fd, nullptr);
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
  bool full = true;
  for (int i = 0; i < kMaxPollsPerPump && full; ++i) impl_->Poll(0, &full);
}

bool EventLoop::RunOnce(std::int64_t deadlineMs) {
  int dispatched = impl_->DispatchTimers();
  const std::int64_t until = std::min(deadlineMs, impl_->NextTimerDue());
  const bool isVirtual = ClockIsVirtual();
  int timeout = 0;
  if (dispatched == 0) {
    timeout = TimeoutMs(NowMs(), until);
    // Virtual time does not pass by itself: block only briefly, then move the clock.
    if (isVirtual && timeout != 0 && until != kNoDeadline) timeout = detail::VirtualSettleMs();
  }
  dispatched += impl_->Poll(timeout);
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
