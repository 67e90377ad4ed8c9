/*
 * Maps late-bound calls onto C++ members. Each entry of the binding table is matched once to the
 * type library function with the same name and kind, and the match is stored in a map keyed by
 * that function's descriptor. Invoke finds a function by dispatch identifier and checks the
 * argument count. It then converts each argument to its published type, calls the bound member and
 * copies by-reference values back. UnboundFunctions and BindingMismatches compare the two tables
 * in each direction.
 */
#include "control/dispatch.h"

#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "control/binding.h"
#include "control/scale_control.h"

namespace scalelink::control {

namespace {

using binding::Binding;

const std::vector<FuncDesc>& Functions() {
  return TypeLibrary().dispatch.functions;
}

const FuncDesc* FindExact(std::string_view name, InvokeKind kind) {
  for (const auto& f : Functions()) {
    if (f.name == name && f.kind == kind) return &f;
  }
  return nullptr;
}

// The binding of each library function that has one.
const std::map<const FuncDesc*, const Binding*>& BoundFunctions() {
  // The map is built on first use. A binding whose name and kind the library lacks is left out, so
  // it can never be invoked; only BindingMismatches reports it.
  static const auto map = [] {
    std::map<const FuncDesc*, const Binding*> m;
    for (const auto& b : binding::Bindings()) {
      // When two bindings share a name and kind, emplace keeps the first and ignores the second.
      if (const FuncDesc* f = FindExact(b.name, b.kind)) m.emplace(f, &b);
    }
    return m;
  }();
  return map;
}

const Binding* BindingOf(const FuncDesc& function) {
  const auto& map = BoundFunctions();
  auto it = map.find(&function);
  return it == map.end() ? nullptr : it->second;
}

std::string Describe(const Binding& b) {
  return std::string(b.name) + " (" + std::string(InvokeKindName(b.kind)) + ")";
}

// The member's own failures, as a late-binding host reports them.
Variant CallMember(const Binding& b, ZelvorScaleOCX3& control, std::vector<Variant>& args) {
  // The order of these handlers matters: out_of_range and system_error both derive from
  // std::exception, so they must come before the last handler or it would take them.
  try {
    return b.call(control, args);
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::out_of_range&) {
    throw RuntimeError(kSubscriptOutOfRange);
  } catch (const std::system_error& e) {
    throw RuntimeError(e.code().value(), e.code().message());
  } catch (const std::exception& e) {
    throw RuntimeError(kInvalidCall,
                       "Invalid procedure call or argument: " + std::string(e.what()));
  }
}

}  // namespace

const FuncDesc* FindEvent(std::string_view name) {
  for (const auto& f : TypeLibrary().events.functions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool IsBound(const FuncDesc& function) {
  return BindingOf(function) != nullptr;
}

std::vector<const FuncDesc*> UnboundFunctions() {
  std::vector<const FuncDesc*> unbound;
  for (const auto& f : Functions()) {
    if (!IsBound(f)) unbound.push_back(&f);
  }
  return unbound;
}

std::vector<std::string> BindingMismatches() {
  std::vector<std::string> problems;
  for (const auto& b : binding::Bindings()) {
    const FuncDesc* f = FindExact(b.name, b.kind);
    if (!f) {
      problems.push_back(Describe(b) + ": not in the type library");
      continue;
    }
    if (b.result != f->result) {
      problems.push_back(Describe(b) + ": result " + std::string(AutoTypeName(b.result)) +
                         ", published " + std::string(AutoTypeName(f->result)));
    }
    if (b.signature.size() != f->params.size()) {
      problems.push_back(Describe(b) + ": " + std::to_string(b.signature.size()) +
                         " parameters, published " + std::to_string(f->params.size()));
      // When the counts differ, the per-parameter loop is skipped, since it indexes b.signature by
      // the library's count and could run past its end.
      continue;
    }
    for (std::size_t i = 0; i < f->params.size(); ++i) {
      const ParamDesc& cpp = b.signature[i];
      const ParamDesc& pub = f->params[i];
      if (cpp.type != pub.type || cpp.byRef != pub.byRef) {
        problems.push_back(Describe(b) + ": parameter " + std::string(pub.name) + " is " +
                           std::string(AutoTypeName(cpp.type)) +
                           (cpp.byRef ? " by reference" : "") + ", published " +
                           std::string(AutoTypeName(pub.type)) +
                           (pub.byRef ? " by reference" : ""));
      }
    }
  }
  return problems;
}

Variant Invoke(ZelvorScaleOCX3& control, std::int32_t dispid, unsigned kinds,
               std::vector<Variant>& args) {
  const FuncDesc* f = FindFunction(dispid, kinds);
  if (!f) throw RuntimeError(kNoSuchMember);
  const Binding* b = BindingOf(*f);
  if (!b) throw RuntimeError(kNotImplemented);
  // No optional parameter is filled in: any shortfall is refused before anything is converted or
  // called.
  if (args.size() < f->params.size()) throw RuntimeError(kArgumentNotOptional);
  if (args.size() > f->params.size()) throw RuntimeError(kWrongArgumentCount);

  // The member works on converted copies. args is written only after the member returns, so a call
  // that throws leaves the caller's arguments as they were.
  std::vector<Variant> converted;
  converted.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    converted.push_back(ConvertTo(args[i], f->params[i].type));
  }
  Variant result = CallMember(*b, control, converted);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only by-reference parameters pass the member's value back; by-value arguments keep the
    // caller's original Variant, not its converted copy.
    if (f->params[i].byRef) args[i] = std::move(converted[i]);
  }
  return result;
}

}  // namespace scalelink::control
