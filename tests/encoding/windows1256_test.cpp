/*
 * Tests the Windows-1256 code page: decoding each byte to a code point or to UTF-8, and encoding
 * UTF-8 to one byte per character. Characters the page lacks, and every byte of malformed UTF-8,
 * become 63, the ASCII question mark. Persian and Arabic-Indic digits fold to ASCII digits, and
 * the Farsi yeh folds onto 0xED.
 */
#include "encoding/windows1256.h"

#include <gtest/gtest.h>

#include "test_text.h"

namespace scalelink::encoding {
namespace {

using Codes = std::vector<std::uint8_t>;
using test::Utf8;

// All 256 bytes must survive decoding and re-encoding, so no two bytes may decode to the same
// character.
TEST(Windows1256, EveryCodeRoundTrips) {
  for (int code = 0; code <= 255; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    EXPECT_EQ(Utf8ToWindows1256(Windows1256ToUtf8(c)), Codes{c}) << "code " << code;
  }
}

// Samples range edges: ASCII passing through unchanged, and the upper half's mix of letters,
// punctuation, format marks and Latin-1 characters.
TEST(Windows1256, KnownCodes) {
  const struct {
    std::uint8_t Code;
    char32_t Unicode;
  } cases[] = {
      {0x00, 0x0000}, {0x41, U'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x067E},
      {0x8A, 0x0679}, {0x9D, 0x200C}, {0x9F, 0x06BA}, {0xA0, 0x00A0}, {0xA1, 0x060C},
      {0xBF, 0x061F}, {0xC0, 0x06C1}, {0xC1, 0x0621}, {0xD7, 0x00D7}, {0xDC, 0x0640},
      {0xDF, 0x0643}, {0xE0, 0x00E0}, {0xEC, 0x0649}, {0xED, 0x064A}, {0xFD, 0x200E},
      {0xFF, 0x06D2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Windows1256ToUnicode(c.Code), c.Unicode) << "code " << int{c.Code};
    EXPECT_EQ(Windows1256ToUtf8(c.Code), Utf8(c.Unicode)) << "code " << int{c.Code};
  }
}

// A character needing four UTF-8 bytes still gives one 63, and Arabic kaf keeps its own byte 0xDF
// rather than folding.
TEST(Windows1256, DecodesOneCodePerCharacter) {
  const struct {
    const char* Name;
    std::string Text;
    Codes Expected;
  } cases[] = {
      {"empty", "", {}},
      {"ascii", "Ab 1", {'A', 'b', ' ', '1'}},
      {"persian word", Utf8(U"\u0646\u0627\u0646"), {0xE4, 0xC7, 0xE4}},
      {"lacking two-byte", Utf8(0x00DF), {63}},
      {"lacking three-byte", Utf8(0x4E2D), {63}},
      {"lacking four-byte is one character", Utf8(0x1F600), {63}},
      {"farsi yeh folds", Utf8(0x06CC), {0xED}},
      {"persian digits fold",
       Utf8(U"\u06F0\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06F8\u06F9"),
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
      {"arabic-indic digits fold",
       Utf8(U"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669"),
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
      {"arabic kaf stays", Utf8(0x0643), {0xDF}},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWindows1256(c.Text), c.Expected) << c.Name;
}

// Every byte that is not part of a well-formed sequence is one unmappable character.
TEST(Windows1256, InvalidUtf8CountsEachBadByte) {
  // Overlong forms, surrogates and values past U+10FFFF are rejected byte by byte. A bad lead byte
  // swallows nothing: in the last case the lone 0xE0 gives 63 and the valid pair after it still
  // decodes.
  const struct {
    const char* Name;
    std::string Text;
    Codes Expected;
  } cases[] = {
      {"lone lead byte", "\xFF", {63}},
      {"stray continuation", "\x80", {63}},
      {"truncated at end", "\xE2\x82", {63, 63}},
      {"truncated before ascii",
       "\xC3"
       "A",
       {63, 'A'}},
      {"overlong slash", "\xC0\xAF", {63, 63}},
      {"overlong three-byte", "\xE0\x80\xAF", {63, 63, 63}},
      {"surrogate", "\xED\xA0\x80", {63, 63, 63}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {63, 63, 63, 63}},
      {"five-byte form", "\xF8\x88\x80\x80\x80", {63, 63, 63, 63, 63}},
      {"bad inside good",
       "a\xFE"
       "b",
       {'a', 63, 'b'}},
      {"lead then letter",
       "\xE0"
       "\xD9\x86",
       {63, 0xE4}},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWindows1256(c.Text), c.Expected) << c.Name;
}

}  // namespace
}  // namespace scalelink::encoding
