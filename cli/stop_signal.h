#pragma once
// SIGINT and SIGTERM as an event of the thread's loop. The signal handler only writes a byte to
// a pipe that the loop watches; everything else happens on the loop's thread. After the first
// signal the default action is back, so a second Ctrl-C ends the program at once.
#include "platform/event_loop.h"

namespace scalelink::cli {

class StopSignal {
 public:
  StopSignal();   // std::system_error when the pipe cannot be made
  ~StopSignal();  // the previous handlers come back
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool Requested() const { return signal_ != 0; }
  int Signal() const { return signal_; }

 private:
  int pipe_[2] = {-1, -1};
  platform::EventLoop::SourceId source_ = 0;
  int signal_ = 0;
};

}  // namespace scalelink::cli
