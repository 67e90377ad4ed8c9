#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace scalelink::cli {

namespace {

std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// The whole text as a number, or nothing.
std::optional<double> ReadNumber(const std::string& text, bool whole) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = whole ? static_cast<double>(std::strtoll(text.c_str(), &end, 10))
                         : std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

CLI::Validator Between(double lo, double hi, bool whole) {
  const std::string range = Shown(lo) + " to " + Shown(hi);
  const std::string what = (whole ? "a whole number from " : "a number from ") + range;
  return CLI::Validator(
      [=](std::string& input) -> std::string {
        const auto v = ReadNumber(input, whole);
        if (v && *v >= lo && *v <= hi) return "";
        return what + ", not " + input;
      },
      range);
}

}  // namespace

std::string ExitStatusHelp(std::initializer_list<int> statuses) {
  std::string text = "\nExit status:\n";
  for (const int s : statuses) {
    const char* meaning = "";
    switch (s) {
      case kExitDone:
        meaning = "done";
        break;
      case kExitUnstored:
        meaning = "sales could not be written; they went to stderr as CSV";
        break;
      case kExitUsage:
        meaning = "the command line was refused (the reason is on stderr)";
        break;
      case kExitDatabase:
        meaning = "the database is missing or cannot be opened";
        break;
      case kExitLink:
        meaning = "the port or the serial line cannot be opened";
        break;
      case kExitInterrupted:
        meaning = "stopped at once by a second Ctrl-C";
        break;
      default:
        break;
    }
    text += "  " + std::to_string(s) + std::string(s < 10 ? 4 : 2, ' ') + meaning + "\n";
  }
  return text;
}

CLI::Validator WholeNumber(long long lo, long long hi) {
  return Between(static_cast<double>(lo), static_cast<double>(hi), true);
}

CLI::Validator NumberFrom(double lo, double hi) {
  return Between(lo, hi, false);
}

void ShortFailures(CLI::App& app) {
  app.failure_message([](const CLI::App* a, const CLI::Error& e) {
    return a->get_name() + ": " + e.what() + " (" + a->get_name() + " --help lists the options)\n";
  });
}

int ParseEnded(CLI::App& app, const CLI::ParseError& e) {
  const int code = app.exit(e);
  return code == 0 ? kExitDone : kExitUsage;
}

}  // namespace scalelink::cli
