// What a new user's mistakes get from the scalelink command: a short message that names the
// cause, and an exit status a script can tell apart.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "hall/temp_dir.h"
#include "platform/tcp_socket.h"

namespace scalelink::cli {
namespace {

using scalelink::testing::TempDir;
using testing::ChildProcess;

const std::string kBin = SCALELINK_BIN;

TEST(ExitStatusTest, BadCommandLinesAreRefusedWithAShortReason) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{"colect"}, 2, {"no subcommand \"colect\"", "collect, sales, products, simulate"}},
      {{"--no-such-option"}, 2, {"--no-such-option"}},
      {{"collect", "--port", "abc"}, 2, {"--port: a whole number from 0 to 65535, not abc"}},
      {{"collect", "--port", "70000"}, 2, {"not 70000"}},
      {{"collect", "--duration", "-1"}, 2, {"--duration"}},
      {{"collect", "--sales-per-minute", "x"}, 2, {"a number from 0 to 6000, not x"}},
      {{"collect", "--serial", "COM9"}, 2, {"COM1 to COM4"}},
      {{"simulate", "--lan", "127.0.0.1:1", "--first-ip", "10.0.0.1"},
       2,
       {"--first-ip", "10.0.0.1"}},
      {{"simulate", "--lan", "127.0.0.1:1", "--first-ip", "127.0.0.x"}, 2, {"--first-ip"}},
      {{"simulate", "--lan", "127.0.0.1:1", "--count", "3", "--first-ip", "127.255.255.253"},
       2,
       {"--first-ip", "too many scales"}},
      {{"simulate"}, 2, {"--lan or --serial"}},
      {{"sales", "--limit", "-5"}, 2, {"--limit"}},
      {{"sales", "--since", "2026-02-30"}, 2, {"no such day", "2026-02-30"}},
      {{"sales", "--since", "1401/07/31"}, 2, {"no such day", "1401/07/31"}},
      {{"sales", "--until", "1401/13/01"}, 2, {"no such day"}},
      {{"products", "texts", "Shop 1", std::string(49, '1'), "--db", "/nonexistent/x.db"},
       2,
       {"LINE1", "cannot show: \"S\"", "LINE2", "has 49 characters, a scale holds 48",
        "unchanged"}},
      {{"products", "texts", "1", "2", "--scales", "127.0.0.2 127.0.0", "--db",
        "/nonexistent/x.db"},
       2,
       {"\"127.0.0\" is not an IP address"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{kBin};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto result = testing::Run(argv);
    EXPECT_EQ(result.Status, c.status) << result.Err;
    for (const std::string& part : c.says) {
      EXPECT_NE(result.Err.find(part), std::string::npos) << result.Err;
    }
    // One short message, not the option table.
    EXPECT_LE(std::count(result.Err.begin(), result.Err.end(), '\n'), 2) << result.Err;
    EXPECT_EQ(result.Err.find("OPTIONS"), std::string::npos) << result.Err;
  }
}

// A run that cannot open its link ends with status 4, says why and how to fix it, and leaves no
// database file behind.
TEST(ExitStatusTest, ALinkThatCannotBeOpenedIsNamedAndCreatesNoDatabase) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  {
    const std::string device = dir.File("no-such-tty");
    ::setenv("SCALELINK_COM3", device.c_str(), 1);
    const auto result = testing::Run({kBin, "collect", "--serial", "COM3", "--db", db});
    ::unsetenv("SCALELINK_COM3");
    EXPECT_EQ(result.Status, 4) << result.Err;
    for (const std::string& part :
         {device, std::string("No such file"), std::string("SCALELINK_COM3")}) {
      EXPECT_NE(result.Err.find(part), std::string::npos) << result.Err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(db));
  {
    platform::TcpSocket taken;
    taken.SetLocalPort(0);
    taken.Listen();
    const auto result =
        testing::Run({kBin, "collect", "--port", std::to_string(taken.LocalPort()), "--db", db});
    EXPECT_EQ(result.Status, 4) << result.Err;
    EXPECT_NE(result.Err.find("port " + std::to_string(taken.LocalPort()) + " is in use"),
              std::string::npos)
        << result.Err;
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(db));

  const auto missing = testing::Run({kBin, "sales", "--db", db});
  EXPECT_EQ(missing.Status, 3);
  EXPECT_NE(missing.Err.find("no sales database " + db), std::string::npos) << missing.Err;
  EXPECT_NE(missing.Err.find("collect --db"), std::string::npos) << missing.Err;
  EXPECT_FALSE(std::filesystem::exists(db));
}

// The first Ctrl-C lets the scales hand over what they hold; a second one ends the program at
// once with one line and status 130. Nobody listens on the port, so the scales keep what they
// sold and the first stop waits its full settling time.
TEST(ExitStatusTest, ASecondCtrlCStopsAtOnceWithStatus130) {
  platform::TcpSocket closed;
  closed.SetLocalPort(0);
  closed.Listen();
  const std::string port = std::to_string(closed.LocalPort());
  closed.Close();
  ChildProcess simulate({kBin, "simulate", "--lan", "127.0.0.1:" + port, "--count", "1",
                         "--sales-per-minute", "6000"});
  // Its report every 5 s says what the scale holds.
  ASSERT_TRUE(simulate.WaitForLine([](const std::string& l) {
    return l.find("connected 0/1, sales made ") == 0 &&
           l.find("sales made 0,") == std::string::npos;
  })) << simulate.Errors();
  simulate.Signal(SIGINT);
  ASSERT_TRUE(simulate.WaitForLine([](const std::string& l) {
    return l.rfind("stopping:", 0) == 0;
  })) << simulate.Errors();
  simulate.Signal(SIGINT);
  EXPECT_EQ(simulate.Wait(), 130);
  const std::string errors = simulate.Errors();
  EXPECT_NE(errors.find("stopped at once by a second Ctrl-C"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
}  // namespace scalelink::cli
