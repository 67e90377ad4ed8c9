/*
 * Describes each command the scales understand and turns it into the CommandDescriptor rows of a
 * LinkState. Describe adds the number of bytes sent after the 5-byte header. BuildCommandTable
 * zeroes the table and writes each listed row, and BuiltInRow gives the same descriptor without a
 * LinkState.
 */
#include "link/command_table.h"

#include <array>
#include <stdexcept>
#include <string>

#include "link/frame_layout.h"

namespace scalelink::link {

namespace {

// One command: its request payload length, the code and total length of the answer it expects, and
// the scale's processing time.
struct Row {
  Command code;
  std::uint8_t payloadLength;
  std::uint8_t answerCode;
  std::uint8_t answerLength;
  float timeMs;
};

// Processing times are the scale's own; the serial line waits that long plus a margin.
constexpr std::array kRows{
    Row{WriteDescription, 96, kAcknowledgeCode, 5, 3000},
    Row{ReadDescription, 0, 9, 125, 500},
    Row{WriteFactorNumber, 2, kAcknowledgeCode, 5, 100},
    Row{ReadFactorNumber, 0, 12, 10, 40},
    Row{ManagerLockOn, 0, kAcknowledgeCode, 5, 50},
    Row{ManagerLockOff, 0, kAcknowledgeCode, 5, 50},
    Row{ReadScaleInfo, 0, 16, 20, 100},
    Row{WriteScaleInfo, 11, kAcknowledgeCode, 5, 200},
    Row{WriteClockDate, 5, kAcknowledgeCode, 5, 100},
    Row{ActivateScale, 1, kAcknowledgeCode, 5, 2000},
    Row{WriteDirectMemory, 21, kAcknowledgeCode, 5, 500},
    Row{ReadDirectMemory, 2, 23, 40, 70},
    Row{ReadDisplay, 0, 25, 30, 70},
    Row{WritePavilionNumber, 2, kAcknowledgeCode, 5, 50},
    Row{WriteAccessCode, 1, kAcknowledgeCode, 5, 20},
    Row{ReadClockDate, 0, 29, 15, 500},
    Row{EraseE2prom, 0, kAcknowledgeCode, 5, 41000},
    Row{DefaultEErom, 0, kAcknowledgeCode, 5, 560},
    Row{ReadManagerLock, 0, 34, 10, 50},
    Row{ReadWeight, 0, 36, 10, 40},
    Row{ReadVersion, 0, 38, 15, 60},
    Row{Reserved39, 0, 39, 130, 0},
    Row{Reserved41, 1, kAcknowledgeCode, 5, 10},
    Row{Reserved42, 1, kAcknowledgeCode, 5, 10},
};

// SentBytes counts the frame bytes after the header, payload and check bytes together; a payload
// of 0 gives a bare header, so 0 bytes follow it.
CommandDescriptor Describe(const Row& row) {
  return CommandDescriptor{row.code,
                           row.payloadLength,
                           static_cast<std::uint8_t>(FrameLength(row.payloadLength) - 5),
                           row.answerCode,
                           row.answerLength,
                           row.timeMs};
}

}  // namespace

// Codes 1 to 50 with no listed row, such as 19's neighbour 20, give an all-zero descriptor.
CommandDescriptor BuiltInRow(std::uint8_t row) {
  if (row < 1 || row > 50) throw std::out_of_range("no command row " + std::to_string(row));
  for (const Row& r : kRows) {
    if (r.code == row) return Describe(r);
  }
  return CommandDescriptor{};
}

void BuildCommandTable(LinkState& state) {
  // Zeroing first also resets rows that LayRequest rewrote for variable-length requests.
  state.CommandTable.Fill(CommandDescriptor{});
  for (const Row& row : kRows) state.CommandTable(row.code) = Describe(row);
}

}  // namespace scalelink::link
