#pragma once
// Host text (UTF-8) to and from Windows-1256 codes, the numbering the character tables use.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scalelink::encoding {

// Windows-1256 has no character for this; it stands in for anything unmappable.
constexpr std::uint8_t kUnmappable = 63;  // '?'

// The Unicode character of a Windows-1256 code (every code 0 to 255 has one).
char32_t Windows1256ToUnicode(std::uint8_t code);

// Characters Persian keyboards produce that Windows-1256 lacks are replaced by their
// Windows-1256 neighbours: Farsi yeh by Arabic yeh, Persian and Arabic-Indic digits by "0".."9".
char32_t FoldForWindows1256(char32_t c);

// One Windows-1256 code per character of text, after folding. A character Windows-1256 lacks
// gives kUnmappable; so does every byte that is not part of a well-formed UTF-8 sequence.
std::vector<std::uint8_t> Utf8ToWindows1256(std::string_view text);

// The first count characters of text, counted as Utf8ToWindows1256 counts them (a byte that is
// not part of a well-formed sequence is one character); all of text when it is shorter.
std::string_view Utf8Head(std::string_view text, std::size_t count);

// The UTF-8 text of one Windows-1256 code.
std::string Windows1256ToUtf8(std::uint8_t code);

}  // namespace scalelink::encoding
