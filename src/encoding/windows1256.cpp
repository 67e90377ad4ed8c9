/*
 * Converts between UTF-8 and single Windows-1256 bytes. Encoding decodes one code point at a time,
 * folds Persian and Arabic-Indic forms onto code-page characters, then finds each by linear search
 * of the upper-half table. Decoding indexes that table and writes UTF-8. Malformed input yields
 * kUnmappable once per bad byte, so the output keeps one byte per counted character.
 */
#include "encoding/windows1256.h"

#include <array>

namespace scalelink::encoding {

namespace {

// Upper half of the Windows-1256 code page; codes 0x00 to 0x7F are ASCII.
constexpr std::array<char16_t, 128> kUpperHalf = {
    // 0x80
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,  //
    // 0x90
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,  //
    // 0xA0
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  //
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  //
    // 0xB0
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  //
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,  //
    // 0xC0
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,  //
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,  //
    // 0xD0
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,  //
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,  //
    // 0xE0
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,  //
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,  //
    // 0xF0
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,  //
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,  //
};

// Lies above U+10FFFF, so no decoded code point can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

std::uint8_t UnicodeToWindows1256(char32_t c) {
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    // Position i in the upper half is the byte 0x80 + i.
    if (kUpperHalf[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  }
  return kUnmappable;
}

// Decodes one well-formed UTF-8 sequence at text[pos] and advances pos past it. On anything
// else (stray continuation byte, truncated, overlong, surrogate, beyond U+10FFFF) returns
// kInvalid and advances by one byte only, so each bad byte counts as one character.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  // Reads bytes as 0 to 255, whatever the signedness of char.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 exceed
  // U+10FFFF, so they fall to the invalid branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kInvalid;
  }
  // Counts the bytes left including the lead. A two-byte lead as the last byte leaves 1, which is
  // not more than extra, so it is rejected.
  if (text.size() - pos <= static_cast<std::size_t>(extra)) {
    ++pos;
    return kInvalid;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = byte(pos + k);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    // Each continuation adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    c = (c << 6) | (next & 0x3F);
  }
  // E0 80 80 decodes to 0, below the three-byte minimum 0x800, so overlong forms fail here.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += extra + 1;
  return c;
}

// 0xE9 is below 0x800 and writes the two bytes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Every Windows-1256 character lies in the Basic Multilingual Plane.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

char32_t Windows1256ToUnicode(std::uint8_t code) {
  return code < 0x80 ? code : kUpperHalf[code - 0x80];
}

char32_t FoldForWindows1256(char32_t c) {
  if (c == 0x06CC) return 0x064A;                              // Farsi yeh -> Arabic yeh
  if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);  // Persian digits
  if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);  // Arabic-Indic digits
  return c;
}

std::vector<std::uint8_t> Utf8ToWindows1256(std::string_view text) {
  std::vector<std::uint8_t> codes;
  // Each character takes at least one input byte, so the output never outgrows this.
  codes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextCodePoint(text, pos);
    codes.push_back(c == kInvalid ? kUnmappable : UnicodeToWindows1256(FoldForWindows1256(c)));
  }
  return codes;
}

std::string_view Utf8Head(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Steps character by character as NextCodePoint counts them, so a valid sequence is never split
  // and a count past the end returns the whole text.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) NextCodePoint(text, pos);
  return text.substr(0, pos);
}

std::string Windows1256ToUtf8(std::uint8_t code) {
  std::string out;
  AppendUtf8(out, Windows1256ToUnicode(code));
  return out;
}

}  // namespace scalelink::encoding
