#pragma once
// A program run on a pseudo-terminal of a fixed size, as a person at a terminal runs it: the
// test reads everything it writes, types keys into it and looks at the terminal's modes.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scalelink::cli::testing {

class TerminalChild {
 public:
  TerminalChild(const std::vector<std::string>& argv, int columns, int rows);
  ~TerminalChild();  // kills a child still running
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // Reads until pred(everything written so far) holds; false when the child ended or the limit
  // passed first.
  bool WaitFor(const std::function<bool(const std::string&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Reads until the child has ended; its exit status (128 + the signal that ended it), or
  // nothing when the limit passed first.
  std::optional<int> WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void Type(const std::string& keys);
  const std::string& Output() const { return output_; }
  // The modes of the terminal's side the program has.
  termios Modes() const;

 private:
  // One wait for output or the child's end; false once the deadline has passed.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // held, so the terminal keeps its modes after the child ends
  int pidfd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// Where the output first puts a character beyond `columns` (a line that wraps), told in words;
// empty when it never does. Understands the cursor movements a screen uses.
std::string FirstWrap(const std::string& output, int columns);

}  // namespace scalelink::cli::testing
