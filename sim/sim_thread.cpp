#include "sim/sim_thread.h"

#include <cstdio>
#include <memory>

namespace scalelink::sim {

std::function<void()> Waker(platform::EventLoop* loop) {
  if (loop == nullptr) return {};
  auto queued = std::make_shared<std::atomic<bool>>(false);
  return [loop, queued] {
    if (!queued->exchange(true)) loop->Post([queued] { *queued = false; });
  };
}

SimThread::SimThread() {
  std::promise<platform::EventLoop*> ready;
  std::future<platform::EventLoop*> loop = ready.get_future();
  thread_ = std::thread([this, &ready] { Run(ready); });
  try {
    loop_ = loop.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

SimThread::~SimThread() {
  Post([this] { stop_ = true; });
  thread_.join();
}

void SimThread::Run(std::promise<platform::EventLoop*>& ready) {
  platform::EventLoop* created = nullptr;
  try {
    created = &platform::EventLoop::Current();
  } catch (...) {
    ready.set_exception(std::current_exception());  // no loop (out of descriptors): nothing runs
    return;
  }
  platform::EventLoop& loop = *created;
  ready.set_value(&loop);
  while (!stop_) {
    // A scale's handlers keep their own failures; anything that still escapes must not take the
    // thread, and every scale on it, down.
    try {
      loop.RunUntil([this] { return stop_.load(); }, platform::kNoDeadline);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "simulated scale: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "simulated scale: unknown failure\n");
    }
  }
}

}  // namespace scalelink::sim
