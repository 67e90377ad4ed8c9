/*
 * Converts Variant values. KindName names each kind in lowercase. AsDouble turns each kind into a
 * number, throwing for text that is not one. AsText renders each kind as text and goes through
 * AsDouble for byte, integer and long.
 */
#include "values/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace scalelink {

std::string_view KindName(VariantKind kind) {
  switch (kind) {
    case VariantKind::Empty:
      return "empty";
    case VariantKind::Byte:
      return "byte";
    case VariantKind::Integer:
      return "integer";
    case VariantKind::Long:
      return "long";
    case VariantKind::Single:
      return "single";
    case VariantKind::Double:
      return "double";
    case VariantKind::Text:
      return "text";
    case VariantKind::Boolean:
      return "boolean";
  }
  // Reached only for a kind value outside the listed cases.
  return "empty";
}

double Variant::AsDouble() const {
  switch (kind()) {
    case VariantKind::Byte:
      return byte();
    case VariantKind::Integer:
      return integer();
    case VariantKind::Long:
      return long_();
    case VariantKind::Single:
      return single();
    case VariantKind::Double:
      return double_();
    case VariantKind::Boolean:
      // True counts as -1, not 1.
      return boolean() ? -1.0 : 0.0;
    case VariantKind::Text: {
      const std::string& s = text();
      // Text must be a finite number once spaces are trimmed from both ends: " 12.5 " gives 12.5,
      // while "12x", blank text or "inf" fall through to the throw.
      std::size_t first = s.find_first_not_of(' ');
      std::size_t last = s.find_last_not_of(' ');
      if (first == std::string::npos) break;
      double v = 0;
      auto [ptr, ec] = std::from_chars(s.data() + first, s.data() + last + 1, v);
      if (ec == std::errc() && ptr == s.data() + last + 1 && std::isfinite(v)) return v;
      break;
    }
    case VariantKind::Empty:
      return 0.0;
  }
  throw std::invalid_argument("type mismatch: value is not a number");
}

std::string Variant::AsText() const {
  char buf[64];
  switch (kind()) {
    case VariantKind::Empty:
      return "";
    case VariantKind::Text:
      return text();
    case VariantKind::Boolean:
      return boolean() ? "True" : "False";
    case VariantKind::Single:
      // Single keeps 7 significant digits and Double keeps 15, so 0.1f prints as "0.1".
      std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(single()));
      return buf;
    case VariantKind::Double:
      std::snprintf(buf, sizeof buf, "%.15g", double_());
      return buf;
    default:
      // Byte, integer and long print with no decimals, so integer 42 gives "42".
      std::snprintf(buf, sizeof buf, "%.0f", AsDouble());
      return buf;
  }
}

}  // namespace scalelink
