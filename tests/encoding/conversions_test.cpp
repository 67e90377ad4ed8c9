/*
 * Tests the text-level conversions. TextToScaleCodes turns UTF-8 into the 48-position scale field,
 * left-aligned or centred, using the codes of the state's current model. ScaleCodeToText is
 * checked for codes outside the table, along with the digit-to-segment codes both ways,
 * NormalizeSerial, and DaysInMonth over solar Hijri months. Each case table runs in a loop that
 * labels a failure with its name or input.
 */
#include "encoding/conversions.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_text.h"

namespace scalelink::encoding {
namespace {

using test::Utf8;
using Field = std::vector<std::uint8_t>;

// 48 positions: `lead` spaces (44), then codes, then spaces.
Field FieldOf(std::size_t lead, const Field& codes) {
  // FieldOf(22, {39, 10, 39}) gives 22 spaces, the three codes, then 23 spaces to reach 48; resize
  // also cuts anything past 48.
  Field field(lead, 44);
  field.insert(field.end(), codes.begin(), codes.end());
  field.resize(48, 44);
  return field;
}

Field Repeat(std::uint8_t code, std::size_t count) {
  return Field(count, code);
}

std::string RepeatText(char32_t c, std::size_t count) {
  return Utf8(std::u32string(count, c));
}

constexpr char32_t kNoon = 0x0646, kAlef = 0x0627, kBeh = 0x0628;

// Centred text starts at (48 - n) / 2 once its outer spaces are dropped: three letters start at
// 22, one at 23, 46 letters at 1 and 47 at 0. Text longer than 48 keeps its first 48 characters,
// Latin text leaves only spaces, and each bad UTF-8 byte takes one space-coded position.
TEST(TextToScaleCodes, FillsTheField) {
  const std::string nan = Utf8(U"\u0646\u0627\u0646");
  const struct {
    const char* Name;
    std::string Text;
    bool Centre;
    std::int16_t Model;
    Field Expected;
  } cases[] = {
      {"centred word", nan, true, 1, FieldOf(22, {39, 10, 39})},
      {"centred word, model 3", nan, true, 3, FieldOf(22, {39, 11, 39})},
      {"left word", nan, false, 1, FieldOf(0, {39, 10, 39})},
      {"one letter between spaces", "   " + Utf8(kNoon) + "  ", true, 1, FieldOf(23, {39})},
      {"inner spaces stay", Utf8(kNoon) + " " + Utf8(kNoon), false, 1, FieldOf(0, {39, 44, 39})},
      {"latin only", "Hello, World", false, 1, Repeat(44, 48)},
      {"empty", "", true, 1, Repeat(44, 48)},
      {"spaces only", "      ", true, 1, Repeat(44, 48)},
      {"60 letters", RepeatText(kBeh, 48) + RepeatText(kNoon, 12), false, 1, Repeat(12, 48)},
      {"60 letters centred", RepeatText(kBeh, 48) + RepeatText(kNoon, 12), true, 1, Repeat(12, 48)},
      {"47 letters centred", RepeatText(kBeh, 47), true, 1, FieldOf(0, Repeat(12, 47))},
      {"46 letters centred", RepeatText(kBeh, 46), true, 1, FieldOf(1, Repeat(12, 46))},
      {"lam and alef typed", Utf8(U"\u0644\u0627"), false, 1, FieldOf(0, {37, 10})},
      {"persian keyboard name and number", Utf8(U"\u0639\u0644\u06CC \u06F1\u06F2"), false, 1,
       FieldOf(0, {31, 37, 42, 44, 1, 2})},
      {"arabic-indic digit", Utf8(0x0663), false, 1, FieldOf(0, {3})},
      {"hamza and kaf", Utf8(U"\u0621\u0643"), false, 1, FieldOf(0, {43, 35})},
      {"alef with madda, model 3", Utf8(0x0622), false, 3, FieldOf(0, {10})},
      // Each bad byte is one character, so it shifts the centring like any other.
      {"bad byte counts", "\xFF" + Utf8(kNoon), true, 1, FieldOf(23, {44, 39})},
      {"truncated sequence counts per byte", "\xE0\xA0" + Utf8(kNoon), true, 1,
       FieldOf(22, {44, 44, 39})},
      {"digits and tatweel", "09" + Utf8(0x0640), false, 1, FieldOf(0, {0, 9, 45})},
  };
  for (const auto& c : cases) {
    EncodingState state;
    // Every position must be rewritten, not only those the text reaches.
    state.ScaleTextField.Fill(7);  // whatever was there must go
    state.ModelCode = c.Model;
    TextToScaleCodes(state, c.Text, c.Centre);
    EXPECT_EQ(Field(state.ScaleTextField.begin(), state.ScaleTextField.end()), c.Expected)
        << c.Name;
  }
}

// The model is read at each call, so changing ModelCode between calls moves the same letter from
// code 10 to 11.
TEST(TextToScaleCodes, UsesTheModelOfEachCall) {
  EncodingState state;
  state.ModelCode = 1;
  TextToScaleCodes(state, Utf8(kAlef), false);
  EXPECT_EQ(state.ScaleTextField(1), 10);
  state.ModelCode = 3;
  TextToScaleCodes(state, Utf8(kAlef), false);
  EXPECT_EQ(state.ScaleTextField(1), 11);
}

// Code 46 reads as a two-character pair, and every code from 47 up reads as one space.
TEST(ScaleCodeToText, LigatureAndUnknownCodes) {
  const EncodingState state;
  EXPECT_EQ(ScaleCodeToText(state, 46), Utf8(U"\u0644\u0627"));
  for (int code = 47; code <= 255; ++code) {
    EXPECT_EQ(ScaleCodeToText(state, static_cast<std::uint8_t>(code)), " ") << code;
  }
}

TEST(Segments, EveryDigitBothWays) {
  const struct {
    const char* Digit;
    std::uint8_t Code;
  } cases[] = {{"0", 119}, {"1", 65}, {"2", 59},  {"3", 107}, {"4", 77}, {"5", 110},
               {"6", 126}, {"7", 67}, {"8", 127}, {"9", 111}, {"-", 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(DigitToSegments(c.Digit), c.Code) << c.Digit;
    EXPECT_EQ(SegmentsToDigit(c.Code), c.Digit) << int{c.Code};
  }
}

// Anything but a single listed digit, a Persian digit included, writes as 119, the code of 0. Code
// 0 reads as a space, and any unlisted code, even 119 with its top bit set, reads as the text 255.
TEST(Segments, UnknownValues) {
  for (const char* digit : {"a", "", "12", " ", "\xDB\xB1"}) {
    EXPECT_EQ(DigitToSegments(digit), 119) << digit;
  }
  EXPECT_EQ(SegmentsToDigit(0), " ");
  for (int code : {1, 9, 118, 0x80 | 119, 255}) {
    EXPECT_EQ(SegmentsToDigit(static_cast<std::uint8_t>(code)), "255") << code;
  }
}

// Accepted: an optional ZSN prefix in any case, outer spaces trimmed, six digits, then either a
// dash and three digits or nothing, in which case 0000 is appended; any other form gives an empty
// string.
TEST(NormalizeSerial, Forms) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"123456-789", "123456-789"},
      {"ZSN123456-789", "123456-789"},
      {"zsn123456-789", "123456-789"},
      {"  ZsN123456  ", "1234560000"},
      {"123456", "1234560000"},
      {"1234567890", ""},
      {"12345", ""},
      {"12345-6789", ""},
      {"123 456", ""},
      {"ZSN 123456", ""},
      {"ZSN", ""},
      {"", ""},
      {"123456-78a", ""},
      {"123456-7-9", ""},
      {"XSN123456", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSerial(c.Text), c.Expected) << c.Text;
}

// Months 1 to 6 give 31 and 7 to 11 give 30; month 12 gives 29 or 30 by year, here 30 for 1400 and
// for year 0; months outside 1 to 12 give 0.
TEST(DaysInMonth, SolarHijriMonths) {
  const struct {
    int Month;
    std::int16_t Year;
    int Days;
  } cases[] = {{1, 1400, 31},  {6, 1401, 31},  {7, 1400, 30},  {11, 1399, 30},
               {12, 1399, 29}, {12, 1400, 30}, {12, 1401, 29}, {12, 0, 30},
               {0, 1400, 0},   {13, 1400, 0},  {255, 1400, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(DaysInMonth(static_cast<std::uint8_t>(c.Month), c.Year), c.Days)
        << c.Month << "/" << c.Year;
  }
}

}  // namespace
}  // namespace scalelink::encoding
