#pragma once
// The published type of each C++ parameter and result type, and the moves between a Variant
// already converted to that type (ConvertTo, coerce.h) and the C++ value. Every late-bound call
// takes its arguments apart here, whoever makes it: the control's binding or a command run by
// name without the control.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "interface/enums.h"
#include "interface/type_library.h"
#include "values/variant.h"

namespace scalelink::control::binding {

template <class T>
struct CppArg;  // a member with a type not listed here does not compile into a table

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

}  // namespace scalelink::control::binding
