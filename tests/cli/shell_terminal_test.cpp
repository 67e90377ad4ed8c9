// `scalelink shell` at a terminal (a pseudo-terminal): Tab completes member names and console
// commands in the line being typed, and `.help` answers from the same reference.
#include <gtest/gtest.h>

#include <string>

#include "terminal_child.h"

namespace scalelink::cli {
namespace {

TEST(ShellAtATerminal, TabCompletesMemberNamesAndHelpAnswers) {
  testing::TerminalChild shell({SCALELINK_BIN, "shell"}, 100, 30);
  const auto saw = [&](const std::string& text) {
    return shell.WaitFor(
        [&](const std::string& out) { return out.find(text) != std::string::npos; });
  };
  ASSERT_TRUE(saw("scalelink> ")) << shell.Output();
  shell.Type("maxsc\t\r");
  ASSERT_TRUE(saw(R"({"call":"MaxScaleNO","result":0,"ErrNumber":0})")) << shell.Output();
  shell.Type(".he\tcommp\t\r");
  ASSERT_TRUE(saw(R"({"help":[{"member":"CommPort","kind":"property")")) << shell.Output();
  // Several names share "WriteD": Tab lists them and leaves the line as it is.
  shell.Type("WriteD\t");
  ASSERT_TRUE(saw("WriteDescription  WriteDirectMemory")) << shell.Output();
  shell.Type("\x15.quit\r");  // ^U: the line emptied first
  ASSERT_EQ(shell.WaitForEnd(), 0) << shell.Output();
  EXPECT_NE(shell.Output().find(R"({"quit":true})"), std::string::npos) << shell.Output();
}

}  // namespace
}  // namespace scalelink::cli
