#pragma once
// What a command is apart from whoever runs its exchange: the row it sends, how it guards itself,
// what its fill makes of its arguments and the answer slots its decode writes. The control runs
// commands from these values; a host of the engine runs the same ones without the control.
#include <cstdint>
#include <variant>

#include "link/command_io.h"
#include "values/slots.h"
#include "values/variant.h"

namespace scalelink {

// The answer slots a decode writes, numbered from 1 as a host reads them with Answer.
using AnswerSlots = Slots<Variant, 150>;

namespace commands {

// How a command guards itself before its exchange.
enum class Guard {
  Full,         // refuse with 8 while a polling pass is pending, 9 while this scale's sale runs
  PollingOnly,  // refuse with 8 only
  AnySale,      // refuse with 8 while a polling pass is pending, 9 while any sale runs
  None,         // no refusal (activation)
  // As Full, after waiting for a pass that is due and can still run (EEPROM maintenance), so
  // that a host need not retry. One that cannot run before the call returns (a busy command or
  // the pass itself lies beneath it, or no timer will tick) is refused, not waited for for ever.
  AfterDuePass,
};

// A command's verdict on its arguments when one is out of range (ErrNumber 5, nothing sent).
// Some commands clear SendBuffer (slots 1..100) before they check an argument, so their
// refusal leaves it cleared; the others leave it as the previous command left it.
enum class Refusal { BufferKept, BufferCleared };

// What a command's fill makes of its arguments: the request to send, or a refusal.
using Filled = std::variant<link::Request, Refusal>;

// The row a command exchanges and how it guards itself.
struct CommandDef {
  std::uint8_t Row = 0;
  commands::Guard Guard = Guard::Full;
};

// Every slot the 16-bit integer 0, as every exchange starts: what a decode does not write reads
// back as that 0.
inline void ClearAnswerSlots(AnswerSlots& answers) {
  // This runs before every exchange, and nearly every slot still holds the 0 of the last clear:
  // looking costs a fraction of assigning all 150 again.
  for (Variant& slot : answers) {
    if (slot.kind() != VariantKind::Integer || slot.integer() != 0) slot = Variant::Integer(0);
  }
}

}  // namespace commands
}  // namespace scalelink
