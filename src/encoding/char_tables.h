#pragma once
// The scales' own character numbering (digits, one form of every Persian letter, space, tatweel)
// and the two tables that translate it to and from Windows-1256 codes.
#include <array>
#include <cstdint>

#include "values/slots.h"

namespace scalelink::encoding {

using ByteTable = std::array<std::uint8_t, 256>;

// Scale code 44 is the scale's blank; unlisted host characters become it.
constexpr std::uint8_t kScaleSpace = 44;
// Scale code 46 is the lam-alef ligature; it has no single host character.
constexpr std::uint8_t kScaleLamAlef = 46;
// Unlisted scale codes read back as a Windows-1256 space.
constexpr std::uint8_t kPcSpace = 32;

enum class Direction : std::uint8_t {
  Both,       // read from and written to the scale
  ReadOnly,   // scale code -> host character only
  WriteOnly,  // host character -> scale code only
};

struct ScaleChar {
  std::uint8_t Scale;  // scale character code
  std::uint8_t Pc;     // Windows-1256 code
  Direction Dir = Direction::Both;
};

// The scale character set.
inline constexpr ScaleChar kScaleCharset[] = {
    {0, 0x30},
    {1, 0x31},
    {2, 0x32},
    {3, 0x33},
    {4, 0x34},  // digits
    {5, 0x35},
    {6, 0x36},
    {7, 0x37},
    {8, 0x38},
    {9, 0x39},                         //
    {10, 0xC7},                        // alef
    {11, 0xC2},                        // alef with madda above
    {12, 0xC8},                        // beh
    {13, 0x81},                        // peh
    {14, 0xCA},                        // teh
    {15, 0xCB},                        // theh
    {16, 0xCC},                        // jeem
    {17, 0x8D},                        // tcheh
    {18, 0xCD},                        // hah
    {19, 0xCE},                        // khah
    {20, 0xCF},                        // dal
    {21, 0xD0},                        // thal
    {22, 0xD1},                        // reh
    {23, 0xD2},                        // zain
    {24, 0x8E},                        // jeh
    {25, 0xD3},                        // seen
    {26, 0xD4},                        // sheen
    {27, 0xD5},                        // sad
    {28, 0xD6},                        // dad
    {29, 0xD8},                        // tah
    {30, 0xD9},                        // zah
    {31, 0xDA},                        // ain
    {32, 0xDB},                        // ghain
    {33, 0xDD},                        // feh
    {34, 0xDE},                        // qaf
    {35, 0x98},                        // keheh
    {36, 0x90},                        // gaf
    {37, 0xE1},                        // lam
    {38, 0xE3},                        // meem
    {39, 0xE4},                        // noon
    {40, 0xE6},                        // waw
    {41, 0xE5},                        // heh
    {42, 0xED},                        // yeh
    {43, 0xED, Direction::ReadOnly},   // second yeh code reads as yeh
    {43, 0xC1, Direction::WriteOnly},  // hamza is written as it
    {35, 0xDF, Direction::WriteOnly},  // Arabic kaf is written as keheh
    {44, 0x20},                        // space
    {45, 0xDC},                        // tatweel
};

// Model 3 (Cedar) numbers alef and alef with madda the other way round.
constexpr std::uint8_t ScaleCodeForModel(std::uint8_t scale, std::int16_t model) {
  if (model != 3) return scale;
  if (scale == 10) return 11;
  if (scale == 11) return 10;
  return scale;
}

constexpr ByteTable ScaleToPcTableFor(std::int16_t model) {
  ByteTable table{};
  table.fill(kPcSpace);
  for (const ScaleChar& c : kScaleCharset) {
    if (c.Dir != Direction::WriteOnly) table[ScaleCodeForModel(c.Scale, model)] = c.Pc;
  }
  return table;
}

constexpr ByteTable PcToScaleTableFor(std::int16_t model) {
  ByteTable table{};
  table.fill(kScaleSpace);
  for (const ScaleChar& c : kScaleCharset) {
    if (c.Dir != Direction::ReadOnly) table[c.Pc] = ScaleCodeForModel(c.Scale, model);
  }
  return table;
}

// The character tables and the text field, one set per thread. Functions take the state
// explicitly so tests can use an instance of their own.
struct EncodingState {
  std::int16_t ModelCode = 0;
  ByteTable ScaleToPcTable = ScaleToPcTableFor(0);
  ByteTable PcToScaleTable = PcToScaleTableFor(0);
  Slots<std::uint8_t, 48> ScaleTextField;
};

// This thread's encoding state.
EncodingState& Encoding();

// Rebuild a table for the state's current ModelCode.
void BuildScaleToPcTable(EncodingState& state);
void BuildPcToScaleTable(EncodingState& state);

}  // namespace scalelink::encoding
