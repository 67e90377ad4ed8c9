#pragma once
// What every scalelink subcommand shares on its command line: the exit statuses, option checks
// whose refusal is one short sentence, and how a refused command line ends.
#include <CLI/CLI.hpp>

#include <string>

namespace scalelink::cli {

// Exit statuses: a number means the same in every subcommand.
constexpr int kExitDone = 0;
constexpr int kExitUnstored = 1;       // sales that could not be written (they went to stderr)
constexpr int kExitUsage = 2;          // the command line was refused
constexpr int kExitDatabase = 3;       // the database cannot be opened (or is missing)
constexpr int kExitLink = 4;           // the port or the serial line cannot be opened
constexpr int kExitRefusedFile = 5;    // an input file was refused (every bad line on stderr)
constexpr int kExitInterrupted = 130;  // stopped at once by a second Ctrl-C (128 + SIGINT)

// The table of the statuses a subcommand can end with, for its --help; each argument is one of
// the constants above.
std::string ExitStatusHelp(std::initializer_list<int> statuses);

// A whole number from lo to hi: "a whole number from 0 to 65535, not abc".
CLI::Validator WholeNumber(long long lo, long long hi);
// A number from lo to hi, decimals allowed.
CLI::Validator NumberFrom(double lo, double hi);

// One short line for a refused command line: "scalelink collect: --port: ... (see --help)",
// and a --help whose lines fit 80 columns (descriptions wrapped under their column).
void ShortFailures(CLI::App& app);

// Text wrapped at blanks into lines of at most width characters; its own line breaks kept.
std::string Wrap(const std::string& text, std::size_t width);
// Ends a parse that threw: 0 after --help, else kExitUsage (the reason is on stderr).
int ParseEnded(CLI::App& app, const CLI::ParseError& e);

}  // namespace scalelink::cli
