#pragma once
// How a C++ member of the control becomes a late-bound function: the member's own signature says
// how to take each (already converted) Variant argument apart, how to hand back by-reference
// values and how to wrap the result. Adding a member to the binding table is one line.
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "interface/cpp_arg.h"
#include "interface/type_library.h"
#include "values/variant.h"

namespace scalelink {
class ZelvorScaleOCX3;
}

namespace scalelink::control::binding {

struct Binding {
  std::string_view name;
  InvokeKind kind;
  std::vector<ParamDesc> signature;  // the C++ member's parameter types (no names)
  AutoType result;
  // Arguments already converted to the published types; by-reference ones are written back.
  std::function<Variant(ZelvorScaleOCX3&, std::vector<Variant>&)> call;
};

template <class R, class... P, class Fn, std::size_t... I>
Variant CallWith(ZelvorScaleOCX3& control, Fn fn, [[maybe_unused]] std::vector<Variant>& args,
                 std::index_sequence<I...>) {
  [[maybe_unused]] std::tuple<Bare<P>...> values{CppArg<Bare<P>>::From(args[I])...};
  Variant result;
  if constexpr (std::is_void_v<R>) {
    (control.*fn)(std::get<I>(values)...);
  } else {
    result = CppArg<Bare<R>>::To((control.*fn)(std::get<I>(values)...));
  }
  ((kByRef<P> ? void(args[I] = CppArg<Bare<P>>::To(std::get<I>(values))) : void()), ...);
  return result;
}

template <class R, class... P, class Fn>
Binding Make(std::string_view name, InvokeKind kind, Fn fn) {
  AutoType result = AutoType::None;
  if constexpr (!std::is_void_v<R>) result = CppArg<Bare<R>>::kType;
  return Binding{name,
                 kind,
                 {ParamDesc{"", CppArg<Bare<P>>::kType, kByRef<P>}...},
                 result,
                 [fn](ZelvorScaleOCX3& control, std::vector<Variant>& args) {
                   return CallWith<R, P...>(control, fn, args, std::index_sequence_for<P...>{});
                 }};
}

// A method; an overloaded name would need its signature spelt out.
template <class R, class... P>
Binding Call(std::string_view name, R (ZelvorScaleOCX3::*fn)(P...)) {
  return Make<R, P...>(name, kMethod, fn);
}
template <class R, class... P>
Binding Call(std::string_view name, R (ZelvorScaleOCX3::*fn)(P...) const) {
  return Make<R, P...>(name, kMethod, fn);
}
// A property's read and write forms; the shape of each picks it out of the overloaded name.
template <class V>
Binding Get(std::string_view name, V (ZelvorScaleOCX3::*fn)() const) {
  return Make<V>(name, kPropertyGet, fn);
}
template <class V>
Binding Put(std::string_view name, void (ZelvorScaleOCX3::*fn)(V)) {
  return Make<void, V>(name, kPropertyPut, fn);
}

// The table (bindings.cpp).
const std::vector<Binding>& Bindings();

}  // namespace scalelink::control::binding
