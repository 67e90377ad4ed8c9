// The dashboard in a real headless browser (Debian's chromium) against `scalelink collect` with
// simulated scales: the page shows the scales, and a sale appears on it without a reload.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "child_process.h"
#include "hall/http_client.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"
#include "headless_browser.h"
#include "link/command_table.h"
#include "sim/simulated_scale.h"

namespace scalelink::cli {
namespace {

using scalelink::testing::TempDir;
using testing::ChildProcess;
using testing::HeadlessBrowser;

const std::string kBin = SCALELINK_BIN;
const std::string kHall = "بازار مرکزی";  // Persian text, right to left

// Resolves, in the page, once cond() holds (checked at every change of the document), or with
// the text of why not after limitMs.
std::string WhenInPage(const std::string& cond, int limitMs, const std::string& why) {
  return "new Promise((resolve) => {"
         "  const check = () => { try { return (" +
         cond +
         "); } catch (e) { return false; } };"
         "  if (check()) return resolve(true);"
         "  const seen = new MutationObserver(() => { if (check()) { seen.disconnect(); "
         "resolve(true); } });"
         "  seen.observe(document, {subtree: true, childList: true, characterData: true, "
         "attributes: true});"
         "  setTimeout(() => { seen.disconnect(); resolve(check() ? true : (" +
         why + ")); }, " + std::to_string(limitMs) +
         ");"
         "})";
}

// The port a collector printed in its "listening port N" line; -1 when it never says.
int ListeningPort(ChildProcess& collector) {
  const auto line = collector.WaitForLine(
      [](const std::string& l) { return l.find(" listening port ") != std::string::npos; });
  return line ? std::stoi(line->substr(line->rfind(' ') + 1)) : -1;
}

// Where the collector says its HTTP API is; empty when it never says.
std::string ApiUrl(ChildProcess& collector) {
  const auto line = collector.WaitForLine(
      [](const std::string& l) { return l.find("HTTP API on http://") != std::string::npos; });
  return line ? line->substr(line->find("http://")) : "";
}

TEST(DashboardTest, ThePageShowsTheSimulatedScalesAndASaleAppearsWithoutReload) {
  const auto chromium = HeadlessBrowser::Find();
  if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  TempDir dir;
  ChildProcess collector({kBin, "collect", "--db", dir.File("sales.db"), "--port", "0",
                          "--simulate", "3", "--sales-per-minute", "30", "--hall", kHall,
                          "--activation-interval", "200", "--http", "127.0.0.1:0", "--lines"});
  const std::string url = ApiUrl(collector);
  ASSERT_FALSE(url.empty()) << collector.Errors();

  HeadlessBrowser browser(*chromium, dir.File("profile"));
  browser.Open(url);
  const std::string tiles =
      "['127.0.0.2','127.0.0.3','127.0.0.4'].every((ip) => "
      "document.querySelector(`.tile.up[data-ip=\"${ip}\"]`))";
  EXPECT_EQ(browser.Evaluate(WhenInPage(tiles, 20000, "document.getElementById('grid').innerText")),
            true);
  // A mark on this very document: a reload would lose it.
  browser.Evaluate("window.notReloaded = true");
  const auto sale = browser.Evaluate(
      WhenInPage("document.querySelector('#sales li[data-id]') && window.notReloaded", 30000,
                 "'no sale shown: ' + document.getElementById('sales').innerText"));
  EXPECT_EQ(sale, true);
  EXPECT_EQ(browser.Evaluate("performance.getEntriesByType('navigation').length"), 1);
  EXPECT_EQ(browser.Evaluate("document.getElementById('live').textContent"), "live");
  // The hall's Persian name, from the sales, reads right to left.
  const auto hall = browser.Evaluate(WhenInPage(
      "document.getElementById('hall').textContent.length > 0", 10000, "'no hall name'"));
  EXPECT_EQ(hall, true);
  EXPECT_EQ(browser.Evaluate("document.getElementById('hall').textContent"), kHall);
  EXPECT_EQ(browser.Evaluate("getComputedStyle(document.getElementById('hall')).direction"), "rtl");
  // The filter narrows the grid.
  EXPECT_EQ(
      browser.Evaluate("(() => { const f = document.getElementById('filter');"
                       " f.value = '0.0.3'; f.dispatchEvent(new Event('input'));"
                       " return [...document.querySelectorAll('.tile')].filter((t) => !t.hidden)"
                       ".map((t) => t.dataset.ip); })()"),
      nlohmann::json::array({"127.0.0.3"}));

  // SCALELINK_SCREENSHOT=file keeps a picture of the page (the README's is made this way).
  if (const char* shot = std::getenv("SCALELINK_SCREENSHOT")) {
    browser.Evaluate(
        "(() => { const f = document.getElementById('filter'); f.value = '';"
        " f.dispatchEvent(new Event('input')); })()");
    std::ofstream(shot, std::ios::binary) << browser.Screenshot();
  }
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
}

// A scale that still holds old prices stands out (a mark on its tile and a count), the same as
// the API reports it; a scale that took the price list does not. Here the hall knows a scale that
// was away since the catalogue changed (it shows before it ever connects), and one scale refuses
// every memory write.
TEST(DashboardTest, ScalesWithOldPricesStandOut) {
  const auto chromium = HeadlessBrowser::Find();
  if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  TempDir dir;
  const std::string db = dir.File("sales.db");
  {
    hall::SqliteSaleStore store(db, {.Hall = kHall});
    hall::Product rice, tea;
    rice.Memory = 1, rice.Name = "برنج", rice.Price = 900;
    tea.Memory = 2, tea.Name = "چای", tea.Price = 1200;
    store.ReplaceCatalogue({rice, tea});
    hall::Product oldRice = rice;
    oldRice.Price = 800;  // what the scale took before today's import
    store.MarkSynced({{"127.0.0.9", oldRice, "2026-12-12T07:00:00.000Z"}});
  }
  ChildProcess collector({kBin, "collect", "--db", db, "--port", "0", "--simulate", "2",
                          "--sales-per-minute", "0", "--hall", kHall, "--activation-interval",
                          "200", "--http", "127.0.0.1:0", "--lines"});
  const std::string url = ApiUrl(collector);
  ASSERT_FALSE(url.empty()) << collector.Errors();
  const int scalePort = ListeningPort(collector);
  ASSERT_GT(scalePort, 0) << collector.Errors();
  sim::ScaleOptions options;
  options.LocalAddress = "127.0.0.8";
  options.Port = static_cast<std::uint16_t>(scalePort);
  options.ConnectAtStart = false;
  sim::SimulatedScale refusing(options);
  refusing.SetCommandFaults(link::Command::WriteDirectMemory, sim::Faults{.Refuse = true});
  refusing.Connect();

  HeadlessBrowser browser(*chromium, dir.File("profile"));
  browser.Open(url);
  // The simulated scales take both memories; the absent one keeps two to send.
  const std::string settled =
      "[...document.querySelectorAll('.tile.old')].map((t) => t.dataset.ip).join() === "
      "'127.0.0.8,127.0.0.9' &&"
      " document.querySelectorAll('.tile.up').length === 3 &&"
      " document.querySelector('.tile.failing[data-ip=\"127.0.0.8\"]') &&"
      " document.getElementById('t-old').textContent === '2'";
  EXPECT_EQ(browser.Evaluate(WhenInPage(settled, 30000,
                                        "document.getElementById('grid').innerText + ' / ' +"
                                        " document.getElementById('t-old').textContent")),
            true);
  EXPECT_EQ(browser.Evaluate("document.querySelector('.tile[data-ip=\"127.0.0.9\"] .prices')"
                             ".textContent"),
            "old prices: 2 to send");
  EXPECT_EQ(browser.Evaluate("document.querySelector('.tile[data-ip=\"127.0.0.8\"] .prices')"
                             ".textContent"),
            "prices failing");
  // Visibly so: the mark is drawn, the in-sync tiles carry none.
  EXPECT_EQ(browser.Evaluate("getComputedStyle(document.querySelector('.tile[data-ip=\"127.0.0.9\"]"
                             " .prices')).display !== 'none'"),
            true);
  EXPECT_EQ(browser.Evaluate(
                "['127.0.0.2', '127.0.0.3'].map((ip) => getComputedStyle(document.querySelector("
                "`.tile[data-ip=\"${ip}\"] .prices`)).display)"),
            nlohmann::json::array({"none", "none"}));
  EXPECT_EQ(browser.Evaluate("(() => { const f = document.getElementById('filter');"
                             " f.value = 'old'; f.dispatchEvent(new Event('input'));"
                             " return [...document.querySelectorAll('.tile')].filter((t) => "
                             "!t.hidden).map((t) => t.dataset.ip); })()"),
            nlohmann::json::array({"127.0.0.8", "127.0.0.9"}));

  // What the page shows is what the API serves.
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const auto status = nlohmann::json::parse(
      scalelink::testing::HttpGet(static_cast<std::uint16_t>(port), "/api/v1/products/status")
          .Body);
  std::map<std::string, std::string> states;
  for (const auto& s : status) states[s["ip"]] = s["state"];
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"127.0.0.2", "in-sync"},
                                                        {"127.0.0.3", "in-sync"},
                                                        {"127.0.0.8", "failing"},
                                                        {"127.0.0.9", "pending"}}))
      << status.dump();
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
}

// The page is one self-contained document: it names nothing outside the service.
TEST(DashboardTest, ThePageIsServedFromTheProgramWithoutOutsideAssets) {
  TempDir dir;
  ChildProcess collector({kBin, "collect", "--db", dir.File("sales.db"), "--port", "0", "--http",
                          "127.0.0.1:0", "--lines"});
  const auto line = collector.WaitForLine(
      [](const std::string& l) { return l.find("HTTP API on http://") != std::string::npos; });
  ASSERT_TRUE(line) << collector.Errors();
  const int port = std::stoi(line->substr(line->rfind(':') + 1));
  auto page = scalelink::testing::HttpGet(static_cast<std::uint16_t>(port), "/");
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.Headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page.Body.find("EventSource(\"/api/v1/events\")"), std::string::npos);
  for (const char* outside : {"http://", "https://", "src=\"//"})
    EXPECT_EQ(page.Body.find(outside), std::string::npos) << outside;
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Wait(), 0) << collector.Errors();
}

}  // namespace
}  // namespace scalelink::cli
