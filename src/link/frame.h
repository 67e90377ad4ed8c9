#pragma once
// Frames as they travel between PC and scale: the check value over every group of four bytes,
// the request assembled from a command row, and the shared send and receive buffers.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/command_io.h"
#include "link/link_state.h"

namespace scalelink::link {

// Remainder of b1·2^24 + b2·2^16 + b3·2^8 + b4 divided by x^7 + x^3 + 1 over GF(2), one bit at a
// time. The definition the table below is built from; kept visible so tests can hold them equal.
constexpr std::uint8_t FrameChecksumBitwise(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                            std::uint8_t b4) {
  constexpr std::uint32_t kPolynomial = 0x89;
  std::uint32_t r = (std::uint32_t{b1} << 24) | (std::uint32_t{b2} << 16) |
                    (std::uint32_t{b3} << 8) | std::uint32_t{b4};
  for (int bit = 31; bit >= 7; --bit) {
    if ((r >> bit) & 1u) r ^= kPolynomial << (bit - 7);
  }
  return static_cast<std::uint8_t>(r);
}

// The 7-bit check value (0..127) that closes every five-byte group.
std::uint8_t FrameChecksum(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4);

// Loads the per-exchange variables from a CommandTable row. Throws std::out_of_range outside 1..50.
void LoadRow(LinkState& state, std::uint8_t row);

// The request frame for a row as raw bytes: FrameAddress, 0, row, PayloadLength, their check
// value, then SendBuffer 1..SentBytes. Only the low eight bits of a slot are sent.
std::string AssembleRequest(const LinkState& state, std::uint8_t row);

// A request frame as AssembleRequest sends it once LayRequest has laid the request, built from a
// row's descriptor instead of the shared buffers: address 0, 0, the row's code, its PayloadLength
// (the payload's own length for a request that sets its row's length), their check value, then
// the payload's groups, padded with zeros to that length. Throws std::length_error for a payload
// longer than the row announces, or than SendBuffer holds (120 bytes).
std::string BuildRequest(const CommandDescriptor& row, const Request& request);

// Lays payload bytes into SendBuffer as five-byte groups (four bytes, then their check value),
// the last group padded with zeros. Returns the number of slots written.
// Throws std::length_error when the groups would not fit in the buffer (more than 120 bytes).
int FillPayload(LinkState& state, std::span<const std::uint8_t> payload);
int FillPayload(LinkState& state, std::initializer_list<std::uint8_t> payload);

// A complete frame as a scale sends it: address 0, `second` (the repeat byte of a sale packet),
// code, the payload length, their check value, then the payload in groups of four bytes, each
// followed by its check value, the last group padded with zeros.
// Throws std::length_error beyond 255 payload bytes (the length travels in one byte).
std::string BuildFrame(std::uint8_t code, std::span<const std::uint8_t> payload,
                       std::uint8_t second = 0);
std::string BuildFrame(std::uint8_t code, std::initializer_list<std::uint8_t> payload,
                       std::uint8_t second = 0);

// The payload bytes a frame carries, as many as its length byte announces (fewer when the frame
// ends early); check bytes left out. Empty for a frame shorter than its header.
std::vector<std::uint8_t> FramePayload(std::string_view frame);

// True when the frame is whole five-byte groups, each closed by the check value of its four bytes.
bool FrameChecksValid(std::string_view frame);

// Slots 1..100 only: 101..150 keep what an earlier long request put there.
void ClearSendBuffer(LinkState& state);
// Puts a command's request in SendBuffer for row `row`: slots 1..100 cleared, then the payload's
// groups. A request that sets its row's length writes the row's PayloadLength and SentBytes.
// Throws std::length_error as FillPayload does.
void LayRequest(LinkState& state, std::uint8_t row, const Request& request);
// Zeroes ReceiveBuffer and rewinds the receiver to the start of a frame.
void ClearReceiveBuffer(LinkState& state);
// Clears the receive flags and the per-exchange variables before an exchange.
void ResetReceiveState(LinkState& state);

}  // namespace scalelink::link
