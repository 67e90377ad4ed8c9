#pragma once
// What becomes of a message a scale sent over the LAN once it is in the PacketLog: the awaited
// answer is accepted, a sale packet is announced, anything else only stays in the log.
#include <cstddef>
#include <string>
#include <vector>

#include "link/link_state.h"

namespace scalelink::link {

// Where sale packets go once recognised. The sales side delivers them to the host.
class SaleAnnouncer {
 public:
  virtual ~SaleAnnouncer() = default;
  virtual void AnnounceSalePacket(std::size_t row) = 0;
};

enum class LanMessage {
  Short,        // fewer than 3 bytes: no code to read, logged only
  LoggedOnly,   // another scale, or not the code the exchange waits for
  Accepted,     // the awaited answer: AnswerOk set, AnswerIndex names its row
  WrongLength,  // the awaited code with the wrong length: the exchange keeps waiting
  SalePacket,   // handed to the announcer
};

// The messages in one LAN arrival. An arrival is one message, except that a sale report TCP
// delivered in the same read behind a complete frame is cut off as a message of its own (and so
// on for further reports): otherwise that report would be lost inside the first message. The
// awaited answer of an activation keeps the report behind it: TakeLanAnswer splits that one.
std::vector<std::string> SplitArrival(const LinkState& state, const std::string& ip,
                                      std::string data);

// Dispatches the message stored in log row `row`. ErrNumber belongs to the control instance
// running the exchange, so the caller sets it from the outcome (Accepted: 0, WrongLength: 4).
// Throws std::out_of_range when the row does not exist.
LanMessage DispatchLanMessage(LinkState& state, std::size_t row, SaleAnnouncer& announcer);

// Takes the accepted answer from row AnswerIndex into ReceiveBuffer and marks it consumed. An
// activation answered with more than its acknowledgement is split: the acknowledgement stays in
// its row, the rest becomes a new row and is announced when it is a sale packet.
// Works from the copy kept at acceptance; the row is marked only while it still holds the answer.
void TakeLanAnswer(LinkState& state, SaleAnnouncer& announcer);

}  // namespace scalelink::link
