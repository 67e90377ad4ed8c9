/*
 * Starts a program with its stdout and stderr on pipes and has one thread per pipe gather stdout
 * as lines and stderr as text under one mutex, waking waiters on the condition variable whenever
 * something arrives. The waits end once their condition holds, both streams have closed, or the
 * limit passes. Wait reaps the child and joins both readers before it keeps the status; the
 * destructor kills and reaps a child that was not waited for.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace scalelink::cli::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the executed program, so only its dup2'd stdout and
  // stderr hold the write sides there.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  // Built before fork: the child of a process with threads may only call what is signal-safe.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit leaves the parent's buffers and atexit handlers alone.
    _exit(127);
  }
  // The parent's own write ends must close, or the pipes would stay open and the readers would
  // never see end of file.
  close(out[1]);
  close(err[1]);
  outReader_ = std::thread([this, fd = out[0]] { Read(fd, true); });
  errReader_ = std::thread([this, fd = err[0]] { Read(fd, false); });
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void ChildProcess::Read(int fd, bool isStdout) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file; any error other than EINTR also ends the stream.
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    if (!isStdout) {
      errors_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
      continue;
    }
    // Bytes wait in partial until a newline: chunks "ab" and "c\nd" give the line "abc" and keep
    // "d".
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
      lines_.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  // A last line without a newline is kept once the pipe closes.
  if (isStdout && !partial.empty()) lines_.push_back(partial);
  // When this reaches 0, every wait knows that no more output will come.
  --openStreams_;
  changed_.notify_all();
}

std::optional<std::string> ChildProcess::WaitForLine(
    const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit,
    std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (pred(lines_[i])) {
        found = lines_[i];
        return true;
      }
    }
    return openStreams_ == 0;
  });
  return found;
}

bool ChildProcess::WaitForLines(const std::function<bool(const std::string&)>& pred,
                                std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0, counted = 0;
  // seen keeps its place across wakeups, so each line is tested once; a wait ended by closed
  // streams still fails unless the count was reached.
  return changed_.wait_for(lock, limit, [&] {
    for (; seen < lines_.size(); ++seen) counted += pred(lines_[seen]) ? 1 : 0;
    return counted >= count || openStreams_ == 0;
  }) && counted >= count;
}

std::vector<std::string> ChildProcess::Lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ChildProcess::WaitForErrors(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit,
                    [&] { return errors_.find(text) != std::string::npos || openStreams_ == 0; });
  return errors_;
}

std::string ChildProcess::Errors() {
  std::lock_guard lock(mutex_);
  return errors_;
}

void ChildProcess::Signal(int signal) {
  if (!status_) kill(pid_, signal);
}

int ChildProcess::Wait() {
  if (status_) return *status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // Once both readers are joined, Lines and Errors hold all of the child's output.
  outReader_.join();
  errReader_.join();
  // For example, a child ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

RunResult Run(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  RunResult result;
  result.Status = child.Wait();
  // Each line gets its "\n" back, including a last line that had none.
  for (const std::string& line : child.Lines()) result.Out += line + "\n";
  result.Err = child.Errors();
  return result;
}

}  // namespace scalelink::cli::testing
