// `scalelink collect --http` as a whole program: simulated scales sell, and the API shows them
// and the sales stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "child_process.h"
#include "hall/http_client.h"
#include "hall/temp_dir.h"

namespace scalelink::cli {
namespace {

using nlohmann::json;
using scalelink::testing::HttpGet;
using scalelink::testing::TempDir;
using testing::ChildProcess;

// SCALELINK_BIN must be defined when the test is built, to the path of the program under test.
const std::string kBin = SCALELINK_BIN;

// The port of the "HTTP API on http://ADDR:PORT/" line; -1 when none came.
int HttpPort(ChildProcess& collector) {
  const auto line = collector.WaitForLine(
      [](const std::string& l) { return l.find("HTTP API on http://") != std::string::npos; });
  if (!line) return -1;
  const auto colon = line->rfind(':');
  return std::stoi(line->substr(colon + 1));
}

// Asks again (the state is published every 200 ms) until done holds or the limit passes.
json GetUntil(int port, const std::string& target, const std::function<bool(const json&)>& done,
              std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  json last;
  do {
    // json::parse throws when the body is not JSON, which ends the test with an error instead of
    // retrying.
    last = json::parse(HttpGet(static_cast<std::uint16_t>(port), target).Body);
    if (done(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the next publication
  } while (std::chrono::steady_clock::now() < deadline);
  // On timeout the last answer is returned so that the caller's assertions can show it.
  return last;
}

TEST(HttpServiceTest, TheApiShowsSimulatedScalesAndTheirStoredSales) {
  TempDir dir;
  // Port 0 for both the scale link and the HTTP address lets the program choose free ports; the
  // HTTP one is read back from its output.
  ChildProcess collector({kBin, "collect", "--db", dir.File("sales.db"), "--port", "0",
                          "--simulate", "3", "--sales-per-minute", "600", "--http", "127.0.0.1:0",
                          "--lines"});
  const int port = HttpPort(collector);
  ASSERT_GT(port, 0) << collector.Errors();

  const json scales = GetUntil(port, "/api/v1/scales", [](const json& s) {
    // The predicate waits until there are exactly three scales and every one is connected and has
    // sold.
    if (s.size() != 3) return false;
    for (const json& scale : s)
      if (scale["connected"] != true || scale["sales"] == 0) return false;
    return true;
  });
  ASSERT_EQ(scales.size(), 3u) << scales;
  std::set<std::string> ips;
  for (const json& scale : scales) {
    ips.insert(scale["ip"]);
    EXPECT_EQ(scale["connected"], true) << scale;
    EXPECT_GT(scale["sales"], 0) << scale;
  }
  EXPECT_EQ(ips, (std::set<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

  // The query filters to one scale and limits the reply to five sales, so each returned row must
  // carry that scale's IP.
  const json sales = json::parse(HttpGet(port, "/api/v1/sales?scale=127.0.0.3&limit=5").Body);
  ASSERT_FALSE(sales.empty());
  for (const json& sale : sales) EXPECT_EQ(sale["scale_ip"], "127.0.0.3") << sale;
  const json totals = json::parse(HttpGet(port, "/api/v1/totals").Body);
  EXPECT_EQ(totals.size(), 3u) << totals;
  EXPECT_EQ(HttpGet(port, "/readyz").Status, 200);

  // SIGTERM is an ordinary stop, and it must end the program with status 0.
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
}

TEST(HttpServiceTest, ABadHttpAddressIsAUsageError) {
  TempDir dir;
  // The addresses cover a missing host, an empty port, a port above 65535 and a port with trailing
  // text; each must give usage status 2 and name --http.
  for (const char* address : {"8080", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:80x"}) {
    const auto result =
        testing::Run({kBin, "collect", "--db", dir.File("sales.db"), "--http", address});
    EXPECT_EQ(result.Status, 2) << address;
    EXPECT_NE(result.Err.find("--http"), std::string::npos) << result.Err;
  }
}

TEST(HttpServiceTest, OptionsComeFromAConfigFileAndTheCommandLineOverridesThem) {
  TempDir dir;
  const std::string config = dir.File("collect.conf");
  // The temporary stream is flushed and closed at the end of this statement, before the program
  // reads the file.
  std::ofstream(config) << "# the hall service\n"
                        << "db = \"" << dir.File("from-config.db") << "\"\n"
                        << "port = 0\nhttp = \"127.0.0.1:0\"\nlines = true\nduration = 0.2\n";
  const auto fromFile = testing::Run({kBin, "collect", "--config", config});
  EXPECT_EQ(fromFile.Status, 0) << fromFile.Err;
  EXPECT_NE(fromFile.Out.find("HTTP API on http://127.0.0.1:"), std::string::npos) << fromFile.Out;
  EXPECT_NE(fromFile.Out.find("from-config.db"), std::string::npos) << fromFile.Out;

  const auto overridden =
      testing::Run({kBin, "collect", "--config", config, "--db", dir.File("from-line.db")});
  EXPECT_EQ(overridden.Status, 0) << overridden.Err;
  EXPECT_NE(overridden.Out.find("from-line.db"), std::string::npos) << overridden.Out;

  // An unknown key and a missing config file are both usage errors with status 2.
  std::ofstream(config, std::ios::app) << "colour = \"red\"\n";
  EXPECT_EQ(testing::Run({kBin, "collect", "--config", config}).Status, 2);
  EXPECT_EQ(testing::Run({kBin, "collect", "--config", dir.File("none.conf")}).Status, 2);
}

TEST(HttpServiceTest, ServingBeyondLoopbackNeedsAToken) {
  TempDir dir;
  const std::string db = dir.File("sales.db");
  // An address that is not loopback needs a token file; the file holding just a newline must be
  // refused as having no token.
  const auto open = testing::Run({kBin, "collect", "--db", db, "--http", "0.0.0.0:0"});
  EXPECT_EQ(open.Status, 2);
  EXPECT_NE(open.Err.find("needs --http-token-file"), std::string::npos) << open.Err;
  std::ofstream(dir.File("empty")) << "\n";
  const auto empty = testing::Run(
      {kBin, "collect", "--db", db, "--http", "0.0.0.0:0", "--http-token-file", dir.File("empty")});
  EXPECT_EQ(empty.Status, 2);
  EXPECT_NE(empty.Err.find("no token"), std::string::npos) << empty.Err;
  // A token file that does not exist is refused even on a loopback address.
  const auto missing = testing::Run({kBin, "collect", "--db", db, "--http", "127.0.0.1:0",
                                     "--http-token-file", dir.File("none")});
  EXPECT_EQ(missing.Status, 2);
}

}  // namespace
}  // namespace scalelink::cli
