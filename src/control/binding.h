#pragma once
// How a C++ member of the control becomes a late-bound function: the member's own signature says
// how to take each (already converted) Variant argument apart, how to hand back by-reference
// values and how to wrap the result. Adding a member to the binding table is one line.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "control/enums.h"
#include "control/type_library.h"
#include "values/variant.h"

namespace scalelink {
class ZelvorScaleOCX3;
}

namespace scalelink::control::binding {

// The published type of a C++ parameter or result type, and the moves between the two.
template <class T>
struct CppArg;  // a member with a type not listed here does not compile into the table

template <class T, AutoType A, T (Variant::*Get)() const, Variant (*Make)(T)>
struct PlainArg {
  static constexpr AutoType kType = A;
  static T From(const Variant& v) { return (v.*Get)(); }
  static Variant To(T x) { return Make(x); }
};
template <>
struct CppArg<std::uint8_t>
    : PlainArg<std::uint8_t, AutoType::Byte, &Variant::byte, &Variant::Byte> {};
template <>
struct CppArg<std::int16_t>
    : PlainArg<std::int16_t, AutoType::Integer, &Variant::integer, &Variant::Integer> {};
template <>
struct CppArg<std::int32_t>
    : PlainArg<std::int32_t, AutoType::Long, &Variant::long_, &Variant::Long> {};
template <>
struct CppArg<float> : PlainArg<float, AutoType::Single, &Variant::single, &Variant::Single> {};
template <>
struct CppArg<double> : PlainArg<double, AutoType::Double, &Variant::double_, &Variant::Double> {};
template <>
struct CppArg<bool> : PlainArg<bool, AutoType::Boolean, &Variant::boolean, &Variant::Boolean> {};

template <>
struct CppArg<std::string_view> {
  static constexpr AutoType kType = AutoType::Text;
  static std::string_view From(const Variant& v) { return v.text(); }
  static Variant To(std::string_view s) { return Variant::Text(std::string(s)); }
};
template <>
struct CppArg<std::string> {
  static constexpr AutoType kType = AutoType::Text;
  static std::string From(const Variant& v) { return v.text(); }
  static Variant To(std::string s) { return Variant::Text(std::move(s)); }
};
template <>
struct CppArg<Variant> {
  static constexpr AutoType kType = AutoType::Variant;
  static Variant From(const Variant& v) { return v; }
  static Variant To(Variant v) { return v; }
};

// Enumerations travel as 32-bit integers.
template <class E, AutoType A>
struct EnumArg {
  static constexpr AutoType kType = A;
  static E From(const Variant& v) { return static_cast<E>(v.long_()); }
  static Variant To(E x) { return Variant::Long(static_cast<std::int32_t>(x)); }
};
template <>
struct CppArg<TypeEnum> : EnumArg<TypeEnum, AutoType::TypeEnum> {};
template <>
struct CppArg<ComEnum> : EnumArg<ComEnum, AutoType::ComEnum> {};
template <>
struct CppArg<ModEnum> : EnumArg<ModEnum, AutoType::ModEnum> {};

template <class P>
using Bare = std::remove_cvref_t<P>;
// A parameter the member may write to: a non-const lvalue reference.
template <class P>
inline constexpr bool kByRef =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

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
