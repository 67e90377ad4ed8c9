/*
 * Builds the parts every scalelink subcommand adds to its CLI11 command line: range checks that
 * refuse in one sentence, an exit-status table for --help, a help formatter that wraps text at
 * blanks, and a one-line failure message. A subcommand calls ShortFailures on its app and attaches
 * WholeNumber or NumberFrom checks to its options. Any CLI::ParseError from parsing goes to
 * ParseEnded, which turns it into the exit status. Between and WrappingFormatter stay private, and
 * Wrap serves both the formatter and outside callers.
 */
#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

namespace scalelink::cli {

namespace {

// Prints up to 15 significant digits with no trailing zeros, so the bounds read as they were
// written: 65535 prints as 65535 and 0.5 as 0.5.
std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// The whole text as a number, or nothing.
std::optional<double> ReadNumber(const std::string& text, bool whole) {
  // With empty text, end equals the text's end at once, so the end check alone would accept it as
  // 0. errno is cleared first because strtoll and strtod only set it, on overflow, and never reset
  // it.
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // In whole mode strtoll stops at a decimal point, so 2.5 leaves end short and is refused. The
  // end check also refuses trailing letters, and isfinite refuses the inf and nan that strtod
  // accepts.
  const double v = whole ? static_cast<double>(std::strtoll(text.c_str(), &end, 10))
                         : std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The lambda returns an empty string to pass, which is CLI11's sign of a valid value. The second
// argument is the description --help shows. WholeNumber(0, 65535) given abc refuses with: a whole
// number from 0 to 65535, not abc.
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

constexpr std::size_t kHelpWidth = 80;

// CLI11's help with every description wrapped to fit kHelpWidth.
class WrappingFormatter : public CLI::Formatter {
 public:
  // Descriptions start at column 26, so they are wrapped to 80 - 26 = 54 characters.
  WrappingFormatter() { column_width(26); }
  std::string make_option_desc(const CLI::Option* opt) const override {
    return Wrap(CLI::Formatter::make_option_desc(opt), kHelpWidth - get_column_width());
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             Wrap(sub->get_description(), kHelpWidth - get_column_width()),
                             get_column_width());
    return out.str();
  }
  std::string make_description(const CLI::App* app) const override {
    return Wrap(CLI::Formatter::make_description(app), kHelpWidth);
  }
};

}  // namespace

// Each blank is remembered. When the line grows past width, the last blank becomes the break and
// lineStart moves past it. In Wrap("aa bb cc", 5), the second blank makes the line six long, so
// that blank becomes a newline and the result is "aa bb\ncc". A word longer than width has no
// blank to break at, so it stays whole.
std::string Wrap(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t lineStart = 0;  // in out
  std::size_t lastBlank = std::string::npos;
  for (const char c : text) {
    if (c == '\n') {
      out += c;
      lineStart = out.size();
      lastBlank = std::string::npos;
      continue;
    }
    out += c;
    if (c == ' ') lastBlank = out.size() - 1;
    if (out.size() - lineStart > width && lastBlank != std::string::npos) {
      out[lastBlank] = '\n';
      lineStart = lastBlank + 1;
      lastBlank = std::string::npos;
    }
  }
  return out;
}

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
      case kExitRefusedFile:
        meaning = "the file was refused, nothing changed (every bad line is on stderr)";
        break;
      case kExitInterrupted:
        meaning = "stopped at once by a second Ctrl-C";
        break;
      default:
        break;
    }
    // Four blanks follow one digit and two follow three, which keeps the meanings in one column: "
    // 0    " and "  130  " are both seven wide. A status missing from the switch gets an empty
    // meaning.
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
  app.formatter(std::make_shared<WrappingFormatter>());
  app.failure_message([](const CLI::App* a, const CLI::Error& e) {
    return a->get_name() + ": " + e.what() + " (" + a->get_name() + " --help lists the options)\n";
  });
}

int ParseEnded(CLI::App& app, const CLI::ParseError& e) {
  // CLI11's exit prints the help or the failure message and returns 0 for --help. Every other
  // parse error maps to kExitUsage.
  const int code = app.exit(e);
  return code == 0 ? kExitDone : kExitUsage;
}

}  // namespace scalelink::cli
