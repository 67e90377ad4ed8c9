/*
 * Runs a program on a pseudo-terminal and keeps everything it writes. The constructor opens the
 * terminal, forks, makes the terminal's slave side the child's controlling terminal and standard
 * streams, and opens a pidfd for the child. ReadSome is the only place that reads output and reaps
 * the child; WaitFor and WaitForEnd call it in a loop until a predicate holds, the child ends or a
 * deadline passes. Type writes keys to the master side. FirstWrap checks captured output for a
 * line that goes past a column count.
 */
#include "terminal_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace scalelink::cli::testing {

namespace {

// Reads errno when it is built, so it must be built right after the call that failed.
std::system_error Failure(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TerminalChild::TerminalChild(const std::vector<std::string>& argv, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw Failure("openpty");
  // The dup2 copies made in the child lose close-on-exec, so the program keeps its standard
  // streams while these originals close at exec.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Non-blocking, so ReadSome's read loops stop once the terminal's buffer is drained instead of
  // hanging.
  fcntl(master_, F_SETFL, O_NONBLOCK);
  // Built before fork: the child of a process with threads may only call what is signal-safe.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw Failure("fork");
  if (pid_ == 0) {
    // The terminal becomes the child's controlling terminal, so Ctrl-C typed into it signals.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  // The pidfd becomes readable when the child ends, so a single poll waits for output and for the
  // exit together.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) throw Failure("pidfd_open");
}

TerminalChild::~TerminalChild() {
  // Only a child not yet reaped by ReadSome is killed and reaped here.
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(pidfd_);
  close(master_);
  close(slave_);
}

bool TerminalChild::ReadSome(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  // Once reaped, the pidfd stays readable and would end every poll at once, so only the master is
  // watched.
  const int ready = poll(fds, status_ ? 1 : 2, static_cast<int>(left.count()));
  if (ready < 0 && errno != EINTR) throw Failure("poll");
  char buffer[4096];
  ssize_t n;
  while ((n = read(master_, buffer, sizeof buffer)) > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  if (!status_ && (fds[1].revents & POLLIN)) {
    int raw = 0;
    waitpid(pid_, &raw, 0);
    // A child ended by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // What it wrote last is in the terminal's buffer by now.
    while ((n = read(master_, buffer, sizeof buffer)) > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool TerminalChild::WaitFor(const std::function<bool(const std::string&)>& pred,
                            std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred(output_)) {
    // After the child ends, the predicate gets one last look at the complete output.
    if (status_ || !ReadSome(deadline)) return pred(output_);
  }
  return true;
}

std::optional<int> TerminalChild::WaitForEnd(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    if (!ReadSome(deadline)) break;
  }
  return status_;
}

void TerminalChild::Type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw Failure("typing into the terminal");
  }
}

termios TerminalChild::Modes() const {
  termios modes{};
  if (tcgetattr(slave_, &modes) != 0) throw Failure("tcgetattr");
  return modes;
}

std::string FirstWrap(const std::string& output, int columns) {
  int column = 1, line = 1;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto c = static_cast<unsigned char>(output[i]);
    if (c == 0x1B && i + 1 < output.size() && output[i + 1] == '[') {
      // A control sequence: parameters, then one final byte.
      std::size_t end = i + 2;
      while (end < output.size() && (output[end] < 0x40 || output[end] > 0x7E)) ++end;
      // A sequence cut off at the end of the output ends the scan.
      if (end == output.size()) break;
      if (output[end] == 'H') {
        const std::string params = output.substr(i + 2, end - i - 2);
        const auto semicolon = params.find(';');
        line = params.empty() ? 1 : std::atoi(params.c_str());
        column = semicolon == std::string::npos ? 1 : std::atoi(params.c_str() + semicolon + 1);
      }
      i = end;
    } else if (c == '\r') {
      column = 1;
    } else if (c == '\n') {
      ++line;
    } else if (c >= 0x20 && (c & 0xC0) != 0x80) {
      // With 80 columns, the 81st printable character on a line is reported.
      if (column > columns) {
        return "a character past column " + std::to_string(columns) + " on line " +
               std::to_string(line) + " at byte " + std::to_string(i);
      }
      ++column;
    }
  }
  return "";
}

}  // namespace scalelink::cli::testing
