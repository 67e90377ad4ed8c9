/*
 * Turns SIGINT and SIGTERM into work on the event loop's thread: the handler writes the signal
 * number as one byte to a non-blocking pipe, and a loop source drains it and calls onStop once.
 * The handler reads only file-scope globals, which the constructor and the static setters fill in
 * before it can need them. A second signal makes the handler exit at once, writing the restore
 * sequence, input modes and the atOnce line first.
 */
#include "cli/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

namespace scalelink::cli {

namespace {

volatile std::sig_atomic_t gWriteEnd = -1;
// Counts signals since construction, so the handler can tell the first from the second.
volatile std::sig_atomic_t gSignals = 0;
const char* volatile gAtOnce = nullptr;
const char* volatile gRestore = nullptr;
termios gInputModes{};
volatile std::sig_atomic_t gRestoreInput = 0;

void WriteText(const char* text) {
  if (text == nullptr) return;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  const ssize_t written = write(STDERR_FILENO, text, n);
  static_cast<void>(written);
}

extern "C" void OnStopSignal(int signal) {
  // write may change errno, and the interrupted code may be reading it.
  const int saved = errno;
  const std::sig_atomic_t seen = gSignals;
  gSignals = seen + 1;
  if (seen > 0) {
    // Only async-signal-safe calls here: the terminal back as it was, one line, and out.
    if (const char* restore = gRestore) {
      const ssize_t written = write(STDOUT_FILENO, restore, std::strlen(restore));
      static_cast<void>(written);
    }
    if (gRestoreInput != 0) tcsetattr(STDIN_FILENO, TCSANOW, &gInputModes);
    WriteText(gAtOnce);
    // For example, SIGINT (2) exits with status 130.
    _exit(128 + signal);
  }
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (gWriteEnd >= 0) {
    const ssize_t written = write(gWriteEnd, &byte, 1);  // a full pipe already holds a stop
    static_cast<void>(written);
  }
  errno = saved;
}

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignal::StopSignal(std::function<void(int)> onStop, const char* atOnce)
    : onStop_(std::move(onStop)) {
  gSignals = 0;
  gAtOnce = atOnce;
  if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "stop signal pipe");
  }
  gWriteEnd = pipe_[1];
  source_ = platform::EventLoop::Current().AddFd(pipe_[0], platform::kReadable, [this](unsigned) {
    unsigned char byte = 0;
    // Drains every queued byte; the non-blocking read fails once the pipe is empty, ending the
    // loop.
    while (read(pipe_[0], &byte, 1) == 1) {
      // Only the first signal is reported; later bytes are consumed and ignored.
      if (signal_ != 0) continue;
      signal_ = byte;
      if (onStop_) onStop_(signal_);
    }
  });
  // Installed only after gWriteEnd holds the pipe, so the first signal always finds it.
  Install(SIGINT, OnStopSignal, SA_RESTART);
  Install(SIGTERM, OnStopSignal, SA_RESTART);
}

StopSignal::~StopSignal() {
  // Default handlers come back before the pipe closes, so no handler writes to a closed
  // descriptor.
  Install(SIGINT, SIG_DFL, 0);
  Install(SIGTERM, SIG_DFL, 0);
  gWriteEnd = -1;
  gAtOnce = nullptr;
  platform::EventLoop::Current().Remove(source_);
  close(pipe_[0]);
  close(pipe_[1]);
}

void StopSignal::RestoreTerminalWith(const char* sequence) {
  gRestore = sequence;
}

void StopSignal::RestoreInputModes(const termios* modes) {
  gRestoreInput = 0;  // the handler never reads a half-copied value
  if (modes == nullptr) return;
  gInputModes = *modes;
  gRestoreInput = 1;
}

}  // namespace scalelink::cli
