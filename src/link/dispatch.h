#pragma once
// What becomes of a message a scale sent over the LAN once it is in the PacketLog: the awaited
// answer is accepted, a sale packet is announced, anything else only stays in the log.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_state.h"

namespace scalelink::link {

// Where sale packets go once recognised. The sales side delivers them to the host.
class SaleAnnouncer {
 public:
  virtual ~SaleAnnouncer() = default;
  virtual void AnnounceSalePacket(std::size_t row) = 0;
};

// The most bytes kept of one LAN message: one never needs more than the receive buffer (the
// longest, an acknowledgement with a sale report behind it, is 135), and nothing reads past it.
constexpr std::size_t kMaxLanMessage = kBufferSize;

// Stores one LAN message as the message of PacketLog row 1, the row every arrival reuses, cut to
// kMaxLanMessage bytes; PacketCount becomes 1.
void StoreLanArrival(LinkState& state, std::string ip, std::string data);

enum class LanMessage {
  Short,        // fewer than 3 bytes: no code to read, logged only
  LoggedOnly,   // another scale, or not the code the exchange waits for
  Accepted,     // the awaited answer: AnswerOk set, AnswerIndex names its row
  WrongLength,  // the awaited code with the wrong length: the exchange keeps waiting
  Refused,      // the addressed scale refused the command: ScaleRefused set, no answer follows
  SalePacket,   // handed to the announcer
};

// One whole, verified frame of a connection, tagged with the arrival it became whole in.
struct LanFrame {
  std::string Bytes;
  std::uint64_t Arrival = 0;
};

// The next message of one connection, taken from the whole, verified frames its joiner handed
// out (oldest first); nothing when none is left. A message is one frame, except that the
// acknowledgement of the activation waiting for this scale keeps the frame that came right behind
// it in the same arrival, whatever that frame is: the two are one message, which TakeLanAnswer
// splits into two log rows (the second unconsumed, announced when it is a sale report).
std::optional<std::string> NextLanMessage(const LinkState& state, std::string_view ip,
                                          std::deque<LanFrame>& frames);

// Dispatches the message stored in log row `row`. ErrNumber belongs to the control instance
// running the exchange, so the caller sets it from the outcome (Accepted: 0, WrongLength: 4,
// Refused: 6).
// Throws std::out_of_range when the row does not exist.
LanMessage DispatchLanMessage(LinkState& state, std::size_t row, SaleAnnouncer& announcer);

// Takes the accepted answer from row AnswerIndex into ReceiveBuffer and marks it consumed. An
// activation answered with more than its acknowledgement is split: the acknowledgement stays in
// its row, the rest becomes a new row and is announced when it is a sale packet.
// Works from the copy kept at acceptance; the row is marked only while it still holds the answer.
void TakeLanAnswer(LinkState& state, SaleAnnouncer& announcer);
// The same for an exchange other than the one in flight (one of a pass's); the caller passes a
// copy that nothing run by the announcement can change.
void TakeLanAnswer(LinkState& state, const Exchange& exchange, SaleAnnouncer& announcer);

}  // namespace scalelink::link
