#pragma once
// The tagged value the control hands to hosts through Answer and SaleAnswer. The kind is part of
// the value: a 16-bit integer 0 and a double 0 are different answers.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace scalelink {

enum class VariantKind { Empty, Byte, Integer, Long, Single, Double, Text, Boolean };

std::string_view KindName(VariantKind kind);  // "empty", "byte", "integer", ...

class Variant {
 public:
  Variant() = default;
  static Variant Byte(std::uint8_t v) { return Variant(Storage{std::in_place_index<1>, v}); }
  static Variant Integer(std::int16_t v) { return Variant(Storage{std::in_place_index<2>, v}); }
  static Variant Long(std::int32_t v) { return Variant(Storage{std::in_place_index<3>, v}); }
  static Variant Single(float v) { return Variant(Storage{std::in_place_index<4>, v}); }
  static Variant Double(double v) { return Variant(Storage{std::in_place_index<5>, v}); }
  static Variant Text(std::string v) {
    return Variant(Storage{std::in_place_index<6>, std::move(v)});
  }
  static Variant Boolean(bool v) { return Variant(Storage{std::in_place_index<7>, v}); }

  VariantKind kind() const { return static_cast<VariantKind>(value_.index()); }
  bool IsEmpty() const { return kind() == VariantKind::Empty; }

  // The value as a number (Boolean: -1 or 0, as automation has it; text: its decimal value when it
  // reads as one). Throws std::invalid_argument for empty or non-numeric text.
  double AsDouble() const;
  // The value as text, as an automation host would format it.
  std::string AsText() const;

  // Exact alternatives; throw std::bad_variant_access on a different kind.
  std::uint8_t byte() const { return std::get<1>(value_); }
  std::int16_t integer() const { return std::get<2>(value_); }
  std::int32_t long_() const { return std::get<3>(value_); }
  float single() const { return std::get<4>(value_); }
  double double_() const { return std::get<5>(value_); }
  const std::string& text() const { return std::get<6>(value_); }
  bool boolean() const { return std::get<7>(value_); }

  bool operator==(const Variant&) const = default;

 private:
  using Storage = std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, float,
                               double, std::string, bool>;
  explicit Variant(Storage v) : value_(std::move(v)) {}
  Storage value_;
};

}  // namespace scalelink
