#pragma once
// How the simulated scales of the soak behave. A driver thread ticks every scale of the farm (on
// the farm's thread, through ScaleFarm::ForEach): pushers send sale reports on their own, holders
// collect sales while off line and hand them over behind their activation acknowledgements, some
// scales answer commands badly for a while, some fall silent, and scales drop their connection and
// come back. Every sale carries an id of its own (memory * 2048 + invoice number), and the driver
// records every sale a scale wrote to its connection: what the host must have received at the end.
//
// Two rules keep a scale's writes from running into one another in the PC's socket, where the
// control (by design) takes whatever one read returns as one message: a scale sends its next
// report only once the control has answered the last one (the re-activation with byte 170, or
// after 10 s), and it does not push while the host is commanding it (Commanding()).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/scale_farm.h"

namespace scalelink::soak {

enum class Role { Pusher, Holder, Faulty, Sleepy };

struct DriverOptions {
  std::uint32_t Seed = 1;
  int MeanPushMs = 2000;           // a pusher's mean time between reports
  int MeanOfflineEveryMs = 15000;  // mean time between a scale's disconnections
  int MeanFaultEveryMs = 8000;     // a faulty scale's mean time between bad spells
  int MeanSleepEveryMs = 20000;    // a sleepy scale's mean time between silent spells
};

struct ScaleLog {
  Role role = Role::Pusher;
  std::vector<std::uint32_t> sent;  // ids of the sales written to the connection, in order
  std::deque<std::uint32_t> held;   // ids still in the scale's sale memory, oldest first
  std::size_t reports = 0, handovers = 0, activations = 0, reactivations = 0;
  std::size_t disconnects = 0, badSpells = 0, silentSpells = 0, acksMissed = 0;
  std::size_t sendFailures = 0;  // writes of answers (and sales behind them) that failed
  // The scale's last few exchanges as the driver saw them (ms since the driver started), for a
  // drain that does not end.
  std::deque<std::string> recent;
};

class ScaleDriver {
 public:
  ScaleDriver(sim::ScaleFarm& farm, DriverOptions options);
  ~ScaleDriver();  // stops the thread

  // The scale the host is commanding now (-1: none). Pushes to it wait.
  std::atomic<int>& Commanding() { return commanding_; }

  // Ends the misbehaviour: faults cleared, every scale connected again, nothing new sold. The
  // scales go on handing over what they hold and answering.
  void Calm();
  // Stops the thread; the logs are final after this.
  void Stop();

  // Totals the host can poll while the driver runs.
  std::size_t SalesSent() const { return salesSent_.load(); }
  std::size_t SalesHeld() const { return salesHeld_.load(); }
  std::size_t ScalesOffline() const { return offline_.load(); }

  // After Stop().
  const std::vector<ScaleLog>& Logs() const { return logs_; }
  // After Stop(): what scale i still holds and waits for, and its recent exchanges.
  std::string Describe(std::size_t i);

 private:
  struct State;
  void Run();
  void Tick(std::size_t i, sim::ScaleDevice& device, std::int64_t now);
  void Note(std::size_t i, std::int64_t now, std::string what);

  sim::ScaleFarm& farm_;
  DriverOptions options_;
  std::vector<ScaleLog> logs_;
  std::vector<State> states_;
  std::atomic<int> commanding_{-1};
  std::atomic<bool> calm_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> salesSent_{0};
  std::atomic<std::size_t> salesHeld_{0};
  std::atomic<std::size_t> offline_{0};
  std::int64_t started_ = 0;
  std::thread thread_;
};

// The id a sale of the driver carries, and back.
std::uint32_t SaleId(std::uint16_t memory, std::uint16_t factorNo);

}  // namespace scalelink::soak
