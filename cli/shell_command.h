#pragma once
// `scalelink shell`: one control on the main thread, driven line by line through late binding.
#include <cstdio>
#include <string>

#include "line_reader.h"

namespace scalelink::console {

// What `scalelink shell --help` prints after the options.
extern const char* const kShellHelp;

// Runs lines from `reader` until the end of input or `.quit`, writing every result and event line
// to `out`. With a property file, the control's persisted properties ("Model", "NetWork",
// "CommPort") are loaded from it at the start and saved to it at the end. Returns the exit
// status: 0, 1 when the properties could not be saved, 2 when the file cannot be read.
int RunShell(LineReader& reader, std::FILE* out, const std::string& propertyFile = {});

// The sub-command as the command line starts it: standard input and output.
int RunShellCommand(const std::string& propertyFile);

}  // namespace scalelink::console
