/*
 * Simulates how each scale of the farm behaves during the soak, on a thread that ticks every
 * device once per pass through ScaleFarm::ForEach. Each scale has a State with its timers and
 * flags and a ScaleLog with the ids it has written and the ids it still holds. Each Tick first
 * reads the control's requests, then moves handed-over sales from held to sent, then counts failed
 * writes. Only after that does it handle going off line, reconnecting, fault spells, disconnecting
 * and pushing, in that order. The atomic totals are read by the host thread while the driver runs,
 * and the logs and Describe are meant to be read after Stop.
 */
#include "soak/scale_driver.h"

#include <array>
#include <sstream>

#include "link/command_table.h"
#include "sim/faults.h"

namespace scalelink::soak {

namespace {

// An activation whose sixth byte has this value clears both outstanding and trailerUnacked. Any
// other activation only marks the scale as taken in.
constexpr std::uint8_t kReactivationByte = 170;
// Once this has passed, Tick drops the outstanding flag and counts a missed ack, so a lost answer
// cannot stop a pusher for good.
constexpr std::int64_t kAckPatienceMs = 10000;  // a report not answered by then counts as missed
// Every timer in Tick is only as fine as this sleep between passes.
constexpr int kTickMs = 10;
// Note keeps at most this many lines per scale and drops the oldest.
constexpr std::size_t kRecentKept = 16;

// The commands the host sends, whose answers a faulty scale spoils.
constexpr std::array<std::uint8_t, 4> kHostCommands = {
    link::Command::ReadWeight, link::Command::ReadClockDate, link::Command::ReadFactorNumber,
    link::Command::ReadScaleInfo};

// A faulty scale picks one of these at random for each bad-answer spell and applies it to all four
// host commands until the spell ends.
const std::array<sim::Faults, 7> kBadAnswers = {{
    {.BadCheck = true},
    {.LengthChange = -1},
    {.LengthChange = +1},
    {.AnswerCode = 99},
    {.SplitGapMs = 30},
    {.DelayMs = 300},
    {.Refuse = true},
}};

// Roles repeat every 20 scales: 0–9 push, 10–15 hold, 16–17 are faulty and 18–19 sleepy. With 50
// scales that gives 30 pushers, 12 holders, 4 faulty and 4 sleepy; scale 37 gives k 17, so it is
// faulty.
Role RoleOf(std::size_t i) {
  const std::size_t k = i % 20;
  if (k < 10) return Role::Pusher;
  if (k < 16) return Role::Holder;
  if (k < 18) return Role::Faulty;
  return Role::Sleepy;
}

// A steady clock, so differences between these times never jump when the wall clock changes.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// This is the inverse of NewSales' split for ids below 2048 * 1024: id 4101 gives Memory 2 and
// FactorNo 5, and 2 * 2048 + 5 is 4101 again.
std::uint32_t SaleId(std::uint16_t memory, std::uint16_t factorNo) {
  return std::uint32_t{memory} * 2048u + factorNo;
}

// Each scale's State is touched only by the driver thread, or by Describe after Stop.
struct ScaleDriver::State {
  std::mt19937 rng;
  std::uint32_t nextId = 0;
  bool activated = false;       // the control has activated this connection: it took the scale in
  bool outstanding = false;     // a pushed report waits for the control's answer
  bool trailerUnacked = false;  // sales handed over behind an acknowledgement, not yet answered
  std::int64_t outstandingSince = 0;
  std::int64_t nextPush = 0;
  std::int64_t nextOffline = 0;
  std::int64_t backOnline = 0;  // off line until then; 0: on line
  std::int64_t nextSpell = 0;
  std::int64_t spellEnds = 0;  // 0: no spell
  // The device's SendFailures as of the last look, so Tick adds only the increase.
  std::size_t failuresSeen = 0;

  // Uniform between half and one and a half times the mean.
  std::int64_t Interval(int meanMs) {
    // With a mean of 2000 this gives 1000 plus 0–1999, so 1000–2999 ms. meanMs must be positive,
    // because the modulo divides by it.
    return meanMs / 2 + static_cast<std::int64_t>(rng() % meanMs);
  }
  bool Chance(unsigned percent) { return rng() % 100 < percent; }

  // Each sale takes the next sequential id, and its Memory and FactorNo are cut from that id so
  // SaleId recovers it. The ids are appended to the caller's vector in the same order as the
  // returned records.
  std::vector<sales::SaleRecord> NewSales(std::size_t count, std::vector<std::uint32_t>& ids) {
    std::vector<sales::SaleRecord> out;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t id = nextId++;
      sales::SaleRecord s;
      s.Vazni = id % 2 == 0;
      s.Memory = static_cast<std::uint16_t>(id / 2048 % 1024);
      s.FactorNo = static_cast<std::uint16_t>(id % 2048);
      s.Hour = 9;
      s.Minute = 30;
      s.Year = 1401;
      s.Month = 9;
      s.Day = 21;
      s.Price = 1000 + id % 100000;
      s.Weight = 250;
      out.push_back(s);
      ids.push_back(SaleId(s.Memory, s.FactorNo));
    }
    return out;
  }
};

ScaleDriver::ScaleDriver(sim::ScaleFarm& farm, DriverOptions options)
    : farm_(farm), options_(options), logs_(farm.Size()), states_(farm.Size()), started_(NowMs()) {
  const std::int64_t now = started_;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    State& st = states_[i];
    // The offset seed gives each scale its own random draws, fixed by Seed and the scale's index.
    st.rng.seed(options_.Seed * 7919u + static_cast<std::uint32_t>(i));
    logs_[i].role = RoleOf(i);
    // The first timers fall anywhere from half to one and a half means away, so the scales do not
    // all act in step.
    st.nextPush = now + st.Interval(options_.MeanPushMs);
    st.nextOffline = now + st.Interval(options_.MeanOfflineEveryMs);
    st.nextSpell = now + st.Interval(logs_[i].role == Role::Sleepy ? options_.MeanSleepEveryMs
                                                                   : options_.MeanFaultEveryMs);
  }
  // Started last, because Run reads logs_ and states_, which must already be filled.
  thread_ = std::thread([this] { Run(); });
}

ScaleDriver::~ScaleDriver() {
  Stop();
}

void ScaleDriver::Calm() {
  calm_ = true;
}

// The destructor calls this as well, and the joinable check makes a second call do nothing.
void ScaleDriver::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ScaleDriver::Run() {
  while (!stop_) {
    // One time per pass, shared by every scale ticked in it.
    const std::int64_t now = NowMs();
    farm_.ForEach([&](std::size_t i, sim::ScaleDevice& device) { Tick(i, device, now); });
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
}

void ScaleDriver::Tick(std::size_t i, sim::ScaleDevice& device, std::int64_t now) {
  ScaleLog& log = logs_[i];
  State& st = states_[i];
  const bool calm = calm_;

  // What the control asked since the last tick: an activation takes the scale in, and one with
  // the byte 170 answers the report (or the sales behind an acknowledgement) it sent last.
  for (const std::string& r : device.Requests()) {
    // Bytes 2 (the command) and 5 are read, so a request shorter than six bytes is never treated
    // as an activation.
    const bool activation =
        r.size() >= 6 && static_cast<std::uint8_t>(r[2]) == link::Command::ActivateScale;
    Note(i, now,
         "request " + std::to_string(r.size() >= 3 ? static_cast<std::uint8_t>(r[2]) : 0) +
             (activation ? " byte " + std::to_string(static_cast<std::uint8_t>(r[5])) : ""));
    if (!activation) continue;
    ++log.activations;
    st.activated = true;
    if (static_cast<std::uint8_t>(r[5]) == kReactivationByte) {
      ++log.reactivations;
      st.outstanding = false;
      st.trailerUnacked = false;
    }
  }
  // Cleared so the next tick does not count these requests again.
  device.ClearRequests();

  // Sales the scale's activation answers took from its memory went out behind them.
  const std::size_t inMemory = device.State().SaleMemory.size();
  // held mirrors the device's memory, oldest first, and the activation answers took the oldest
  // sales. For example, 5 held with 2 left in memory moves the front 3 to sent.
  if (log.held.size() > inMemory) {
    ++log.handovers;
    st.trailerUnacked = true;
    Note(i, now,
         "handed over " + std::to_string(log.held.size() - inMemory) + " sales, " +
             std::to_string(inMemory) + " left");
  }
  while (log.held.size() > inMemory) {
    log.sent.push_back(log.held.front());
    log.held.pop_front();
    ++salesSent_;
    --salesHeld_;
  }
  const std::size_t failures = device.Stats().SendFailures;
  if (failures != st.failuresSeen) Note(i, now, "a write failed");
  log.sendFailures += failures - st.failuresSeen;
  st.failuresSeen = failures;

  // Off line: a holder goes on selling into its memory.
  if (st.backOnline != 0) {
    if (!calm && log.role == Role::Holder && st.Chance(5)) {
      std::vector<std::uint32_t> ids;
      device.StoreSales(st.NewSales(1 + st.rng() % 3, ids));
      log.held.insert(log.held.end(), ids.begin(), ids.end());
      salesHeld_ += ids.size();
      Note(i, now, "sold " + std::to_string(ids.size()) + " off line");
    }
    if (calm || now >= st.backOnline) {
      st.backOnline = 0;
      --offline_;
      // The new connection has to be taken in again before this scale pushes.
      st.activated = false;
      st.nextOffline = now + st.Interval(options_.MeanOfflineEveryMs);
      device.Connect();
      Note(i, now, "back on line");
    }
    return;
  }
  // A connection the control refused or lost: a scale tries again.
  if (device.SocketState() != platform::SocketState::Connected &&
      device.SocketState() != platform::SocketState::Connecting) {
    // This runs on every tick until the socket is connecting or connected.
    st.activated = false;
    device.Connect();
    Note(i, now, "connection lost, connecting again");
    return;
  }

  // Spells of bad answers and of silence.
  if (st.spellEnds != 0 && (calm || now >= st.spellEnds)) {
    device.ClearFaults();
    st.spellEnds = 0;
    st.nextSpell = now + st.Interval(log.role == Role::Sleepy ? options_.MeanSleepEveryMs
                                                              : options_.MeanFaultEveryMs);
  }
  // After Calm, nothing new starts: no spell, no disconnect and no push.
  if (calm) return;
  // Only sleepy and faulty scales start spells. For the other roles, reaching nextSpell changes
  // nothing.
  if (st.spellEnds == 0 && now >= st.nextSpell) {
    if (log.role == Role::Sleepy) {
      device.SetFaults(sim::Faults{.Silent = true});
      ++log.silentSpells;
      Note(i, now, "silent spell");
      // A silent spell lasts 2000–3999 ms and a bad-answer spell 1000–2999 ms.
      st.spellEnds = now + 2000 + st.rng() % 2000;
    } else if (log.role == Role::Faulty) {
      const sim::Faults& bad = kBadAnswers[st.rng() % kBadAnswers.size()];
      for (std::uint8_t code : kHostCommands) device.SetCommandFaults(code, bad);
      ++log.badSpells;
      Note(i, now, "bad-answer spell");
      st.spellEnds = now + 1000 + st.rng() % 2000;
    }
  }
  const bool silent = st.spellEnds != 0 && log.role == Role::Sleepy;

  // Dropping the connection, once nothing the scale wrote waits for an answer.
  if (now >= st.nextOffline && !st.outstanding && !st.trailerUnacked && log.held.empty() &&
      st.spellEnds == 0) {
    ++log.disconnects;
    ++offline_;
    st.backOnline = now + 500 + st.rng() % 2500;
    device.Disconnect();
    Note(i, now, "off line");
    return;
  }

  // Pushing a report: once taken in, with the last one answered, not while being commanded.
  if (log.role == Role::Holder || silent || !st.activated) return;
  if (st.outstanding && now - st.outstandingSince > kAckPatienceMs) {
    st.outstanding = false;
    ++log.acksMissed;
    Note(i, now, "report unanswered for 10 s");
  }
  // Not pushing to the scale being commanded keeps the report from reaching the control's socket
  // alongside the answer to a command.
  if (st.outstanding || now < st.nextPush || commanding_ == static_cast<int>(i)) return;
  st.nextPush = now + st.Interval(options_.MeanPushMs);
  std::vector<std::uint32_t> ids;
  const auto sales = st.NewSales(1 + st.rng() % 10, ids);
  // If the Writes counter does not rise by exactly one, the push counts as not sent, and its ids
  // are never logged as sent.
  const std::size_t writes = device.Stats().Writes;
  device.PushSales(sales);
  st.failuresSeen = device.Stats().SendFailures;  // a failed push is no sale sent, nor lost
  if (device.Stats().Writes != writes + 1) {
    Note(i, now, "push of " + std::to_string(ids.size()) + " sales did not leave");
    return;
  }
  Note(i, now, "pushed " + std::to_string(ids.size()) + " sales");
  log.sent.insert(log.sent.end(), ids.begin(), ids.end());
  salesSent_ += ids.size();
  ++log.reports;
  st.outstanding = true;
  st.outstandingSince = now;
}

void ScaleDriver::Note(std::size_t i, std::int64_t now, std::string what) {
  std::deque<std::string>& recent = logs_[i].recent;
  if (recent.size() == kRecentKept) recent.pop_front();
  recent.push_back(std::to_string(now - started_) + " ms " + std::move(what));
}

// Finds device i by walking the farm on the calling thread, and reads State without locking.
std::string ScaleDriver::Describe(std::size_t i) {
  std::size_t inMemory = 0;
  std::string socket;
  farm_.ForEach([&](std::size_t k, sim::ScaleDevice& device) {
    if (k != i) return;
    inMemory = device.State().SaleMemory.size();
    socket = device.Connected() ? "connected" : "not connected";
  });
  const ScaleLog& log = logs_[i];
  const State& st = states_[i];
  std::ostringstream out;
  out << "scale side: " << socket << ", " << inMemory << " sales in memory (" << log.held.size()
      << " held by the log), report " << (st.outstanding ? "waiting for its answer" : "answered")
      << ", hand-over " << (st.trailerUnacked ? "not answered" : "answered") << ", "
      << (st.activated ? "taken in" : "not taken in") << ", " << log.sent.size() << " sales sent\n"
      << "  recent (ms since the driver started):";
  for (const std::string& line : log.recent) out << "\n    " << line;
  return out.str();
}

}  // namespace scalelink::soak
