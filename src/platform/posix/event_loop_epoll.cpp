// The event loop's system part on Linux: epoll for descriptors and an eventfd to wake the loop
// for posted calls. One epoll_wait serves any number of sources.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/event_loop_system.h"

namespace scalelink::platform {
namespace {

constexpr int kMaxEventsPerPoll = 256;
constexpr int kMaxPollsPerPump = 8;    // a pump serves up to 2048 ready descriptors
constexpr std::uint64_t kWakeTag = 0;  // epoll data of the eventfd; source ids start at 1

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

void Control(int epfd, int op, int fd, unsigned interest, detail::SourceId id) {
  epoll_event ev{};
  ev.events = EpollMask(interest);
  ev.data.u64 = id;
  if (epoll_ctl(epfd, op, fd, &ev) < 0 && op == EPOLL_CTL_ADD) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl add");
  }
}

}  // namespace

namespace detail {

struct LoopSystem::State {
  LoopCore& core;
  int epfd = -1;
  int wakefd = -1;
  std::uint64_t pollCount = 0;  // bumped by every epoll_wait, nested ones included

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
        std::uint64_t count = 0;
        while (read(wakefd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        dispatched += core.RunPosted();
        continue;
      }
      std::shared_ptr<LoopSource> s = core.Find(id);  // removed meanwhile: skipped
      if (!s || s->isTimer) continue;
      unsigned ready = FromEpoll(events[i].events);
      if (pollCount != myPoll) ready = ReadyNow(s->fd, s->interest);
      if (LoopCore::Deliver(s, ready)) ++dispatched;
    }
    return dispatched;
  }
};

LoopSystem::LoopSystem(LoopCore& core) : state_(std::make_unique<State>(State{core})) {
  state_->epfd = epoll_create1(EPOLL_CLOEXEC);
  if (state_->epfd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  state_->wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->wakefd < 0) {
    close(state_->epfd);
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  Control(state_->epfd, EPOLL_CTL_ADD, state_->wakefd, kReadable, kWakeTag);
}

LoopSystem::~LoopSystem() {
  close(state_->wakefd);
  close(state_->epfd);
}

void LoopSystem::Watch(SourceId id, const LoopSource& source) {
  Control(state_->epfd, EPOLL_CTL_ADD, source.fd, source.interest, id);
}

void LoopSystem::InterestChanged(SourceId id, const LoopSource& source) {
  Control(state_->epfd, EPOLL_CTL_MOD, source.fd, source.interest, id);
}

void LoopSystem::Unwatch(SourceId, const LoopSource& source) {
  epoll_ctl(state_->epfd, EPOLL_CTL_DEL, source.fd, nullptr);
}

bool LoopSystem::Wake() {
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = write(state_->wakefd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  return n == sizeof one;
}

void LoopSystem::TimersChanged() {}  // the timers are folded into every wait's timeout

int LoopSystem::DispatchReady() {
  int dispatched = 0;
  bool full = true;
  for (int i = 0; i < kMaxPollsPerPump && full; ++i) dispatched += state_->Poll(0, &full);
  return dispatched;
}

int LoopSystem::WaitAndDispatch(int timeoutMs) {
  return state_->Poll(timeoutMs);
}

}  // namespace detail

EventLoop& EventLoop::Current() {
  thread_local EventLoop loop;
  return loop;
}

}  // namespace scalelink::platform
