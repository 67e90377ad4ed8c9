// scalelink-msgbox: the `scalelink msgbox` sub-command as a program of its own.
#include <vector>

#include "msgbox_command.h"

int main(int argc, char** argv) {
  static char command[] = "msgbox";
  std::vector<char*> args{command};
  args.insert(args.end(), argv + 1, argv + argc);
  return RunMsgboxCommand(static_cast<int>(args.size()), args.data());
}
