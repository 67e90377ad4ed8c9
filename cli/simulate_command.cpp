// `scalelink simulate`: simulated scales that connect to a collector (this machine's or another
// one's) and sell until stopped, for trying the collector without hardware.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/sim_market.h"
#include "cli/stop_signal.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timer.h"
#include "sim/scale_farm.h"

namespace scalelink::cli {
namespace {

// How long, after stopping, the loop keeps serving the scales so they can hand over what they
// hold; the wait ends earlier once the market is settled.
constexpr std::int64_t kSettleMs = 3000;
// A summary line every 5 s while the scales sell.
constexpr std::int64_t kReportMs = 5000;

struct SimulateOptions {
  std::string Lan;
  bool Serial = false;
  int Count = 3;
  std::string FirstIp = "127.0.0.2";
  double SalesPerMinute = 60;
  double Duration = 0;
  unsigned Seed = 0;
};

// Worked: two scales, one connected, having made 10 and 4 sales with 3 and 0 waiting, give
// "connected 1/2, sales made 14, waiting in the scales 3".
std::string Summary(const std::vector<SellerCounts>& counts) {
  std::size_t connected = 0;
  std::uint64_t made = 0, waiting = 0;
  for (const SellerCounts& c : counts) {
    connected += c.Connected ? 1 : 0;
    made += c.Made;
    waiting += c.Waiting;
  }
  return "connected " + std::to_string(connected) + "/" + std::to_string(counts.size()) +
         ", sales made " + std::to_string(made) + ", waiting in the scales " +
         std::to_string(waiting);
}

int Simulate(const SimulateOptions& o) {
  // The first Ctrl-C only prints its note and sets Requested, which ends RunUntil so the settle
  // phase can run; the second text is what a second Ctrl-C writes as it stops the program at once.
  StopSignal stop(
      [](int) {
        std::printf("stopping: the scales hand over what they hold (Ctrl-C again stops at once)\n");
        std::fflush(stdout);
      },
      "scalelink simulate: stopped at once by a second Ctrl-C\n");
  std::unique_ptr<Market> market;
  if (o.Serial) {
    // The serial market needs no address checks; its pseudo-terminal path is printed so a
    // collector can open it as a serial port.
    auto serial = std::make_unique<SimulatedSerialMarket>(o.SalesPerMinute, o.Seed);
    std::printf(
        "a simulated scale on %s (Ctrl-C stops); collect from it with\n"
        "  SCALELINK_COM1=%s scalelink collect --serial COM1\n",
        serial->DevicePath().c_str(), serial->DevicePath().c_str());
    market = std::move(serial);
  } else {
    // Only a dotted quad and a port of one to five digits match; the octets are not range-checked
    // here.
    static const std::regex hostPort(R"(^(\d+\.\d+\.\d+\.\d+):(\d{1,5})$)");
    std::smatch m;
    // A port above 65535 is rejected after the match; stoi cannot overflow on at most five digits.
    if (!std::regex_match(o.Lan, m, hostPort) || std::stoi(m[2]) > 65535) {
      std::fprintf(stderr, "scalelink simulate: --lan takes IPv4:PORT, e.g. 127.0.0.1:5001\n");
      return kExitUsage;
    }
    // Only the last scale's address, at index Count - 1, is computed; an invalid_argument from it
    // is a usage error, before any scale exists.
    try {
      // Every scale needs a loopback address of its own, from --first-ip on.
      sim::ScaleFarm::AddressAt(o.FirstIp, static_cast<std::size_t>(o.Count) - 1);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "scalelink simulate: --first-ip: %s\n", e.what());
      return kExitUsage;
    }
    MarketOptions options;
    options.Count = static_cast<std::size_t>(o.Count);
    options.Host = m[1];
    options.Port = static_cast<std::uint16_t>(std::stoi(m[2]));
    options.FirstAddress = o.FirstIp;
    options.SalesPerMinute = o.SalesPerMinute;
    options.Seed = o.Seed;
    try {
      // Any exception while building the farm and its timer ends the command with kExitLink.
      market = std::make_unique<SimulatedMarket>(options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "scalelink simulate: %s\n", e.what());
      return kExitLink;
    }
    std::printf("%d simulated scales from %s selling to %s (Ctrl-C stops)\n", o.Count,
                o.FirstIp.c_str(), o.Lan.c_str());
  }
  std::fflush(stdout);
  // The callback reads `market`, which both branches above have set before this point.
  platform::PeriodicTimer report(
      [&] {
        std::printf("%s\n", Summary(market->Counts()).c_str());
        std::fflush(stdout);
      },
      kReportMs);
  report.SetEnabled(true);

  auto& loop = platform::EventLoop::Current();
  // Worked: --duration 2.5 gives a deadline 2500 ms from now; 0 runs until Ctrl-C.
  const std::int64_t deadline =
      o.Duration > 0 ? platform::NowMs() + static_cast<std::int64_t>(o.Duration * 1000)
                     : platform::kNoDeadline;
  // Returns on the first Ctrl-C or at the deadline, whichever comes first.
  loop.RunUntil([&] { return stop.Requested(); }, deadline);
  // What the scales still hold goes to the collector before they disconnect.
  market->StopSelling();
  const std::int64_t settle = platform::NowMs() + kSettleMs;
  while (!market->Settled() && platform::NowMs() < settle) loop.RunOnce(platform::NowMs() + 50);
  // Counts after the settle wait show what was left in the scales.
  const std::vector<SellerCounts> counts = market->Counts();
  std::printf("stopped: %s\n", Summary(counts).c_str());
  for (const SellerCounts& c : counts) {
    std::printf("  %-15s made %llu, pushed %llu, waiting %zu\n", c.IP.c_str(),
                static_cast<unsigned long long>(c.Made), static_cast<unsigned long long>(c.Pushed),
                c.Waiting);
  }
  // Returns 0 whether or not the market settled in time.
  return 0;
}

}  // namespace
}  // namespace scalelink::cli

int RunSimulateCommand(int argc, char** argv) {
  using namespace scalelink::cli;
  SimulateOptions o;
  CLI::App app{"Runs simulated scales that connect to a collector and sell until stopped.",
               "scalelink simulate"};
  auto* lan = app.add_option("--lan", o.Lan, "where the collector listens, IPv4:PORT");
  auto* serial = app.add_flag("--serial", o.Serial, "one scale on a pseudo-terminal");
  // --lan and --serial exclude each other; that neither was given is checked after parsing.
  lan->excludes(serial);
  app.add_option("--count", o.Count, "how many scales")
      ->check(WholeNumber(1, 1000))
      ->capture_default_str();
  app.add_option("--first-ip", o.FirstIp, "loopback address of the first scale")
      ->capture_default_str();
  app.add_option("--sales-per-minute", o.SalesPerMinute, "sales per scale per minute")
      ->check(NumberFrom(0, 6000))
      ->capture_default_str();
  app.add_option("--duration", o.Duration, "stop after S seconds (0: run until stopped)")
      ->check(NumberFrom(0, 1e9));
  app.add_option("--seed", o.Seed, "the same seed gives the same sales");
  ShortFailures(app);
  app.footer(ExitStatusHelp({kExitDone, kExitUsage, kExitLink, kExitInterrupted}));
  try {
    app.parse(argc, argv);
    // Thrown as a CLI parse error so ParseEnded reports a missing link like any other bad option.
    if (o.Lan.empty() && !o.Serial) throw CLI::RequiredError("--lan or --serial");
  } catch (const CLI::ParseError& e) {
    return ParseEnded(app, e);
  }
  return Simulate(o);
}
