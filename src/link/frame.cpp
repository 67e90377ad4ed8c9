/*
 * Builds and checks frames: a 5-byte header (address, second byte, code, payload length, check
 * byte) followed by groups of four payload bytes, each closed by a check byte. The check byte
 * comes from a table built at compile time and verified there against the bitwise form. The
 * shared-buffer path runs LoadRow to set what the exchange expects, then LayRequest to fill
 * SendBuffer and, for variable-length rows, the row's lengths, and AssembleRequest reads both
 * back, so LayRequest must come first. BuildRequest, BuildFrame, FramePayload and FrameChecksValid
 * work on values alone.
 */
#include "link/frame.h"

#include <stdexcept>

#include "link/frame_layout.h"

namespace scalelink::link {

namespace {

// Remainders of u·x^7 for every byte u. Feeding a byte b into a running remainder r then is
// T[(r << 1) | (b >> 7)] ^ (b & 0x7F), since (r·x^8 + b) = ((r << 1) | b7)·x^7 + (b & 0x7F).
constexpr std::array<std::uint8_t, 256> BuildChecksumTable() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned u = 0; u < 256; ++u) {
    // u·x^7 spans bits 14..7, i.e. bytes b3 = u >> 1 and b4 = (u & 1) << 7.
    table[u] = FrameChecksumBitwise(0, 0, static_cast<std::uint8_t>(u >> 1),
                                    static_cast<std::uint8_t>((u & 1u) << 7));
  }
  return table;
}

constexpr auto kChecksumTable = BuildChecksumTable();

// The mask keeps the table index within 0 to 255.
constexpr std::uint8_t Feed(std::uint8_t remainder, std::uint8_t byte) {
  return kChecksumTable[((remainder << 1) | (byte >> 7)) & 0xFF] ^ (byte & 0x7F);
}

constexpr std::uint8_t TableChecksum(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                     std::uint8_t b4) {
  return Feed(Feed(Feed(Feed(0, b1), b2), b3), b4);
}

// The build fails if the table and the bitwise form disagree on these inputs.
static_assert(TableChecksum(0, 0, 19, 1) == FrameChecksumBitwise(0, 0, 19, 1));
static_assert(TableChecksum(170, 255, 3, 128) == FrameChecksumBitwise(170, 255, 3, 128));

// The largest payload whose groups still fit in the 150-slot SendBuffer.
constexpr int kMaxPayload = static_cast<int>(kBufferSize) / 5 * 4;

}  // namespace

std::uint8_t FrameChecksum(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
  return TableChecksum(b1, b2, b3, b4);
}

// Dispatch compares arriving answers with these expectations, so this must run before the
// exchange.
void LoadRow(LinkState& state, std::uint8_t row) {
  const CommandDescriptor& d = state.CommandTable(row);
  state.InFlight.CurrentCommand = row;
  state.InFlight.ExpectedAnswerCode = d.AnswerCode;
  state.InFlight.ExpectedAnswerLength = d.AnswerLength;
  state.InFlight.CommandTimeout = d.TimeMs;
  state.InFlight.FrameAddress = 0;
}

// Sends SentBytes slots from SendBuffer, keeping each slot's low byte; a row with payload length
// 0, such as ReadScaleInfo, yields only the 5 header bytes.
std::string AssembleRequest(const LinkState& state, std::uint8_t row) {
  const CommandDescriptor& d = state.CommandTable(row);
  std::string frame;
  frame.reserve(5u + d.SentBytes);
  frame.push_back(static_cast<char>(state.InFlight.FrameAddress));
  frame.push_back(0);
  frame.push_back(static_cast<char>(row));
  frame.push_back(static_cast<char>(d.PayloadLength));
  frame.push_back(
      static_cast<char>(FrameChecksum(state.InFlight.FrameAddress, 0, row, d.PayloadLength)));
  for (std::size_t slot = 1; slot <= d.SentBytes; ++slot) {
    frame.push_back(static_cast<char>(state.SendBuffer(slot) & 0xFF));
  }
  return frame;
}

// A fixed-length row pads a short payload with zeros: WriteFactorNumber (2 bytes) given 1 byte
// sends it plus a zero, and given 3 bytes throws. With SetsRowLength the payload's own size is
// used, up to 120 (150 / 5 · 4).
std::string BuildRequest(const CommandDescriptor& row, const Request& request) {
  std::size_t length = row.PayloadLength;
  if (request.SetsRowLength) {
    length = request.Payload.size();
    if (length > static_cast<std::size_t>(kMaxPayload)) {
      throw std::length_error("a payload of " + std::to_string(length) +
                              " bytes does not fit in the send buffer");
    }
  } else if (request.Payload.size() > length) {
    throw std::length_error("row " + std::to_string(row.Code) + " sends " + std::to_string(length) +
                            " payload bytes, not " + std::to_string(request.Payload.size()));
  }
  std::vector<std::uint8_t> payload = request.Payload;
  payload.resize(length, 0);
  return BuildFrame(row.Code, payload);
}

int FillPayload(LinkState& state, std::span<const std::uint8_t> payload) {
  const int n = static_cast<int>(payload.size());
  if (payload.size() > static_cast<std::size_t>(kMaxPayload)) {
    throw std::length_error("a payload of " + std::to_string(payload.size()) +
                            " bytes does not fit in the send buffer");
  }
  const int slots = FrameLength(n) - 5;
  // Positions past n are written as zeros, so a short last group is padded: a 5-byte payload puts
  // byte 5 in slot 6, followed by three zeros.
  for (int group = 0; group * 5 < slots; ++group) {
    std::array<std::uint8_t, 4> bytes{};
    for (int k = 0; k < 4; ++k) {
      const int j = group * 4 + k + 1;
      if (j <= n) bytes[k] = payload[j - 1];
      state.SendBuffer(PayloadPosition(j) - 5) = bytes[k];
    }
    state.SendBuffer(group * 5 + 5) = FrameChecksum(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  return slots;
}

int FillPayload(LinkState& state, std::initializer_list<std::uint8_t> payload) {
  return FillPayload(state, std::span<const std::uint8_t>(payload.begin(), payload.size()));
}

// More than 255 bytes cannot be stated in the one length byte. The frame starts zeroed, so the
// padding in the last group is zero. Each fifth byte from index 9 onward is the check byte of the
// four bytes before it.
std::string BuildFrame(std::uint8_t code, std::span<const std::uint8_t> payload,
                       std::uint8_t second) {
  if (payload.size() > 255) {
    throw std::length_error("a frame carries at most 255 payload bytes, not " +
                            std::to_string(payload.size()));
  }
  const int n = static_cast<int>(payload.size());
  std::string frame(static_cast<std::size_t>(FrameLength(n)), '\0');
  const auto length = static_cast<std::uint8_t>(n);
  frame[1] = static_cast<char>(second);
  frame[2] = static_cast<char>(code);
  frame[3] = static_cast<char>(length);
  frame[4] = static_cast<char>(FrameChecksum(0, second, code, length));
  for (int j = 1; j <= n; ++j) frame[PayloadPosition(j) - 1] = static_cast<char>(payload[j - 1]);
  for (std::size_t check = 9; check < frame.size(); check += 5) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(frame[i]); };
    frame[check] = static_cast<char>(
        FrameChecksum(at(check - 4), at(check - 3), at(check - 2), at(check - 1)));
  }
  return frame;
}

std::string BuildFrame(std::uint8_t code, std::initializer_list<std::uint8_t> payload,
                       std::uint8_t second) {
  return BuildFrame(code, std::span<const std::uint8_t>(payload.begin(), payload.size()), second);
}

// The length comes from header byte 3; reading stops at the end of the frame, so a cut frame
// yields fewer bytes. Check bytes are not verified here.
std::vector<std::uint8_t> FramePayload(std::string_view frame) {
  std::vector<std::uint8_t> payload;
  if (frame.size() < 5) return payload;
  const int n = static_cast<std::uint8_t>(frame[3]);
  payload.reserve(static_cast<std::size_t>(n));
  for (int j = 1; j <= n && static_cast<std::size_t>(PayloadPosition(j)) <= frame.size(); ++j) {
    payload.push_back(static_cast<std::uint8_t>(frame[PayloadPosition(j) - 1]));
  }
  return payload;
}

// The header is checked like any group; a length that is not a multiple of 5 fails.
bool FrameChecksValid(std::string_view frame) {
  if (frame.empty() || frame.size() % 5 != 0) return false;
  for (std::size_t g = 0; g < frame.size(); g += 5) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(frame[g + i]); };
    if (FrameChecksum(at(0), at(1), at(2), at(3)) != at(4)) return false;
  }
  return true;
}

void ClearSendBuffer(LinkState& state) {
  state.SendBuffer.Fill(1, 100, 0);
}

// For a variable-length row, the table row takes this payload's length until BuildCommandTable
// runs again.
void LayRequest(LinkState& state, std::uint8_t row, const Request& request) {
  ClearSendBuffer(state);
  const int slots = FillPayload(state, request.Payload);
  if (request.SetsRowLength) {
    CommandDescriptor& d = state.CommandTable(row);
    d.PayloadLength = static_cast<std::uint8_t>(request.Payload.size());
    d.SentBytes = static_cast<std::uint8_t>(slots);
  }
}

void ClearReceiveBuffer(LinkState& state) {
  state.ReceiveBuffer.Fill(0);
  state.InFlight.ReceivePosition = 0;
}

void ResetReceiveState(LinkState& state) {
  state.InFlight.FrameInProgress = false;
  state.InFlight.WaitingAnswer = false;
  state.InFlight.ScaleRefused = false;
  state.InFlight.ExpectedAnswerCode = 0;
  state.InFlight.ExpectedAnswerLength = 0;
  state.InFlight.CurrentCommand = 0;
  state.InFlight.CommandTimeout = 0;
}

}  // namespace scalelink::link
