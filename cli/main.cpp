// The scalelink command. Sub-commands arrive as the collector, the shell and the simulator land.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "msgbox_command.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "msgbox") == 0) {
    return RunMsgboxCommand(argc - 1, argv + 1);
  }
  if (argc > 1 && std::strcmp(argv[1], "collect") == 0)
    return RunCollectCommand(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "sales") == 0) return RunSalesCommand(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "simulate") == 0) {
    return RunSimulateCommand(argc - 1, argv + 1);
  }
  if (argc > 1 &&
      (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0)) {
    std::printf("scalelink %s\n", SCALELINK_VERSION);
    return 0;
  }
  std::printf(
      "scalelink %s\nusage: scalelink collect|sales|simulate|msgbox [--help] ...\n"
      "       scalelink --version\n",
      SCALELINK_VERSION);
  return 0;
}
