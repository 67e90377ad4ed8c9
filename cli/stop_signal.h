#pragma once
// SIGINT and SIGTERM as an event of the thread's loop. The signal handler only writes a byte to
// a pipe that the loop watches; everything else happens on the loop's thread. A second signal
// ends the program at once, from the handler: the terminal is restored, one line goes to stderr
// and the exit status is 128 + the signal (130 for Ctrl-C).
#include <termios.h>

#include <functional>

#include "platform/event_loop.h"

namespace scalelink::cli {

class StopSignal {
 public:
  // onStop runs on the loop's thread when the first signal arrives, also inside a nested wait.
  // std::system_error when the pipe cannot be made.
  // atOnce (a line ending in a newline, a string that outlives this object) is what the second
  // signal writes to stderr.
  explicit StopSignal(std::function<void(int)> onStop = {},
                      const char* atOnce = "scalelink: stopped at once (second signal)\n");
  ~StopSignal();  // the previous handlers come back
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // What the second signal writes to stdout before it ends the program (a screen's way back to
  // the plain terminal); nullptr for nothing. The text must outlive the program's signals.
  static void RestoreTerminalWith(const char* sequence);
  // The terminal modes the second signal puts back on standard input before it ends the program
  // (a screen that reads keys one by one); nullptr for none. Copied.
  static void RestoreInputModes(const termios* modes);

  bool Requested() const { return signal_ != 0; }
  int Signal() const { return signal_; }

 private:
  std::function<void(int)> onStop_;
  int pipe_[2] = {-1, -1};
  platform::EventLoop::SourceId source_ = 0;
  int signal_ = 0;
};

}  // namespace scalelink::cli
