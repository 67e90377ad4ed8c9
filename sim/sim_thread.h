#pragma once
// A thread of its own with its own event loop, on which simulated scales live. Other threads
// reach it only through Post() and Call().
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/event_loop.h"

namespace scalelink::sim {

// A call that wakes `loop` (posts a no-op to it) so a thread waiting there re-checks its condition.
// Wakes are coalesced: at most one is queued at a time. Empty for a null loop.
std::function<void()> Waker(platform::EventLoop* loop);

class SimThread {
 public:
  SimThread();
  ~SimThread();  // stops the loop and joins; whatever lives on the thread must be gone by then
  SimThread(const SimThread&) = delete;
  SimThread& operator=(const SimThread&) = delete;

  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Queues a call for the thread; returns at once.
  void Post(std::function<void()> call) { loop_->Post(std::move(call)); }

  // Runs fn on the thread and returns its result (or rethrows its exception) once it has run.
  // Called on the thread itself, it runs fn at once.
  template <class F>
  std::invoke_result_t<F&> Call(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if (OnThread()) return fn();
    std::promise<R> done;
    Post([&] {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          done.set_value();
        } else {
          done.set_value(fn());
        }
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    return done.get_future().get();
  }

 private:
  void Run(std::promise<platform::EventLoop*>& ready);

  std::atomic<bool> stop_{false};
  platform::EventLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace scalelink::sim
