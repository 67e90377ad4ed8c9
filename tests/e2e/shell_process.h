#pragma once
// `scalelink shell` as a child process with its standard input, output and error on pipes. Reads
// block in poll() until a line arrives or a generous bound passes (the bound only turns a hang
// into a failure; nothing waits for time to pass).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

extern char** environ;

namespace scalelink::testing {

class ShellProcess {
 public:
  static constexpr std::int64_t kBoundMs = 30000;

  explicit ShellProcess(std::vector<std::string> options = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    options.insert(options.begin(), {"scalelink", "shell"});
    std::vector<char*> argv;
    for (std::string& o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, SCALELINK_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " SCALELINK_CLI);
  }
  ~ShellProcess() {
    CloseInput();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  void Send(std::string_view line) {
    std::string text(line);
    text += '\n';
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(in_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("the shell no longer reads its input");
      done += static_cast<std::size_t>(n);
    }
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The next line of standard output; nullopt at its end or when none comes within the bound.
  std::optional<std::string> ReadLine() {
    const std::int64_t deadline = platform::NowMs() + kBoundMs;
    while (true) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (!Fill(out_, buffer_, deadline)) return std::nullopt;
    }
  }

  // Closes the input, reads the rest, and returns the exit status (-1: killed at the bound).
  int Wait(std::string* restOfOutput = nullptr) {
    CloseInput();
    const std::int64_t deadline = platform::NowMs() + kBoundMs;
    while (Fill(out_, buffer_, deadline)) {
    }
    while (Fill(err_, errors_, deadline)) {
    }
    if (restOfOutput) *restOfOutput = buffer_;
    int status = 0;
    if (platform::NowMs() >= deadline) kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int signal) { kill(pid_, signal); }
  // True once the shell catches the signal rather than dying of it (Linux: its SigCgt mask).
  bool Catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
  }
  // Standard error, complete once Wait() returned.
  const std::string& Errors() const { return errors_; }

 private:
  // Appends what fd has; false at its end or at the deadline.
  static bool Fill(int fd, std::string& into, std::int64_t deadline) {
    const std::int64_t left = deadline - platform::NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  std::string errors_;
};

}  // namespace scalelink::testing
