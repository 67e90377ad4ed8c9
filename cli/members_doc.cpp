// Writes the members' reference (docs/members.md) to the file named, or to standard output.
#include <cstdio>
#include <fstream>

#include "member_help.h"

int main(int argc, char** argv) {
  const std::string md = scalelink::console::MembersMarkdown();
  if (argc < 2) {
    std::fputs(md.c_str(), stdout);
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << md;
  out.close();
  if (!out) {
    std::fprintf(stderr, "members_doc: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
