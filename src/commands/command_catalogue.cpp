/*
 * Builds, once, the table of command members a host can call by name. Each entry pairs a command's
 * row and guard with a fill adapted to take Variant arguments and a decode adapted to one common
 * signature. Typed reads a fill's own parameter list to derive both the published parameter types
 * and each argument's unpacking, so the two cannot drift apart. Catalogue builds the table on
 * first use and FindCommand scans it.
 */
#include "commands/command_catalogue.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/command_values.h"
#include "interface/cpp_arg.h"

namespace scalelink::commands {

namespace {

using control::binding::Bare;
using control::binding::CppArg;

// This guards the index expansion in Typed, which reads args[I] for every parameter. For example,
// a two-parameter fill given one argument throws here before any conversion.
void CheckCount(const std::vector<Variant>& args, std::size_t count) {
  if (args.size() != count) {
    throw std::invalid_argument("the member takes " + std::to_string(count) +
                                " arguments besides IPStr, not " + std::to_string(args.size()));
  }
}

// A fill with the published types of the arguments it takes.
struct TypedFill {
  std::vector<control::AutoType> Params;
  FillFromValues Fill;
};

// The fill's own parameter list says how each argument is taken apart and what its published
// type is, as a member's signature does for the control's binding.
template <class R, class... P>
TypedFill Typed(R (*fill)(P...)) {
  // Only the function pointer is captured; the tables argument is ignored because this fill
  // converts no text.
  FillFromValues from = [fill](const std::vector<Variant>& args,
                               encoding::EncodingState&) -> Filled {
    CheckCount(args, sizeof...(P));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Filled(fill(CppArg<Bare<P>>::From(args[I])...));
    }
    (std::index_sequence_for<P...>{});
  };
  return {{CppArg<Bare<P>>::kType...}, std::move(from)};
}

// The same for a fill that converts text, and so takes the character tables first.
template <class R, class... P>
TypedFill Typed(R (*fill)(encoding::EncodingState&, P...)) {
  // Taken by fills whose first parameter is the character tables. That parameter is not part of P,
  // so Params and CheckCount cover only the published arguments, and the tables handed to Fill are
  // passed straight through.
  FillFromValues from = [fill](const std::vector<Variant>& args,
                               encoding::EncodingState& tables) -> Filled {
    CheckCount(args, sizeof...(P));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Filled(fill(tables, CppArg<Bare<P>>::From(args[I])...));
    }
    (std::index_sequence_for<P...>{});
  };
  return {{CppArg<Bare<P>>::kType...}, std::move(from)};
}

// A command whose request is its header alone.
TypedFill NoPayload() {
  // Any argument at all makes CheckCount throw; the empty Request is the header-only request.
  FillFromValues from = [](const std::vector<Variant>& args, encoding::EncodingState&) -> Filled {
    CheckCount(args, 0);
    return link::Request{};
  };
  return {{}, std::move(from)};
}

DecodeToSlots Reads(bool (*decode)(const link::Answer&, AnswerSlots&)) {
  // Wraps a decode that needs no tables in the common three-argument signature, dropping the
  // tables.
  return [decode](const link::Answer& answer, AnswerSlots& answers, encoding::EncodingState&) {
    return decode(answer, answers);
  };
}

DecodeToSlots Reads(bool (*decode)(const link::Answer&, AnswerSlots&, encoding::EncodingState&)) {
  // Already of the common signature, so the function pointer converts to the std::function
  // directly.
  return decode;
}

DecodeToSlots ReadsNothing() {
  // Always succeeds and writes no slot, so the slots stay as the caller cleared them.
  return [](const link::Answer&, AnswerSlots&, encoding::EncodingState&) { return true; };
}

std::vector<CatalogueEntry> Build() {
  std::vector<CatalogueEntry> entries;
  const auto add = [&](std::string_view name, CommandDef def, TypedFill fill,
                       DecodeToSlots decode) {
    entries.push_back({name, def, std::move(fill.Params), std::move(fill.Fill), std::move(decode)});
  };
  add("ReadScaleInfo", kReadScaleInfo, NoPayload(), Reads(DecodeReadScaleInfo));
  add("WriteScaleInfo", kWriteScaleInfo, Typed(FillWriteScaleInfo), ReadsNothing());
  add("EraseE2prom", kEraseE2prom, NoPayload(), ReadsNothing());
  add("DefaultEErom", kDefaultEErom, NoPayload(), ReadsNothing());
  add("WriteDescription", kWriteDescription, Typed(FillWriteDescription), ReadsNothing());
  add("ReadDescription", kReadDescription, NoPayload(), Reads(DecodeReadDescription));
  add("ManagerLockOn", kManagerLockOn, NoPayload(), ReadsNothing());
  add("ManagerLockOff", kManagerLockOff, NoPayload(), ReadsNothing());
  add("WriteClockDate", kWriteClockDate, Typed(FillWriteClockDate), ReadsNothing());
  add("ReadClockDate", kReadClockDate, NoPayload(), Reads(DecodeReadClockDate));
  add("WriteAccessCode", kWriteAccessCode, Typed(FillWriteAccessCode), ReadsNothing());
  add("WriteFactorNumber", kWriteFactorNumber, Typed(FillWriteFactorNumber), ReadsNothing());
  add("ReadFactorNumber", kReadFactorNumber, NoPayload(), Reads(DecodeReadFactorNumber));
  add("ReadManagerLock", kReadManagerLock, NoPayload(), Reads(DecodeReadManagerLock));
  add("WritePavilionNumber", kWritePavilionNumber, Typed(FillWritePavilionNumber), ReadsNothing());
  add("ReadWeight", kReadWeight, NoPayload(), Reads(DecodeReadWeight));
  add("WriteDirectMemory", kWriteDirectMemory, Typed(FillWriteDirectMemory), ReadsNothing());
  add("ReadDirectMemory", kReadDirectMemory, Typed(FillReadDirectMemory),
      Reads(DecodeReadDirectMemory));
  // The sale-memory read and the activation share one fill.
  add("ReadSaleMemory", kReadSaleMemory, Typed(FillSaleRequest), ReadsNothing());
  add("ReadDisplay", kReadDisplay, NoPayload(), Reads(DecodeReadDisplay));
  add("ReadVersion", kReadVersion, NoPayload(), Reads(DecodeReadVersion));
  add("ActivateScale", kActivateScale, Typed(FillSaleRequest), ReadsNothing());
  return entries;
}

}  // namespace

const std::vector<CatalogueEntry>& Catalogue() {
  // Built on the first call only; a function-local static is initialised once even when threads
  // race. Later calls return the same vector, so the entry pointers FindCommand hands out stay
  // valid for the rest of the program.
  static const std::vector<CatalogueEntry> entries = Build();
  return entries;
}

const CatalogueEntry* FindCommand(std::string_view name) {
  for (const CatalogueEntry& entry : Catalogue()) {
    // A linear scan in catalogue order; the first entry whose name SameName matches is returned.
    if (control::SameName(entry.Name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace scalelink::commands
