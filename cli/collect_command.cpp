// `scalelink collect`: the market hall's main job. Every sale any scale reports is committed to
// the database (SQLite or PostgreSQL) before the scale is asked for its next report.
#include <arpa/inet.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/sim_market.h"
#include "cli/status_view.h"
#include "cli/stop_signal.h"
#include "hall/collector.h"
#include "hall/http_api.h"
#include "hall/sale_store.h"
#include "hall/service_notify.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "platform/timer.h"

namespace scalelink::cli {
namespace {

using hall::Collector;
using hall::CollectorStatus;
using hall::SaleStore;
using hall::StoreError;

// How long simulated scales get to hand over the rest; an activation on the line takes 2 s.
constexpr std::int64_t kSettleMs = 3000;
constexpr std::int64_t kSerialSettleMs = 8000;

struct CollectOptions {
  int Port = 5001;
  std::string Db = "sales.db";
  std::string Hall;
  std::string Serial;
  int Baud = 9600;
  int Simulate = 0;
  double SalesPerMinute = 60;
  double Duration = 0;
  std::int64_t ActivationMs = 8000;
  std::int64_t PollMs = 1000;
  bool Lines = false;
  bool Utc = false;  // times on the screen and in event lines in UTC rather than local time
  std::string Http;  // ADDR:PORT, or empty for no HTTP API
  std::string HttpTokenFile;
  std::string LogLevel;   // set: events go to stderr with levels (a service's log)
  std::string Keepalive;  // IDLE,INTERVAL,COUNT, or empty for the platform's default
};

struct KeepaliveTimings {
  int IdleS = 0;
  int IntervalS = 0;
  int Count = 0;
};

// "IDLE,INTERVAL,COUNT": three whole numbers within what every system takes.
std::optional<KeepaliveTimings> ParseKeepalive(const std::string& text) {
  using platform::kKeepaliveMaxCount;
  using platform::kKeepaliveMaxSeconds;
  KeepaliveTimings k;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d%c", &k.IdleS, &k.IntervalS, &k.Count, &tail) != 3 ||
      k.IdleS < 1 || k.IdleS > kKeepaliveMaxSeconds || k.IntervalS < 1 ||
      k.IntervalS > kKeepaliveMaxSeconds || k.Count < 1 || k.Count > kKeepaliveMaxCount) {
    return std::nullopt;
  }
  return k;
}

std::string KeepaliveDefault() {
  return std::to_string(platform::kKeepaliveIdleS) + "," +
         std::to_string(platform::kKeepaliveIntervalS) + "," +
         std::to_string(platform::kKeepaliveCount);
}

bool IsLoopback(const std::string& address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// The token is the file's first line, without surrounding blanks; empty when there is none.
std::string ReadToken(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return "";
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// "ADDR:PORT" or ":PORT" (loopback); false when it is neither.
bool ParseHttpAddress(const std::string& text, hall::HttpApi::Options& out) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
    return false;
  out.Address = colon == 0 ? "127.0.0.1" : text.substr(0, colon);
  if (out.Address == "localhost") out.Address = "127.0.0.1";
  out.Port = static_cast<std::uint16_t>(std::stoi(port));
  return true;
}

// "COM1".."COM4" or "1".."4".
std::optional<ComEnum> ParseComPort(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (text.rfind("COM", 0) == 0) text = text.substr(3);
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '4') {
    return static_cast<ComEnum>(text[0] - '0');
  }
  return std::nullopt;
}

// One sentence for a port that cannot be listened on.
std::string ListenProblem(int port, const std::system_error& e) {
  const std::string p = "port " + std::to_string(port);
  if (e.code() == std::errc::address_in_use) {
    return p +
           " is in use by another program (another collector?); stop it or choose another "
           "port with --port";
  }
  if (e.code() == std::errc::permission_denied) {
    return p + " needs more privileges than this user has; choose one above 1023 with --port";
  }
  return "cannot listen on " + p + ": " + e.code().message();
}

// Why the serial line cannot be opened, or "" when it can. Tried before the database is opened,
// so a run that cannot start leaves no file behind.
std::string SerialLineProblem(ComEnum com) {
  const int n = static_cast<int>(com);
  const std::string path = platform::SerialPort::DevicePath(n);
  try {
    platform::SerialPort port;
    port.SetCommPort(n);
    port.Open();
  } catch (const std::system_error& e) {
    return "cannot open serial port COM" + std::to_string(n) + " (" + path +
           "): " + e.code().message() + "; set SCALELINK_COM" + std::to_string(n) +
           " to the device the scale is on, e.g. SCALELINK_COM" + std::to_string(n) +
           "=/dev/ttyUSB0";
  }
  return "";
}

// Why the port cannot be listened on, or "" when it can (or is 0, any free one).
std::string PortProblem(int port) {
  if (port == 0) return "";
  try {
    platform::TcpSocket probe;
    probe.SetLocalPort(static_cast<std::uint16_t>(port));
    probe.Listen();
  } catch (const std::system_error& e) {
    return ListenProblem(port, e);
  }
  return "";
}

// Lets events run until done(); a failure escaping a handler is shown and the loop goes on.
void RunLoop(const std::function<bool()>& done, StatusView& view) {
  auto& loop = platform::EventLoop::Current();
  for (;;) {
    try {
      loop.RunUntil(done, platform::kNoDeadline);
      return;
    } catch (const std::exception& e) {
      view.Event(std::string("error: ") + e.what());
    }
  }
}

// The event stream hears what the collector tells its screen.
void FeedHub(hall::EventHub& hub, const std::string& line) {
  const auto scale = [&](std::size_t skip, const char* state) {
    hub.Publish("scale", nlohmann::json{{"ip", line.substr(skip)}, {"state", state}}.dump());
  };
  if (line.rfind("sale ", 0) == 0) {
    const auto hash = line.rfind('#');
    if (hash != std::string::npos) hub.SaleStored(std::atoll(line.c_str() + hash + 1));
  } else if (line.rfind("connected ", 0) == 0) {
    scale(10, "connected");
  } else if (line.rfind("disconnected ", 0) == 0) {
    scale(13, "disconnected");
  } else if (line.rfind("error: ", 0) == 0) {
    hub.Publish("error", nlohmann::json{{"message", line.substr(7)}}.dump(
                             -1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

// Activation shows in the published state only; the stream hears of each change.
void FeedActivations(hall::EventHub& hub, const CollectorStatus& status,
                     std::map<std::string, bool>& activated) {
  for (const hall::ScaleView& v : status.Scales) {
    auto [at, added] = activated.try_emplace(v.IP, false);
    if (at->second == v.Activated) continue;
    at->second = v.Activated;
    hub.Publish(
        "scale",
        nlohmann::json{{"ip", v.IP}, {"state", v.Activated ? "activated" : "deactivated"}}.dump());
  }
}

int Collect(const CollectOptions& o) {
  std::optional<ComEnum> com;
  if (!o.Serial.empty()) {
    com = ParseComPort(o.Serial);
    if (!com) {
      std::fprintf(stderr, "scalelink collect: --serial takes COM1 to COM4, not %s\n",
                   o.Serial.c_str());
      return kExitUsage;
    }
    if (o.Simulate > 1) {
      std::fprintf(stderr, "scalelink collect: a serial line carries one scale: --simulate 1\n");
      return kExitUsage;
    }
  }

  std::optional<KeepaliveTimings> keepalive;
  if (!o.Keepalive.empty()) {
    keepalive = ParseKeepalive(o.Keepalive);
    if (!keepalive) {
      std::fprintf(stderr,
                   "scalelink collect: --keepalive takes IDLE,INTERVAL,COUNT (seconds 1 to %d, "
                   "probes 1 to %d), not %s\n",
                   platform::kKeepaliveMaxSeconds, platform::kKeepaliveMaxCount,
                   o.Keepalive.c_str());
      return kExitUsage;
    }
  }

  hall::HttpApi::Options httpOptions;
  if (!o.Http.empty() && !ParseHttpAddress(o.Http, httpOptions)) {
    std::fprintf(stderr, "scalelink collect: --http takes ADDR:PORT, not %s\n", o.Http.c_str());
    return kExitUsage;
  }
  if (!o.HttpTokenFile.empty()) {
    httpOptions.Token = ReadToken(o.HttpTokenFile);
    if (httpOptions.Token.empty()) {
      std::fprintf(stderr, "scalelink collect: no token in --http-token-file %s\n",
                   o.HttpTokenFile.c_str());
      return kExitUsage;
    }
  }
  // Anyone who reaches the port could call the scales; off this machine only with a token.
  if (!o.Http.empty() && !IsLoopback(httpOptions.Address) && httpOptions.Token.empty()) {
    std::fprintf(stderr,
                 "scalelink collect: --http on %s, beyond this machine, needs --http-token-file\n",
                 httpOptions.Address.c_str());
    return kExitUsage;
  }
  if (!o.Http.empty() && (o.Db.empty() || o.Db == ":memory:")) {
    std::fprintf(stderr, "scalelink collect: --http reads the sales from a database file\n");
    return kExitUsage;
  }

  std::unique_ptr<SimulatedSerialMarket> serialMarket;
  if (com && o.Simulate > 0) {
    // The simulated scale's end of a pseudo-terminal stands in for the port.
    serialMarket = std::make_unique<SimulatedSerialMarket>(o.SalesPerMinute);
    const std::string variable = "SCALELINK_COM" + std::to_string(static_cast<int>(*com));
    setenv(variable.c_str(), serialMarket->DevicePath().c_str(), 1);
  }
  // The link first: a run that cannot start leaves no database file behind.
  if (const std::string problem = com ? SerialLineProblem(*com) : PortProblem(o.Port);
      !problem.empty()) {
    std::fprintf(stderr, "scalelink collect: %s\n", problem.c_str());
    return kExitLink;
  }

  std::unique_ptr<SaleStore> store;
  // The HTTP server's own connection: it reads on its thread while the collector writes.
  std::unique_ptr<SaleStore> reader;
  try {
    store = hall::OpenSaleStore(o.Db, hall::StoreOptions{.Hall = o.Hall});
    if (!o.Http.empty()) {
      reader = hall::OpenSaleStore(
          o.Db, hall::StoreOptions{.ReadOnly = true, .BusyTimeoutMs = 250, .Hall = o.Hall});
    }
  } catch (const StoreError& e) {
    std::fprintf(stderr, "scalelink collect: %s\n", e.what());
    return kExitDatabase;
  }

  const std::string where = com ? o.Serial : "port " + std::to_string(o.Port);
  std::unique_ptr<StatusView> view =
      !o.LogLevel.empty() ? StatusView::Log(*ParseLogLevel(o.LogLevel))
      : o.Lines
          ? StatusView::Lines(ShownZone{o.Utc})
          : StatusView::ForStdout("scalelink collect   hall " + o.Hall + "   " + store->Path(),
                                  ShownZone{o.Utc});
  hall::EventHub hub;
  if (reader) hub.SaleStored(store->SaleCount());
  Collector::Options collectorOptions;
  collectorOptions.Lan.ActivationIntervalMs = o.ActivationMs;
  if (keepalive) {
    collectorOptions.Lan.KeepaliveIdleS = keepalive->IdleS;
    collectorOptions.Lan.KeepaliveIntervalS = keepalive->IntervalS;
    collectorOptions.Lan.KeepaliveCount = keepalive->Count;
  }
  Collector collector(
      *store,
      [&](const std::string& line) {
        view->Event(line);
        if (reader) FeedHub(hub, line);
      },
      collectorOptions);
  std::unique_ptr<Market> market;

  // A request to stop may come inside a wait further up this thread's stack (the price sync's
  // exchange, a member call). It only switches things off there; the loop below
  // takes over once that wait has ended.
  bool stopping = false;
  bool settleOver = false;
  platform::PeriodicTimer settle(
      [&] {
        settleOver = true;
        collector.Quiesce();
      },
      com ? kSerialSettleMs : kSettleMs);
  // The service manager (systemd) hears when the collector serves, that its loop still turns,
  // and when it stops.
  hall::ServiceNotifier notifier;
  const auto requestStop = [&](const std::string& why) {
    if (stopping) return;
    stopping = true;
    notifier.Stopping();
    view->Event("stopping (" + why + ")");
    if (market) {
      market->StopSelling();  // its scales still hand over what they hold, for a while
      settle.SetEnabled(true);
    } else {
      collector.Quiesce();
    }
  };
  StopSignal stop([&](int signal) { requestStop("signal " + std::to_string(signal)); },
                  "scalelink collect: stopped at once by a second Ctrl-C; every report committed "
                  "so far is in the database\n");
  // The screen gives the terminal back while a second signal would still be caught.
  struct FinishView {
    StatusView& View;
    ~FinishView() { View.Finish(); }
  } finishView{*view};

  if (serialMarket) {
    view->Event("simulating a scale on " + serialMarket->DevicePath());
    market = std::move(serialMarket);
  }
  try {
    if (com) {
      collector.UseSerial(*com, o.Baud == 115200, o.PollMs);
    } else {
      collector.ListenLan(static_cast<std::uint16_t>(o.Port));
    }
  } catch (const std::system_error& e) {
    const std::string problem = com ? where + ": " + e.what() : ListenProblem(o.Port, e);
    std::fprintf(stderr, "scalelink collect: %s\n", problem.c_str());
    return kExitLink;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scalelink collect: cannot open %s: %s\n", where.c_str(), e.what());
    return kExitLink;
  }
  if (!com && o.Simulate > 0) {
    MarketOptions m;
    m.Count = static_cast<std::size_t>(o.Simulate);
    m.Port = collector.Engine().Port();
    m.SalesPerMinute = o.SalesPerMinute;
    market = std::make_unique<SimulatedMarket>(m);
    view->Event("simulating " + std::to_string(o.Simulate) + " scales from 127.0.0.2");
  }

  // The HTTP server reads the hall's state from copies this thread publishes.
  hall::StatusBoard board;
  // Member calls from HTTP clients go to the scales' sessions from this thread's loop.
  hall::MemberCalls calls(
      collector.Link(), hall::MemberCalls::kDefaultQueueLimit,
      [&](const std::string& ip, const std::string& member, int err, const std::string& error) {
        collector.CallMade(ip, member, err, error);
      });
  std::unique_ptr<hall::HttpApi> http;
  if (reader) {
    try {
      board.Publish(collector.Status());
      http =
          std::make_unique<hall::HttpApi>(httpOptions, board, *reader, &hub, &calls,
                                          [&collector](const std::vector<hall::Product>& products) {
                                            collector.Prices().ImportCatalogue(products);
                                          });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "scalelink collect: %s\n", e.what());
      return kExitLink;
    }
    view->Event("HTTP API on http://" + httpOptions.Address + ":" + std::to_string(http->Port()) +
                "/");
  }
  // Ready once listening with the database open (and the HTTP API up when asked for).
  notifier.Ready(com ? "collecting on " + o.Serial
                     : "collecting on port " + std::to_string(collector.Engine().Port()));
  // Kept by a timer of the collector's loop: it ticks inside every wait, so only a loop that no
  // longer turns misses it.
  platform::PeriodicTimer watchdog([&] { notifier.Watchdog(); }, notifier.WatchdogIntervalMs());
  watchdog.SetEnabled(notifier.WatchdogIntervalMs() > 0);
  std::map<std::string, bool> activated;
  platform::PeriodicTimer publish(
      [&] {
        const CollectorStatus& status = collector.Status();
        board.Publish(status);
        FeedActivations(hub, status, activated);
      },
      200);
  publish.SetEnabled(reader != nullptr);

  platform::PeriodicTimer screen([&] { view->Show(collector.Status()); }, 500);
  screen.SetEnabled(true);
  platform::PeriodicTimer timeUp([&] { requestStop("time is up"); },
                                 std::max<std::int64_t>(1, std::llround(o.Duration * 1000)));
  timeUp.SetEnabled(o.Duration > 0);
  RunLoop([&] { return stopping; }, *view);
  timeUp.SetEnabled(false);

  std::string simulated;
  if (market) {
    // The simulated scales hand over what they still hold before the collector lets them go.
    RunLoop([&] { return settleOver || market->Settled(); }, *view);
    std::uint64_t made = 0, waiting = 0;
    for (const SellerCounts& c : market->Counts()) {
      made += c.Made;
      waiting += c.Waiting;
    }
    simulated = "; the simulated scales made " + std::to_string(made) + " sales" +
                (waiting ? ", " + std::to_string(waiting) + " never handed over" : "");
  }
  bool allStored = collector.Stop();
  if (!allStored) {
    const auto unstored = collector.Unstored();
    if (unstored.AlreadyStored != 0) {
      std::fprintf(stderr,
                   "scalelink collect: %zu resent sale(s) held in memory are in the database "
                   "already; they are left out of what follows\n",
                   unstored.AlreadyStored);
    }
    allStored = unstored.Csv.empty();
    if (!allStored) {
      std::fprintf(stderr,
                   "scalelink collect: %zu sale(s) could not be stored; here they are as CSV "
                   "(%s):\n",
                   unstored.Csv.size(), hall::kCsvColumns);
      for (const std::string& line : unstored.Csv) std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  market.reset();
  screen.SetEnabled(false);
  const CollectorStatus& status = collector.Status();
  view->Event("stopped: " + std::to_string(status.Stored) + " sales stored, " +
              std::to_string(status.Duplicates) + " duplicates, " + std::to_string(status.Errors) +
              " errors" + simulated + "; database " + store->Path() + ", hall " + o.Hall);
  view->Show(status);
  return allStored ? 0 : kExitUnstored;
}

}  // namespace

std::string DefaultHall() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace scalelink::cli

int RunCollectCommand(int argc, char** argv) {
  using scalelink::cli::CollectOptions;
  CollectOptions o;
  CLI::App app{
      "Collects every sale the scales report into a database (an SQLite file, or PostgreSQL "
      "shared by several halls). Scales connect to the "
      "port (LAN), or one scale is polled on a serial line. Ctrl-C stops; the database is "
      "always consistent.",
      "scalelink collect"};
  app.add_option("--port", o.Port, "TCP port the scales connect to (0: any free port)")
      ->check(scalelink::cli::WholeNumber(0, 65535))
      ->capture_default_str();
  app.add_option("--db", o.Db,
                 "SQLite database file (created when missing), or a postgresql:// URI")
      ->capture_default_str();
  o.Hall = scalelink::cli::DefaultHall();
  app.add_option("--hall", o.Hall,
                 "the hall these scales stand in, stored with every sale (default: host name)");
  app.add_option("--serial", o.Serial, "collect from the scale on serial port COM1..COM4 instead");
  app.add_option("--baud", o.Baud, "serial speed")
      ->check(CLI::IsMember({9600, 115200}).description("9600 or 115200"))
      ->capture_default_str();
  app.add_option("--simulate", o.Simulate,
                 "also run N simulated scales on loopback (with --serial: one, on a pty)")
      ->check(scalelink::cli::WholeNumber(0, 1000));
  app.add_option("--sales-per-minute", o.SalesPerMinute, "sales per simulated scale per minute")
      ->check(scalelink::cli::NumberFrom(0, 6000))
      ->capture_default_str();
  app.add_option("--duration", o.Duration, "stop after S seconds (0: run until stopped)")
      ->check(scalelink::cli::NumberFrom(0, 1e9));
  app.add_option("--activation-interval", o.ActivationMs,
                 "ms between attempts to activate scales that have not acknowledged")
      ->check(scalelink::cli::WholeNumber(10, 600000))
      ->capture_default_str();
  app.add_option("--poll-interval", o.PollMs,
                 "ms between activations of the scale on the serial line")
      ->check(scalelink::cli::WholeNumber(10, 600000))
      ->capture_default_str();
  app.add_option("--keepalive", o.Keepalive,
                 "IDLE,INTERVAL,COUNT: a scale silent IDLE s is probed every INTERVAL s and "
                 "counted as gone after COUNT unanswered probes (default " +
                     scalelink::cli::KeepaliveDefault() + ")");
  app.add_flag("--lines", o.Lines, "one line per event even on a terminal");
  app.add_flag("--utc", o.Utc, "show times in UTC (default: local time, with its UTC offset)");
  app.add_option("--log-level", o.LogLevel,
                 "log events to stderr with their level instead (error, warning, notice, info, "
                 "debug: sales are debug); for running as a service")
      ->check(CLI::IsMember({"error", "warning", "notice", "info", "debug"}));
  app.add_option("--http", o.Http,
                 "serve the HTTP API at ADDR:PORT (127.0.0.1:8080; :PORT for loopback)");
  app.add_option("--http-token-file", o.HttpTokenFile,
                 "file whose first line is the token every HTTP request but GET must bear "
                 "(Authorization: Bearer); needed to serve beyond loopback");
  // Every option above may stand in the file as "name = value" (TOML-like, one per line, no
  // leading dashes); the command line overrides it.
  app.set_config("--config", "", "read options from this file first");
  app.allow_config_extras(CLI::config_extras_mode::error);
  scalelink::cli::ShortFailures(app);
  {
    using namespace scalelink::cli;
    app.footer(ExitStatusHelp(
        {kExitDone, kExitUnstored, kExitUsage, kExitDatabase, kExitLink, kExitInterrupted}));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return scalelink::cli::ParseEnded(app, e);
  }
  return scalelink::cli::Collect(o);
}
