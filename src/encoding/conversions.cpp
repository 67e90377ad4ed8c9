/*
 * Converts host values into the forms the scales store and back. Display text is trimmed,
 * converted to Windows-1256 and translated through the state's table into the field. Seven-segment
 * codes and digits are matched through one small table in both directions. Serial numbers are
 * validated and padded.
 */
#include "encoding/conversions.h"

#include <algorithm>
#include <array>
#include <vector>

#include "encoding/windows1256.h"

namespace scalelink::encoding {

namespace {

struct SegmentDigit {
  char Digit;
  std::uint8_t Segments;
};

// Bits 0..6: upper right, top, upper left, middle, lower left, bottom, lower right.
constexpr std::array<SegmentDigit, 11> kSegmentDigits = {{
    {'0', 0x77},
    {'1', 0x41},
    {'2', 0x3B},
    {'3', 0x6B},
    {'4', 0x4D},
    {'5', 0x6E},
    {'6', 0x7E},
    {'7', 0x43},
    {'8', 0x7F},
    {'9', 0x6F},
    {'-', 0x08},
}};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// Returns a view into the caller's text: "  ab " gives "ab", and all spaces give empty.
std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void TextToScaleCodes(EncodingState& state, std::string_view text, bool Centre) {
  BuildPcToScaleTable(state);
  // Blanking first leaves positions past the text blank, or the whole field when the text is
  // empty.
  state.ScaleTextField.Fill(kScaleSpace);

  std::vector<std::uint8_t> codes = Utf8ToWindows1256(TrimSpaces(text));
  const std::size_t n = codes.size();
  if (n == 0) return;
  std::size_t lead = 0;
  // Ten characters give lead (48 - 10) / 2 = 19, and the +1 below places them at field positions
  // 20 to 29.
  if (Centre && n < kScaleTextLength) lead = (kScaleTextLength - n) / 2;

  // Longer text is cut at the field's end.
  const std::size_t shown = std::min(n, kScaleTextLength - lead);
  for (std::size_t i = 0; i < shown; ++i) {
    state.ScaleTextField(lead + i + 1) = state.PcToScaleTable[codes[i]];
  }
}

// Does not rebuild the table, so it follows whichever model last built it.
std::string ScaleCodeToText(const EncodingState& state, std::uint8_t ScaleCode) {
  // The ligature is the two letters lam (U+0644) and alef (U+0627), in this order.
  if (ScaleCode == kScaleLamAlef) return "\xD9\x84\xD8\xA7";
  return Windows1256ToUtf8(state.ScaleToPcTable[ScaleCode]);
}

std::uint8_t DigitToSegments(std::string_view Digit) {
  if (Digit.size() == 1) {
    for (const SegmentDigit& d : kSegmentDigits) {
      if (d.Digit == Digit[0]) return d.Segments;
    }
  }
  // Empty or multi-character text also lands here.
  return kSegmentDigits[0].Segments;
}

std::string SegmentsToDigit(std::uint8_t Segments) {
  if (Segments == 0) return " ";
  for (const SegmentDigit& d : kSegmentDigits) {
    if (d.Segments == Segments) return std::string(1, d.Digit);
  }
  return "255";
}

std::string NormalizeSerial(std::string_view Text) {
  std::string_view serial = TrimSpaces(Text);
  if (serial.size() >= 3 && AsciiUpper(serial[0]) == 'Z' && AsciiUpper(serial[1]) == 'S' &&
      AsciiUpper(serial[2]) == 'N') {
    serial.remove_prefix(3);
  }
  if (serial.size() != 6 && serial.size() != 10) return {};
  for (std::size_t i = 0; i < serial.size(); ++i) {
    // Position 6 is only reached in the ten-character form, where it must be the dash.
    const bool ok = (i == 6) ? serial[i] == '-' : IsDigit(serial[i]);
    if (!ok) return {};
  }
  std::string result(serial);
  // A bare six-digit number, with or without the case-insensitive ZSN prefix, gets four zeros
  // appended.
  if (result.size() == 6) result += "0000";
  return result;
}

std::uint8_t DaysInMonth(std::uint8_t Month, std::int16_t Year) {
  if (Month >= 1 && Month <= 6) return 31;
  if (Month >= 7 && Month <= 11) return 30;
  // Year 1404 gives 30, and 1403 gives 29.
  if (Month == 12) return Year % 4 == 0 ? 30 : 29;
  return 0;
}

}  // namespace scalelink::encoding
