#pragma once
// The link state: one set per thread, shared by every control created on that thread.
// Everything here is plain data; the functions that act on it take a LinkState& so that the
// frame logic can be tested and fuzzed without sockets, ports or timers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "values/slots.h"

namespace scalelink::link {

struct CommandDescriptor {
  std::uint8_t Code = 0;
  std::uint8_t PayloadLength = 0;
  std::uint8_t SentBytes = 0;
  std::uint8_t AnswerCode = 0;
  std::uint8_t AnswerLength = 0;
  float TimeMs = 0;
  bool operator==(const CommandDescriptor&) const = default;
};

// One stored message. Data holds raw bytes, one char per byte, never UTF-8.
struct PacketRecord {
  std::string IP;
  std::string Data;
  std::uint8_t Code = 0;
  bool Consumed = false;
  std::uint8_t Aux = 0;
};

// Rows numbered from 1. Created with 1000 rows; grows so that every stored message has its row.
class PacketLog {
 public:
  static constexpr std::size_t kInitialRows = 1000;
  PacketLog() { Reset(); }
  void Reset() { rows_.assign(kInitialRows, PacketRecord{}); }
  bool Has(std::size_t row) const { return row >= 1 && row <= rows_.size(); }
  std::size_t Rows() const { return rows_.size(); }
  // Throws std::out_of_range for a row that does not exist.
  PacketRecord& operator()(std::size_t row);
  const PacketRecord& operator()(std::size_t row) const;
  // Makes sure the row exists, growing the log (contents kept) when needed.
  PacketRecord& Grow(std::size_t row);

 private:
  std::vector<PacketRecord> rows_;
};

struct ScaleEntry {
  std::string IP;
  bool Activated = false;
  bool Active = false;
};

constexpr std::size_t kMaxScales = 1000;
constexpr std::size_t kBufferSize = 150;

// The exchange in flight: what the running exchange expects (loaded from its command's row) and
// what has come of it so far. A plain value, so that a command run inside another's wait keeps
// the outer exchange as one copy and puts it back with one assignment, and so that a pass over
// many scales can hold one per scale.
struct Exchange {
  std::string CurrentIP;  // the scale addressed (LAN)
  std::uint8_t CurrentCommand = 0;
  std::uint8_t ExpectedAnswerCode = 0;
  int ExpectedAnswerLength = 0;
  float CommandTimeout = 0;
  std::uint8_t FrameAddress = 0;
  float WaitLimit = 0;  // ms: the LAN's answer wait, the serial line's quiet-time basis

  // The frame receiver and its flags.
  int ReceivePosition = 0;
  bool AnswerOk = false;
  bool WaitingAnswer = false;
  bool FrameInProgress = false;
  bool ScaleRefused = false;
  std::uint8_t SaleRecordCount = 0;

  // The accepted LAN answer: its PacketLog row, and the message as it arrived (on the LAN every
  // arrival reuses row 1, so another scale's message can take the row before the exchange
  // collects its answer).
  std::size_t AnswerIndex = 0;
  PacketRecord AcceptedAnswer;
};

// Activations to many scales over the LAN while they collect their acknowledgements (the polling
// pass, the re-activations after sales). The activation went to every scale at once, each on its
// own socket, so each has an exchange of its own, decided (AnswerOk, or ScaleRefused) whenever
// its scale answers. An answer is held in AcceptedAnswer.Data and taken in the order of the rows,
// once every row before it is decided: what the host sees is what asking one after the other
// shows.
struct PassExchanges {
  std::vector<Exchange> Rows;          // CurrentIP names the scale asked
  std::vector<std::int16_t> Registry;  // the ScaleTable row of each
  std::vector<bool> Sent;              // the request went out on its connection
  std::unordered_map<std::string, std::size_t> ByIP;
  std::size_t Waiting = 0;  // sent and not yet answered
  int Depth = 0;            // ExchangeDepth of the pass's own wait
  std::size_t Next = 0;     // the first row whose answer has not been taken
  bool Over = false;        // the answer wait has ended: a row not answered by now never is
  bool Taking = false;      // answers are being taken (further up the stack)

  // The exchange still waiting for an acknowledgement from ip, or null.
  Exchange* Awaiting(const std::string& ip) {
    const auto at = ByIP.find(ip);
    if (Over || at == ByIP.end() || !Sent[at->second]) return nullptr;
    Exchange& row = Rows[at->second];
    return row.AnswerOk || row.ScaleRefused ? nullptr : &row;
  }
};

struct LinkState {
  // Frames and the command table.
  Slots<CommandDescriptor, 50> CommandTable;
  Slots<std::int16_t, kBufferSize> SendBuffer;
  Slots<std::uint8_t, kBufferSize> ReceiveBuffer;

  Exchange InFlight;

  // Everything a scale sent.
  PacketLog Log;
  std::size_t PacketCount = 0;

  // Scales on the LAN and the flags that keep exchanges apart. Row 0 of the table is unused.
  std::vector<ScaleEntry> ScaleTable = std::vector<ScaleEntry>(kMaxScales + 1);
  bool CommandBusy = false;
  bool SaleInProgress = false;
  std::string SaleIP;
  bool PollingActive = false;
  bool PassRunning = false;  // a polling pass is running: everything it waits in runs inside it
  // Activations sent to many scales at once and collecting acknowledgements (the polling pass,
  // the re-activations after sales), while their sender waits for them.
  PassExchanges* Pass = nullptr;
  bool ActivationEnabled = false;
  int ExchangeDepth = 0;  // exchanges (LAN or serial) waiting on this thread, nested ones included
  std::uint64_t ExchangesStarted = 0;  // exchanges begun on this thread, for diagnostics

  // Serial line.
  std::string SerialRxText;
  int ExpectedSaleLength = 0;
  bool TurnaroundArmed = false;
  bool SerialExchangeRunning = false;  // from opening the port to the end of the answer wait

  // The sale frame being decoded.
  Slots<std::uint8_t, kBufferSize> SaleReceiveBuffer;
};

// This thread's link state.
LinkState& Link();

}  // namespace scalelink::link
