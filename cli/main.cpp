// The scalelink command: one sub-command per job.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "msgbox_command.h"
#include "options.h"
#include "shell_command.h"

namespace {

// Printed below the generated help, followed by the exit status table built from the listed codes.
const std::string kExamples = R"(
Examples:
  scalelink collect --simulate 3      into sales.db, with three simulated scales
  scalelink collect --port 5001 --db sales.db
  scalelink sales --totals            what was collected, per scale
  scalelink products import prices.csv
                                      today's prices; collect sends them out
  scalelink products status           which scales still have old prices
  scalelink simulate --lan 127.0.0.1:5001 --count 20
  scalelink shell                     type members at a prompt (line editing)
  scalelink shell < script.txt        run a script; one JSON line per line of it
  scalelink msgbox --build 7 "Saved."
  scalelink --version
)";

// Sub-commands that parse their own options get everything after their word unchanged.
int Forward(int (*run)(int, char**), const char* name, const std::vector<std::string>& rest) {
  // argv[0] is the sub-command's own name, so its parser reports errors and usage under that name;
  // the rest follows unchanged.
  std::vector<std::string> words{name};
  words.insert(words.end(), rest.begin(), rest.end());
  // The pointers point into `words`, which outlives the call. The trailing nullptr ends argv as C
  // programs expect, and it is not counted in argc.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return run(static_cast<int>(words.size()), argv.data());
}

// A sub-command that parses its own options, --help included.
CLI::App* OwnOptions(CLI::App& app, const char* name, const char* description) {
  // prefix_command stops CLI11 at this word and keeps every later word in remaining().
  // set_help_flag() with no name removes the help flag, so --help also reaches the sub-command's
  // own parser.
  auto* sub = app.add_subcommand(name, description);
  sub->prefix_command();
  sub->set_help_flag();
  return sub;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"scalelink " SCALELINK_VERSION
               ": the PC side of the market hall's price-computing scales.",
               "scalelink"};
  app.set_version_flag("--version", "scalelink " SCALELINK_VERSION);
  // Before the subcommands are made: they take their help's layout from here.
  scalelink::cli::ShortFailures(app);
  {
    using namespace scalelink::cli;
    app.footer(kExamples + ExitStatusHelp({kExitDone, kExitUnstored, kExitUsage, kExitDatabase,
                                           kExitLink, kExitRefusedFile, kExitInterrupted}));
  }
  // At most one sub-command, and none is allowed; with none, the help is printed at the end of
  // main.
  app.require_subcommand(0, 1);

  auto* shell = app.add_subcommand(
      "shell", "Script a control: members by name or dispatch identifier, JSON lines out.");
  // The shell keeps its options here, unlike the forwarded sub-commands, so its footer carries its
  // own exit codes.
  shell->footer(std::string(scalelink::console::kShellHelp) +
                "\nExit status:\n"
                "  0    done (.quit or the end of the input)\n"
                "  1    the --properties file could not be written at the end\n"
                "  2    the command line or the --properties file was refused\n");
  scalelink::console::ShellOptions shellOptions;
  shell->add_option("--properties", shellOptions.PropertyFile,
                    "Load the control's saved properties (Model, NetWork, CommPort) from this "
                    "JSON file and save them back at the end, as a host saves its form");
  // The interval must lie between 1 ms and one hour; CLI11 refuses anything else as a parse error.
  shell
      ->add_option("--activation-interval", shellOptions.ActivationIntervalMs,
                   "Tick the activation timer every MS milliseconds instead of every 8000 (for "
                   "tests and demonstrations)")
      ->type_name("MS")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{3600000}));

  auto* collect = OwnOptions(
      app, "collect", "Collect every sale of the scales into SQLite (scalelink collect --help).");
  auto* sales = OwnOptions(app, "sales", "List or export the collected sales, totals per scale.");
  auto* products =
      OwnOptions(app, "products", "The hall's price list: import, export, list, status per scale.");
  auto* simulate = OwnOptions(app, "simulate", "Run simulated scales that sell to a collector.");
  auto* msgbox = OwnOptions(
      app, "msgbox", "Show the message box of alertpane7 or alertpane6 (scalelink msgbox --help).");

  auto* version = app.add_subcommand("version", "Print the version.");
  // An empty group hides the sub-command from the help, and it also drops out of the list of names
  // offered for a mistyped word below.
  version->group("");  // kept for older scripts; --version is the documented form

  try {
    // A mistyped sub-command such as "scalelink colect" fails here as an ExtrasError, because no
    // sub-command claims the word.
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError& e) {
    // A word where a subcommand belongs is most likely one mistyped: name the ones there are.
    if (argc > 1 && argv[1][0] != '-') {
      std::string names;
      for (const CLI::App* sub :
           app.get_subcommands([](CLI::App* a) { return !a->get_group().empty(); })) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
      }
      std::fprintf(stderr, "scalelink: no subcommand \"%s\"; there are %s (scalelink --help)\n",
                   argv[1], names.c_str());
      return scalelink::cli::kExitUsage;
    }
    return scalelink::cli::ParseEnded(app, e);
  } catch (const CLI::ParseError& e) {
    return scalelink::cli::ParseEnded(app, e);
  }

  // require_subcommand(0, 1) lets at most one of these be set, so the order of the checks does not
  // decide anything.
  if (*shell) return scalelink::console::RunShellCommand(shellOptions);
  if (*collect) return Forward(RunCollectCommand, "collect", collect->remaining());
  if (*sales) return Forward(RunSalesCommand, "sales", sales->remaining());
  if (*products) return Forward(RunProductsCommand, "products", products->remaining());
  if (*simulate) return Forward(RunSimulateCommand, "simulate", simulate->remaining());
  if (*msgbox) return Forward(RunMsgboxCommand, "msgbox", msgbox->remaining());
  if (*version) {
    std::printf("scalelink %s\n", SCALELINK_VERSION);
    return 0;
  }
  // With no sub-command given, the help goes to standard output with status 0 instead of being
  // treated as an error.
  std::fputs(app.help().c_str(), stdout);
  return 0;
}
