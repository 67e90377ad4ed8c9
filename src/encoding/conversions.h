#pragma once
// Conversions between host values and the forms the scales store: display text, seven-segment
// serial digits and Solar Hijri month lengths.
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/char_tables.h"

namespace scalelink::encoding {

constexpr std::size_t kScaleTextLength = 48;

// text without its leading and trailing spaces (U+0020 only).
std::string_view TrimSpaces(std::string_view text);

// Fills state.ScaleTextField with the scale codes of text (UTF-8), trimmed of spaces; with
// Centre set, a text shorter than the field is preceded by half the spare positions. Rebuilds
// the host-to-scale table from state.ModelCode first.
void TextToScaleCodes(EncodingState& state, std::string_view text, bool Centre);

// The UTF-8 text of one scale code, read through state.ScaleToPcTable as it stands.
std::string ScaleCodeToText(const EncodingState& state, std::uint8_t ScaleCode);

// Seven-segment code of one digit text ("0".."9", "-"); anything else gives the code of "0".
std::uint8_t DigitToSegments(std::string_view Digit);
// The digit of a seven-segment code; 0 gives " ", an unknown code the three characters "255".
std::string SegmentsToDigit(std::uint8_t Segments);

// The 10-character form of a serial number ("123456-789" or "1234560000"), or empty text.
std::string NormalizeSerial(std::string_view Text);

// Days in a Solar Hijri month; 0 for a month outside 1 to 12.
std::uint8_t DaysInMonth(std::uint8_t Month, std::int16_t Year);

}  // namespace scalelink::encoding
