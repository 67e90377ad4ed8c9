#pragma once
// `scalelink shell`: one control on the main thread, driven line by line through late binding.
#include <cstdio>

#include "line_reader.h"

namespace scalelink::console {

// What `scalelink shell --help` prints after the options.
extern const char* const kShellHelp;

// Runs lines from `reader` until the end of input or `.quit`, writing every result and event line
// to `out`. Returns the exit status.
int RunShell(LineReader& reader, std::FILE* out);

// The sub-command as the command line starts it: standard input and output.
int RunShellCommand();

}  // namespace scalelink::console
