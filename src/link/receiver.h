#pragma once
// What becomes of text a scale sends on the serial line: the byte-at-a-time frame receiver that
// verifies every check byte, the logging of whole messages, and the copy into ReceiveBuffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_state.h"

namespace scalelink::link {

// Feeds one answer byte to the frame receiver. c is the byte value (0 for an empty character);
// only its low eight bits count. Bytes beyond the 150th are not stored and fail the answer.
void ReceiveByte(LinkState& state, int c);

// Handles a completed piece of serial text: the awaited answer goes through the frame receiver,
// anything else (and a sale packet sent behind an activation acknowledgement) is logged. An
// activation acknowledgement whose length byte announces sales is one frame of that length,
// checked whole and logged too, so that its sales can be polled.
void BufferProcessing(LinkState& state, std::string_view InputStr);

// The most characters SerialRxText holds: twice the receive buffer, more than any answer (an
// acknowledgement with a sale report behind it is 135). A scale that streams without end is cut
// off here: while an exchange waits its wait ends (SerialTextFull), else the text is dropped.
constexpr std::size_t kMaxSerialText = 2 * kBufferSize;

// Takes characters the serial line delivered into SerialRxText. While an exchange waits, they
// shorten the silence the wait allows (except an activation's); otherwise a sale report the scale
// sends on its own is handed to BufferProcessing once it is whole.
void CollectSerialText(LinkState& state, std::string_view chars);
// True once SerialRxText has reached kMaxSerialText: no answer is that long.
bool SerialTextFull(const LinkState& state);

// Copies msg into ReceiveBuffer from position 1; bytes beyond the 150th are dropped. Returns 0.
std::int16_t Convert(LinkState& state, std::string_view msg);

// The PacketLog row an automation index names: rounded half to even, as automation converts a
// double to a whole number. 0 when no row has that index (NaN, infinite, negative, too large).
std::size_t LogRowOf(const PacketLog& log, double Index);

// Marks PacketLog row Index (rounded half to even) consumed. Throws std::out_of_range when the
// index names no row of the log.
void ChangeToReadState(LinkState& state, double Index);

// Sets a logged message's Code (its third byte) and Aux (its second byte, kept for sale packets
// only). A message too short to carry a code gets 0 for both, so no earlier message's code lingers
// in a reused row.
void ReadPacketCodes(PacketRecord& record);

// Stores a message unconsumed as row PacketCount + 1, growing the log, and returns that row.
std::size_t AppendPacket(LinkState& state, std::string ip, std::string data);

}  // namespace scalelink::link
