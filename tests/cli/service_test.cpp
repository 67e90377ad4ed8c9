// `scalelink collect` under a service manager: the notifications it sends to the socket named by
// NOTIFY_SOCKET (a socket this test binds), and its log lines with levels on stderr.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "hall/http_client.h"
#include "hall/temp_dir.h"

namespace scalelink::cli {
namespace {

using scalelink::testing::TempDir;
using testing::ChildProcess;

const std::string kBin = SCALELINK_BIN;

// The manager's end: a datagram socket bound to a path.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("bind " + path);
  }
  ~NotifySocket() { close(fd_); }
  // The next message, or "" when none came within the limit.
  std::string Next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return "";
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  // Messages until one starts with prefix; that one, or "" when none came in time.
  std::string Until(const std::string& prefix, std::vector<std::string>* before = nullptr) {
    for (int i = 0; i < 1000; ++i) {
      std::string message = Next();
      if (message.empty() || message.rfind(prefix, 0) == 0) return message;
      if (before) before->push_back(message);
    }
    return "";
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(ServiceTest, ReadyOnceServingThenTheWatchdogFromTheLoopAndStoppingAtTheEnd) {
  TempDir dir;
  NotifySocket manager(dir.File("notify"));
  // The child inherits these; this process has no use for them.
  setenv("NOTIFY_SOCKET", dir.File("notify").c_str(), 1);
  setenv("WATCHDOG_USEC", "200000", 1);  // a ping every 100 ms
  ChildProcess collector({kBin, "collect", "--db", dir.File("sales.db"), "--port", "0",
                          "--simulate", "2", "--http", "127.0.0.1:0", "--log-level", "info"});
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");

  const std::string ready = manager.Until("READY=1");
  ASSERT_FALSE(ready.empty()) << collector.Errors();
  EXPECT_NE(ready.find("STATUS=collecting on port "), std::string::npos) << ready;
  // Ready means serving: the HTTP API answers at once.
  const std::string errors = collector.WaitForErrors("HTTP API on http://127.0.0.1:");
  const auto at = errors.find("HTTP API on http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << errors;
  const int port = std::stoi(errors.substr(at + 29));
  EXPECT_EQ(scalelink::testing::HttpGet(static_cast<std::uint16_t>(port), "/healthz").Status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.Until("WATCHDOG=1"), "WATCHDOG=1");

  collector.Signal(SIGTERM);
  EXPECT_EQ(manager.Until("STOPPING=1"), "STOPPING=1");
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
  // The log: levels on stderr, notes and connections at info, sales (debug) left out, and
  // nothing on stdout.
  const std::string log = collector.Errors();
  EXPECT_NE(log.find("notice: listening port "), std::string::npos) << log;
  EXPECT_NE(log.find("info: connected 127.0.0.2"), std::string::npos) << log;
  EXPECT_EQ(log.find(": sale "), std::string::npos) << log;
  EXPECT_TRUE(collector.Lines().empty());
}

TEST(ServiceTest, UnderTheJournalEveryLineCarriesItsPriority) {
  TempDir dir;
  setenv("JOURNAL_STREAM", "8:12345", 1);
  ChildProcess collector({kBin, "collect", "--db", dir.File("sales.db"), "--port", "0",
                          "--duration", "0.2", "--log-level", "notice"});
  unsetenv("JOURNAL_STREAM");
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
  EXPECT_NE(collector.Errors().find("<5>listening port "), std::string::npos) << collector.Errors();
  EXPECT_NE(collector.Errors().find("<5>stopped: "), std::string::npos) << collector.Errors();
}

}  // namespace
}  // namespace scalelink::cli
