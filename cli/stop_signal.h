#pragma once
// SIGINT and SIGTERM as an event of the thread's loop. The signal handler only writes a byte to
// a pipe that the loop watches; everything else happens on the loop's thread. After the first
// signal the default action is back, so a second Ctrl-C ends the program at once.
#include <functional>

#include "platform/event_loop.h"

namespace scalelink::cli {

class StopSignal {
 public:
  // onStop runs on the loop's thread when the first signal arrives, also inside a nested wait.
  // std::system_error when the pipe cannot be made.
  explicit StopSignal(std::function<void(int)> onStop = {});
  ~StopSignal();  // the previous handlers come back
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool Requested() const { return signal_ != 0; }
  int Signal() const { return signal_; }

 private:
  std::function<void(int)> onStop_;
  int pipe_[2] = {-1, -1};
  platform::EventLoop::SourceId source_ = 0;
  int signal_ = 0;
};

}  // namespace scalelink::cli
