/*
 * Converts a Variant to the type a member publishes, throwing RuntimeError with a host's error
 * number when it cannot. ConvertTo picks a path by target type: Text values become numbers through
 * TextToNumber, which accepts only plain decimal text, and whole-number targets then pass through
 * ToWhole for rounding and a range check. Booleans accept "true" and "false" text before falling
 * back to "non-zero". The number-only RuntimeError constructor takes its message from
 * StandardText.
 */
#include "interface/coerce.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace scalelink::control {

namespace {

// Numbers not listed here, such as a socket's system code, get the generic application text.
std::string StandardText(RuntimeErrorNumber number) {
  switch (number) {
    case kInvalidCall:
      return "Invalid procedure call or argument";
    case kOverflow:
      return "Overflow";
    case kSubscriptOutOfRange:
      return "Subscript out of range";
    case kTypeMismatch:
      return "Type mismatch";
    case kNoSuchMember:
      return "Object doesn't support this property or method";
    case kNotImplemented:
      return "Object doesn't support this action";
    case kArgumentNotOptional:
      return "Argument not optional";
    case kWrongArgumentCount:
      return "Wrong number of arguments or invalid property assignment";
  }
  return "Application-defined or object-defined error";
}

// Only spaces and tabs count as blanks; an all-blank string gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Decimal text as a host reads it: blanks around it and a leading sign allowed, nothing else.
double TextToNumber(std::string_view text) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // from_chars takes no '+', so one is stripped first; a second, as in "++5", is rejected here.
  if (s.empty() || s.front() == '+') throw RuntimeError(kTypeMismatch);
  // Only digits, a point, a sign and an exponent: no "inf", "nan" or hexadecimal.
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != 'e' &&
        c != 'E' && c != '+') {
      throw RuntimeError(kTypeMismatch);
    }
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A partial parse, such as "1.2.3" stopping at the second point, is a mismatch rather than a
  // prefix.
  if (ptr != s.data() + s.size()) throw RuntimeError(kTypeMismatch);
  // For example, "1e400" parses fully but does not fit a double, so it reports Overflow.
  if (ec == std::errc::result_out_of_range) throw RuntimeError(kOverflow);
  if (ec != std::errc()) throw RuntimeError(kTypeMismatch);
  return v;
}

double ToNumber(const Variant& value) {
  if (value.kind() == VariantKind::Text) return TextToNumber(value.text());
  return value.AsDouble();  // Empty is 0, Boolean -1 or 0
}

// Rounds half to even, as hosts do, and checks the target's range.
double ToWhole(double v, double low, double high) {
  const double r = std::nearbyint(v);
  // Written negated so that a NaN fails the check too. For example, a Byte from 255.5 rounds to
  // 256 and overflows, while 254.5 rounds to 254.
  if (!(r >= low && r <= high)) throw RuntimeError(kOverflow);
  return r;
}

bool ToBoolean(const Variant& value) {
  if (value.kind() == VariantKind::Boolean) return value.boolean();
  if (value.kind() == VariantKind::Text) {
    std::string_view s = Trim(value.text());
    if (SameName(s, "true")) return true;
    if (SameName(s, "false")) return false;
  }
  // Other text, such as "yes", reaches TextToNumber and throws Type mismatch.
  return ToNumber(value) != 0;
}

}  // namespace

RuntimeError::RuntimeError(RuntimeErrorNumber number)
    : std::runtime_error(StandardText(number)), number_(number) {}

Variant ConvertTo(const Variant& value, AutoType type) {
  switch (type) {
    case AutoType::Variant:
      return value;
    case AutoType::Text:
      return Variant::Text(value.AsText());
    case AutoType::Boolean:
      return Variant::Boolean(ToBoolean(value));
    case AutoType::Byte:
      return Variant::Byte(static_cast<std::uint8_t>(ToWhole(ToNumber(value), 0, 255)));
    case AutoType::Integer:
      return Variant::Integer(static_cast<std::int16_t>(ToWhole(ToNumber(value), -32768, 32767)));
    case AutoType::Long:
    case AutoType::TypeEnum:
    case AutoType::ComEnum:
    case AutoType::ModEnum:
      return Variant::Long(
          static_cast<std::int32_t>(ToWhole(ToNumber(value), -2147483648.0, 2147483647.0)));
    case AutoType::Single: {
      const double v = ToNumber(value);
      // Magnitudes within float range are only narrowed, losing precision but not throwing.
      if (std::fabs(v) > std::numeric_limits<float>::max()) throw RuntimeError(kOverflow);
      return Variant::Single(static_cast<float>(v));
    }
    case AutoType::Double:
      return Variant::Double(ToNumber(value));
    case AutoType::None:
      break;
  }
  // Reached for AutoType::None and for any value outside the enumeration.
  throw RuntimeError(kTypeMismatch);
}

}  // namespace scalelink::control
