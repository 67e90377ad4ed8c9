#pragma once
// The members of the published interface that send a command to a scale, by name: for a host that
// calls members by name with Variant arguments and runs the exchange itself, without the control
// (the hall on the engine). Each entry is the command's value form (command_values.h) with its
// arguments taken apart as the control's late binding takes them (interface/cpp_arg.h), so a
// member called here and on the control sends the same request and leaves the same slots.
//
// How a caller uses an entry: convert each argument to its published type (control::ConvertTo
// with Params[i]), Fill; a Refusal is ErrNumber 5 with nothing sent. Otherwise exchange
// Def.Row with the request; on an accepted answer, clear the slots (ClearAnswerSlots) and
// Decode; false is ErrNumber 7.
#include <functional>
#include <string_view>
#include <vector>

#include "commands/command_def.h"
#include "encoding/char_tables.h"
#include "interface/type_library.h"
#include "link/command_io.h"
#include "values/variant.h"

namespace scalelink::commands {

// Makes a member's request from its arguments: already converted to Params, in that order. The
// character tables are those of the addressed scale's model (their ModelCode); only the
// commands that carry text use them.
using FillFromValues =
    std::function<Filled(const std::vector<Variant>& args, encoding::EncodingState& tables)>;
// Reads an accepted answer into answer slots; false when its content is bad.
using DecodeToSlots = std::function<bool(const link::Answer& answer, AnswerSlots& answers,
                                         encoding::EncodingState& tables)>;

struct CatalogueEntry {
  std::string_view Name;  // as the type library spells it
  CommandDef Def;         // the row to exchange and the guard the control applies
  // The published types of the member's parameters in published order, IPStr left out: what
  // Fill takes.
  std::vector<control::AutoType> Params;
  // Always set. A command without payload gives an empty request. Throws std::invalid_argument
  // when args are not as many as Params, std::bad_variant_access when one is not of its
  // parameter's kind (not converted).
  FillFromValues Fill;
  // Always set. A command that reads nothing into the slots returns true and leaves them (the
  // sale-memory read's count is the answer's SaleRecordCount()).
  DecodeToSlots Decode;
};

// Every member that sends a command, in the type library's order.
const std::vector<CatalogueEntry>& Catalogue();

// The entry of a published name, matched without regard to case as automation matches names;
// null for a member that sends no command, or no member of that name.
const CatalogueEntry* FindCommand(std::string_view name);

}  // namespace scalelink::commands
