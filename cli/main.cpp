// The scalelink command: one sub-command per job.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "msgbox_command.h"
#include "shell_command.h"

namespace {

constexpr const char* kExamples = R"(
Examples:
  scalelink shell                     type members at a prompt (line editing, history)
  scalelink shell < script.txt        run a script; one JSON line per line of it
  scalelink msgbox --build 7 "Saved."
  scalelink --version
)";

// `scalelink msgbox` parses its own options: everything after the word goes to it unchanged.
int RunMsgbox(const std::vector<std::string>& rest) {
  std::vector<std::string> words{"msgbox"};
  words.insert(words.end(), rest.begin(), rest.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return RunMsgboxCommand(static_cast<int>(words.size()), argv.data());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"scalelink " SCALELINK_VERSION
               ": the PC side of the market hall's price-computing scales.",
               "scalelink"};
  app.set_version_flag("--version", "scalelink " SCALELINK_VERSION);
  app.footer(kExamples);
  app.require_subcommand(0, 1);

  auto* shell = app.add_subcommand(
      "shell", "Script a control: members by name or dispatch identifier, JSON lines out.");
  shell->footer(scalelink::console::kShellHelp);

  auto* msgbox = app.add_subcommand(
      "msgbox", "Show the message box of alertpane7 or alertpane6 (scalelink msgbox --help).");
  msgbox->prefix_command();
  msgbox->set_help_flag();  // its own --help

  auto* version = app.add_subcommand("version", "Print the version.");
  version->group("");  // kept for older scripts; --version is the documented form

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  if (*shell) return scalelink::console::RunShellCommand();
  if (*msgbox) return RunMsgbox(msgbox->remaining());
  if (*version) {
    std::printf("scalelink %s\n", SCALELINK_VERSION);
    return 0;
  }
  std::fputs(app.help().c_str(), stdout);
  return 0;
}
