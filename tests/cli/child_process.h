#pragma once
// A program run as a child process for tests: its output is read line by line on a thread of
// its own, so a test can wait (blocking, with a limit) for a line to appear.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace scalelink::cli::testing {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first stdout line from line `from` on that satisfies pred, or nothing when the child
  // ended or the limit passed first.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& pred,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20),
                                         std::size_t from = 0);
  // Waits until count stdout lines satisfy pred; false when the child ended or the limit passed.
  bool WaitForLines(const std::function<bool(const std::string&)>& pred, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::vector<std::string> Lines();
  std::string Errors();  // everything on stderr so far
  // Everything on stderr once it holds text (or the child ended, or the limit passed): what a
  // child wrote before it said something elsewhere may still be on its way through the pipe.
  std::string WaitForErrors(const std::string& text,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

  void Signal(int signal);
  // Waits for the child to end (after its output has been read): its exit status, or 128 + the
  // signal that ended it.
  int Wait();

 private:
  void Read(int fd, bool isStdout);

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string errors_;
  int openStreams_ = 2;
  std::thread outReader_;
  std::thread errReader_;
  std::optional<int> status_;
};

// Runs a program to its end; its exit status, stdout and stderr.
struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};
RunResult Run(const std::vector<std::string>& argv);

}  // namespace scalelink::cli::testing
