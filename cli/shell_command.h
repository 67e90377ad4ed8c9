#pragma once
// `scalelink shell`: one control on the main thread, driven line by line through late binding.
#include <cstdint>
#include <cstdio>
#include <string>

#include "line_reader.h"

namespace scalelink::console {

// What `scalelink shell --help` prints after the options.
extern const char* const kShellHelp;

struct ShellOptions {
  // With a property file, the control's persisted properties ("Model", "NetWork", "CommPort")
  // are loaded from it at the start and saved to it at the end.
  std::string PropertyFile;
  // The activation timer's interval in ms; 0 keeps the control's own (8000). Not a property of
  // the control: it lets scripts and tests see passes without waiting 8 s for each.
  std::int64_t ActivationIntervalMs = 0;
};

// Runs lines from `reader` until the end of input or `.quit`, writing every result and event line
// to `out`. Returns the exit status: 0, 1 when the properties could not be saved, 2 when the
// property file cannot be read.
int RunShell(LineReader& reader, std::FILE* out, const ShellOptions& options = {});

// The sub-command as the command line starts it: standard input and output.
int RunShellCommand(const ShellOptions& options);

}  // namespace scalelink::console
