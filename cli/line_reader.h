#pragma once
// Where the shell's lines come from: a script on standard input, read as it is, or a person at a
// terminal, who gets a prompt on standard error, line editing and a history.
#include <memory>
#include <optional>
#include <string>

namespace scalelink::console {

class LineReader {
 public:
  virtual ~LineReader() = default;
  // The next line without its line end; nullopt at the end of input.
  virtual std::optional<std::string> Next() = 0;
};

// Line editing when standard input is a terminal, plain reading otherwise.
std::unique_ptr<LineReader> MakeStdinReader();

}  // namespace scalelink::console
