// The event loop's core: sources, timers kept in the loop and folded into the system's wait,
// posted calls and the turns of a wait, over the platform's system part (event_loop_system.h).
#include "platform/event_loop.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_detail.h"
#include "platform/event_loop_system.h"

namespace scalelink::platform {

namespace detail {

namespace {
bool Running(const LoopSource& timer) {
  return timer.enabled && timer.interval > 0;
}
}  // namespace

int TimeoutMs(std::int64_t now, std::int64_t until) {
  if (until == kNoDeadline) return -1;
  if (until <= now) return 0;
  return static_cast<int>(std::min<std::int64_t>(until - now, INT_MAX));
}

LoopCore::LoopCore() : system(*this) {}

std::shared_ptr<LoopSource> LoopCore::Find(SourceId id) const {
  auto it = sources.find(id);
  return it == sources.end() ? nullptr : it->second;
}

std::int64_t LoopCore::NextTimerDue() const {
  std::int64_t next = kNoDeadline;
  for (const auto& [id, t] : timers) {
    if (Running(*t)) next = std::min(next, t->due);
  }
  return next;
}

int LoopCore::DispatchTimers() {
  struct Changed {
    LoopSystem& system;
    ~Changed() { system.TimersChanged(); }  // also when a tick throws
  } changed{system};
  // Most turns of a wait have no timer running: the clock is not read for them.
  if (std::none_of(timers.begin(), timers.end(),
                   [](const auto& t) { return Running(*t.second); })) {
    return 0;
  }
  const std::int64_t now = NowMs();
  std::vector<std::pair<std::int64_t, SourceId>> due;
  for (const auto& [id, t] : timers) {
    if (Running(*t) && t->due <= now) due.emplace_back(t->due, id);
  }
  std::sort(due.begin(), due.end());
  int dispatched = 0;
  for (const auto& [when, id] : due) {
    std::shared_ptr<LoopSource> t = Find(id);  // an earlier tick may have removed or reset it
    if (!t || !Running(*t) || t->due > now) continue;
    t->due += t->interval;
    if (t->due <= now) t->due = now + t->interval;  // missed ticks are not piled up
    ++dispatched;
    t->onTick();
  }
  return dispatched;
}

int LoopCore::RunPosted() {
  std::size_t n;
  {
    std::lock_guard lock(postedMutex);
    wakePending = false;
    n = posted.size();
  }
  // One at a time, so a call that pumps lets the later ones run in order inside it; the loop
  // stays woken while calls wait, also when one throws.
  int dispatched = 0;
  for (; n > 0; --n) {
    std::function<void()> call;
    {
      std::lock_guard lock(postedMutex);
      if (posted.empty()) break;
      call = std::move(posted.front());
      posted.pop_front();
      if (!posted.empty() && !wakePending) wakePending = system.Wake();
    }
    ++dispatched;
    call();
  }
  return dispatched;
}

bool LoopCore::Deliver(const std::shared_ptr<LoopSource>& source, unsigned ready) {
  ready &= source->interest | kHangup | kError;
  if (ready == 0) return false;
  // source keeps itself, and so its handler, alive if the handler removes it
  source->onReady(ready);
  return true;
}

}  // namespace detail

struct EventLoop::Impl : detail::LoopCore {};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() = default;

EventLoop::SourceId EventLoop::AddFd(int fd, unsigned interest, FdHandler handler) {
  auto s = std::make_shared<detail::LoopSource>();
  s->fd = fd;
  s->interest = interest;
  s->onReady = std::move(handler);
  const SourceId id = impl_->nextId++;
  impl_->system.Watch(id, *s);
  impl_->sources.emplace(id, std::move(s));
  return id;
}

void EventLoop::SetFdInterest(SourceId id, unsigned interest) {
  std::shared_ptr<detail::LoopSource> s = impl_->Find(id);
  if (!s || s->isTimer || s->interest == interest) return;
  s->interest = interest;
  impl_->system.InterestChanged(id, *s);
}

EventLoop::SourceId EventLoop::AddTimer(std::int64_t intervalMs, bool enabled,
                                        std::function<void()> handler) {
  auto t = std::make_shared<detail::LoopSource>();
  t->isTimer = true;
  t->interval = intervalMs;
  t->enabled = enabled;
  t->due = NowMs() + intervalMs;
  t->onTick = std::move(handler);
  const SourceId id = impl_->nextId++;
  impl_->sources.emplace(id, t);
  impl_->timers.emplace(id, std::move(t));
  impl_->system.TimersChanged();
  return id;
}

void EventLoop::SetTimerEnabled(SourceId id, bool enabled) {
  std::shared_ptr<detail::LoopSource> t = impl_->Find(id);
  if (!t || !t->isTimer || t->enabled == enabled) return;
  t->enabled = enabled;
  if (enabled) t->due = NowMs() + t->interval;
  impl_->system.TimersChanged();
}

void EventLoop::SetTimerInterval(SourceId id, std::int64_t intervalMs) {
  std::shared_ptr<detail::LoopSource> t = impl_->Find(id);
  if (!t || !t->isTimer) return;
  t->interval = intervalMs;
  t->due = NowMs() + intervalMs;
  impl_->system.TimersChanged();
}

void EventLoop::Remove(SourceId id) {
  auto it = impl_->sources.find(id);
  if (it == impl_->sources.end()) return;
  const std::shared_ptr<detail::LoopSource> s = std::move(it->second);
  impl_->sources.erase(it);
  if (s->isTimer) {
    impl_->timers.erase(id);
    impl_->system.TimersChanged();
  } else {
    impl_->system.Unwatch(id, *s);
  }
}

void EventLoop::Post(std::function<void()> call) {
  std::lock_guard lock(impl_->postedMutex);
  impl_->posted.push_back(std::move(call));
  if (!impl_->wakePending) impl_->wakePending = impl_->system.Wake();
}

void EventLoop::Pump() {
  impl_->DispatchTimers();
  impl_->system.DispatchReady();
}

bool EventLoop::RunOnce(std::int64_t deadlineMs) {
  int dispatched = impl_->DispatchTimers();
  const std::int64_t until = std::min(deadlineMs, impl_->NextTimerDue());
  const bool isVirtual = ClockIsVirtual();
  int timeout = 0;
  if (dispatched == 0) {
    timeout = detail::TimeoutMs(NowMs(), until);
    // Virtual time does not pass by itself: block only briefly, then move the clock.
    if (isVirtual && timeout != 0 && until != kNoDeadline) timeout = detail::VirtualSettleMs();
  }
  dispatched += impl_->system.WaitAndDispatch(timeout);
  if (isVirtual && dispatched == 0 && until != kNoDeadline) detail::AdvanceVirtualClockTo(until);
  dispatched += impl_->DispatchTimers();
  return dispatched > 0;
}

bool EventLoop::RunUntil(const std::function<bool()>& done,
                         const std::function<std::int64_t()>& deadline) {
  for (;;) {
    if (done()) return true;
    const std::int64_t until = deadline();
    if (until != kNoDeadline && NowMs() >= until) return false;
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
