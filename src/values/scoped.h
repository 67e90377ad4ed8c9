#pragma once
// Scope helpers for the thread's shared flags and counters. A command, a port event or an
// announcement can run inside another one's wait, and each must leave the state as the outer one
// expects it however it ends, exceptions included.
#include <utility>

namespace scalelink {

// Gives a variable a value for one scope. At the end it gets back what it held before, or the
// value `after` when one is given (a flag the end of the scope always clears). Without a value
// for the scope it only keeps what the variable holds and puts that back.
template <class T>
class ScopedValue {
 public:
  explicit ScopedValue(T& target) : target_(target), after_(target) {}
  ScopedValue(T& target, T during) : target_(target), after_(target) {
    target_ = std::move(during);
  }
  ScopedValue(T& target, T during, T after) : target_(target), after_(std::move(after)) {
    target_ = std::move(during);
  }
  ~ScopedValue() { target_ = std::move(after_); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& target_;
  T after_;
};

// Counts one more for one scope: how many of something (waiting exchanges, nested deliveries)
// are running on this thread's stack.
class ScopedCount {
 public:
  explicit ScopedCount(int& count) : count_(count) { ++count_; }
  ~ScopedCount() { --count_; }
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;

 private:
  int& count_;
};

}  // namespace scalelink
