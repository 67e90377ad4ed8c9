// Every subcommand's --help fits a terminal of 80 columns and tells what its exit statuses mean.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace scalelink::cli {
namespace {

// SCALELINK_BIN must be defined when the test is built, to the path of the program under test.
const std::string kBin = SCALELINK_BIN;

TEST(HelpTest, EveryHelpFits80ColumnsAndListsTheExitStatuses) {
  // The empty entry stands for the top-level command with no subcommand.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"collect"},
                                                          {"sales"},
                                                          {"products"},
                                                          {"products", "import"},
                                                          {"products", "status"},
                                                          {"products", "texts"},
                                                          {"simulate"},
                                                          {"shell"},
                                                          {"msgbox"}};
  for (const auto& command : commands) {
    std::vector<std::string> argv{kBin};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.push_back("--help");
    // The trace shows the last word only, so "products import" is labelled "import".
    SCOPED_TRACE(command.empty() ? "scalelink" : command.back());
    const auto result = testing::Run(argv);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_NE(result.Out.find("Exit status"), std::string::npos) << result.Out;
    std::istringstream lines(result.Out);
    for (std::string line; std::getline(lines, line);) {
      // Columns, not bytes: Persian examples take two bytes a letter.
      std::size_t columns = 0;
      // Counts each byte except UTF-8 continuation bytes (10xxxxxx), so every character counts
      // once: a two-byte character adds 1, because its second byte masked with 0xC0 gives 0x80.
      for (const unsigned char c : line) columns += (c & 0xC0) != 0x80 ? 1 : 0;
      // Bytes are counted in the 80-column limit only where they start a character.
      EXPECT_LE(columns, 80u) << line;
    }
  }
}

}  // namespace
}  // namespace scalelink::cli
