/*
 * Turns JSON literals from a host into Variants and Variants back into JSON, using a UTF-8 checker
 * shared by every path. Text arguments for raw-byte parameters are recoded so that each character
 * U+0000 to U+00FF becomes one byte. Results that are not UTF-8 are read back as one character per
 * byte, so TextToBytes and BytesToText undo each other.
 */
#include "hall/call_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "interface/coerce.h"

namespace scalelink::hall {

namespace {

// The number of bytes of the UTF-8 sequence at s[i], or 0 when it is not well formed.
std::size_t Utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte sets the length: under 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
  // Continuation bytes and 11111xxx give 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // 0x7F >> n keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (the value needed more bytes than its minimum), anything past U+10FFFF
  // and UTF-16 surrogates. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and length 2.
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsUtf8(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Length(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Json NumberJson(double d) {
  if (!std::isfinite(d)) return nullptr;
  // Below 2^53 every whole double is exact in an int64, so 3.0 is written as 3 while 2.5 stays a
  // double. NaN and infinities become null.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    return static_cast<std::int64_t>(d);
  }
  return d;
}

}  // namespace

Variant LiteralValue(const Json& literal) {
  if (!(literal.is_number() || literal.is_boolean() || literal.is_string())) {
    // The error_handler_t::replace handler lets a literal whose text is not UTF-8 still be dumped
    // into the message rather than throwing during the dump.
    throw std::invalid_argument("not a number, text, true or false: " +
                                literal.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (literal.is_boolean()) return Variant::Boolean(literal.get<bool>());
  if (literal.is_string()) return Variant::Text(literal.get<std::string>());
  if (literal.is_number_float()) return Variant::Double(literal.get<double>());
  // Whole numbers take the narrowest kind that holds them, as a host's literals do.
  if (literal.is_number_unsigned() && literal.get<std::uint64_t>() > INT64_MAX) {
    return Variant::Double(literal.get<double>());
  }
  const std::int64_t v = literal.get<std::int64_t>();
  // For example, 300 becomes Integer, 70000 becomes Long, and 5000000000 becomes Double.
  if (v >= INT16_MIN && v <= INT16_MAX) return Variant::Integer(static_cast<std::int16_t>(v));
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant::Long(static_cast<std::int32_t>(v));
  return Variant::Double(static_cast<double>(v));
}

std::optional<std::string> TextToBytes(std::string_view utf8) {
  std::string bytes;
  char32_t cp = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = Utf8Length(utf8, i, cp);
    // Any character above U+00FF has no single byte, so the whole text is refused, not cut short.
    if (n == 0 || cp > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<char>(cp));
    i += n;
  }
  return bytes;
}

std::string BytesToText(std::string_view bytes) {
  std::string text;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      text.push_back(ch);
    } else {
      // A byte of 0x80 or above becomes two bytes, U+0080 to U+00FF. For example, 0xE9 gives 0xC0
      // | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

void TextArgumentsToBytes(const control::FuncDesc& function, std::vector<Variant>& args) {
  // Only positions that have both a declared parameter and an argument are looked at. Extra
  // arguments, and parameters without a rawBytes flag, are left as they are.
  for (std::size_t i = 0; i < function.params.size() && i < args.size(); ++i) {
    if (!function.params[i].rawBytes || args[i].kind() != VariantKind::Text) continue;
    auto bytes = TextToBytes(args[i].text());
    if (!bytes) {
      throw control::RuntimeError(
          control::kInvalidCall,
          "Invalid procedure call or argument: " + std::string(function.params[i].name) +
              " takes characters U+0000 to U+00FF, one per byte");
    }
    args[i] = Variant::Text(std::move(*bytes));
  }
}

Json ValueJson(const Variant& value) {
  switch (value.kind()) {
    case VariantKind::Empty:
      return nullptr;
    case VariantKind::Boolean:
      return value.boolean();
    case VariantKind::Text:
      // Text that is already UTF-8 is passed on unchanged. Other text is widened byte by byte, so
      // the JSON string stays valid.
      return IsUtf8(value.text()) ? value.text() : BytesToText(value.text());
    case VariantKind::Single: {
      // The float's own shortest decimal form, not its widened binary value.
      char buf[32];
      // The buffer end is one byte short so there is always room for the terminator that strtod
      // needs. Reparsing the shortest form turns 0.1f into 0.1 rather than 0.100000001490116.
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf - 1, value.single());
      *ptr = '\0';
      return NumberJson(ec == std::errc() ? std::strtod(buf, nullptr) : value.single());
    }
    default:
      return NumberJson(value.AsDouble());
  }
}

Json ResultJson(const Variant& result, control::AutoType type) {
  if (type == control::AutoType::None) return nullptr;
  // Typed results are bare values. Only variant-typed results carry their kind name next to the
  // value.
  if (type != control::AutoType::Variant) return ValueJson(result);
  Json object;
  object["type"] = std::string(KindName(result.kind()));
  object["value"] = ValueJson(result);
  return object;
}

}  // namespace scalelink::hall
