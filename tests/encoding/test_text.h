/*
 * Encodes one code point, or a UTF-32 string one point at a time, as UTF-8 bytes.
 */
#pragma once
// UTF-8 of a code point, written independently of the code under test.
#include <string>

namespace scalelink::encoding::test {

// The byte count follows the value: 0x0646 is under 0x800, so it becomes 0xC0 | 0x19 and 0x80 |
// 0x06, the bytes D9 86.
inline std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Concatenates the encoding of each code point in order.
inline std::string Utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out += Utf8(c);
  return out;
}

}  // namespace scalelink::encoding::test
