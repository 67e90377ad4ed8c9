#pragma once
// The commands the scales understand: one CommandTable row per command code.
#include <cstdint>

#include "link/link_state.h"

namespace scalelink::link {

// Row numbers of the CommandTable; the row number is the code sent in a request.
enum Command : std::uint8_t {
  WriteDescription = 7,
  ReadDescription = 8,
  WriteFactorNumber = 10,
  ReadFactorNumber = 11,
  ManagerLockOn = 13,
  ManagerLockOff = 14,
  ReadScaleInfo = 15,
  WriteScaleInfo = 17,
  WriteClockDate = 18,
  ActivateScale = 19,
  ReadSaleMemory = 19,  // the same request as the activation: the scale answers with its sales
  WriteDirectMemory = 21,
  ReadDirectMemory = 22,
  ReadDisplay = 24,
  WritePavilionNumber = 26,
  WriteAccessCode = 27,
  ReadClockDate = 28,
  EraseE2prom = 31,
  DefaultEErom = 32,
  ReadManagerLock = 33,
  ReadWeight = 35,
  ReadVersion = 37,
  // Rows the scales define but no method sends.
  Reserved39 = 39,
  Reserved41 = 41,
  Reserved42 = 42,
};

// Codes in position 3 of an answer that mean more than "answer to row r".
constexpr std::uint8_t kSalePacketCode = 20;    // a sale report the scale sends on its own
constexpr std::uint8_t kRefusalCode = 85;       // the scale refused the command
constexpr std::uint8_t kAcknowledgeCode = 170;  // plain acknowledgement of a command without data

// A row as start-up builds it, for those that answer by the table without a LinkState of their
// own (a simulated scale). Zeros for rows no command uses; std::out_of_range outside 1..50.
CommandDescriptor BuiltInRow(std::uint8_t row);

// Fills all 50 rows; rows no command uses hold zeros. A rebuild restores rows changed since.
void BuildCommandTable(LinkState& state);

}  // namespace scalelink::link
