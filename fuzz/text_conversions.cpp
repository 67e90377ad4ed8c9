// Text on its way to and from the scales: any host text (well-formed UTF-8 or not) into scale
// codes under any model code, any scale or Windows-1256 code back to text, serial numbers, digits
// and month lengths.
//
// Input: an operation byte, a model byte (the thread's ModelCode, 0..255), then the text.
#include <string>

#include "encoding/char_tables.h"
#include "encoding/conversions.h"
#include "encoding/windows1256.h"
#include "input.h"

namespace scalelink::fuzz {
namespace {

using namespace encoding;

bool IsScaleCode(std::uint8_t code) {
  for (const ScaleChar& c : kScaleCharset) {
    if (c.Scale == code) return true;
  }
  return code == kScaleLamAlef;
}

void ToScaleCodes(EncodingState& state, const std::string& text, bool centre) {
  TextToScaleCodes(state, text, centre);
  const std::size_t count = Utf8ToWindows1256(TrimSpaces(text)).size();
  std::size_t blanksAhead = 0;
  while (blanksAhead < kScaleTextLength && state.ScaleTextField(blanksAhead + 1) == kScaleSpace) {
    ++blanksAhead;
  }
  for (std::size_t i = 1; i <= kScaleTextLength; ++i) {
    const std::uint8_t code = state.ScaleTextField(i);
    FUZZ_CHECK(IsScaleCode(code));
    FUZZ_CHECK(IsUtf8(ScaleCodeToText(state, code)));
  }
  if (count == 0) FUZZ_CHECK(blanksAhead == kScaleTextLength);
  if (!centre || count >= kScaleTextLength) return;
  // Centred: half the spare positions come first (more when the text itself begins with blanks).
  FUZZ_CHECK(blanksAhead >= (kScaleTextLength - count) / 2);
}

void Windows1256Codes(const std::string& text) {
  const std::vector<std::uint8_t> codes = Utf8ToWindows1256(text);
  FUZZ_CHECK(codes.size() <= text.size());
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, codes.size() / 2, codes.size(), codes.size() + 1}) {
    const std::string_view head = Utf8Head(text, n);
    FUZZ_CHECK(text.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(Utf8ToWindows1256(head).size() == std::min(n, codes.size()));
  }
  if (IsUtf8(text)) return;
  // A byte outside a well-formed sequence is one unmappable character, never more.
  FUZZ_CHECK(!codes.empty());
}

void CodesBack(const EncodingState& state, const std::string& text) {
  for (char c : text) {
    const auto code = static_cast<std::uint8_t>(c);
    const std::string utf8 = Windows1256ToUtf8(code);
    FUZZ_CHECK(IsUtf8(utf8) && !utf8.empty());
    const std::vector<std::uint8_t> back = Utf8ToWindows1256(utf8);
    FUZZ_CHECK(back.size() == 1 && back[0] == code);  // every code has a character of its own
    const std::string scaleText = ScaleCodeToText(state, code);
    FUZZ_CHECK(IsUtf8(scaleText) && !scaleText.empty());
  }
}

void Serials(const std::string& text) {
  const std::string serial = NormalizeSerial(text);
  if (!serial.empty()) {
    FUZZ_CHECK(serial.size() == 10);
    for (std::size_t i = 0; i < serial.size(); ++i) {
      const char c = serial[i];
      FUZZ_CHECK((c >= '0' && c <= '9') || (i == 6 && c == '-'));
    }
    for (char c : serial)
      FUZZ_CHECK(SegmentsToDigit(DigitToSegments(std::string(1, c))) == std::string(1, c));
  }
  const std::uint8_t segments = DigitToSegments(text);
  const std::string digit = SegmentsToDigit(segments);
  FUZZ_CHECK(digit.size() == 1 && DigitToSegments(digit) == segments);
  for (char c : text) {
    const std::string back = SegmentsToDigit(static_cast<std::uint8_t>(c));
    FUZZ_CHECK(back == " " || back == "255" ||
               DigitToSegments(back) == static_cast<std::uint8_t>(c));
  }
}

void Months(const std::string& text) {
  for (std::size_t i = 0; i + 2 < text.size(); i += 3) {
    const auto month = static_cast<std::uint8_t>(text[i]);
    const auto year = static_cast<std::int16_t>(static_cast<std::uint8_t>(text[i + 1]) << 8 |
                                                static_cast<std::uint8_t>(text[i + 2]));
    const std::uint8_t days = DaysInMonth(month, year);
    FUZZ_CHECK((month >= 1 && month <= 12) ? days >= 29 && days <= 31 : days == 0);
  }
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scalelink::encoding;
  using namespace scalelink::fuzz;
  Input in(data, size);
  const std::uint8_t op = in.Byte();
  EncodingState state;
  state.ModelCode = in.Byte();
  BuildScaleToPcTable(state);
  const std::string text = in.Rest();
  switch (op % 5) {
    case 0:
      ToScaleCodes(state, text, (op & 8) != 0);
      break;
    case 1:
      Windows1256Codes(text);
      break;
    case 2:
      CodesBack(state, text);
      break;
    case 3:
      Serials(text);
      break;
    default:
      Months(text);
      break;
  }
  return 0;
}
