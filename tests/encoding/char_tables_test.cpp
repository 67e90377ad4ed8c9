/*
 * Checks the two tables an EncodingState builds for its ModelCode. Scale-to-PC must read each
 * scale code 0 to 45 as the character kScaleCharacters lists, PC-to-scale must write each listed
 * character back to its code, and every other entry must hold a space. The parameterised tests run
 * over models 1 to 3. The plain tests cover a default state, rebuilding after the model changes,
 * and the per-thread state Encoding() returns.
 */
#include "encoding/char_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "encoding/conversions.h"
#include "encoding/windows1256.h"
#include "test_text.h"

namespace scalelink::encoding {
namespace {

using test::Utf8;

// The character each scale code 0 to 45 shows, on models other than 3.
constexpr char32_t kScaleCharacters[46] = {
    U'0',   U'1',   U'2',   U'3',   U'4',   U'5',   U'6',   U'7',   U'8',   U'9',   0x0627, 0x0622,
    0x0628, 0x067E, 0x062A, 0x062B, 0x062C, 0x0686, 0x062D, 0x062E, 0x062F, 0x0630, 0x0631, 0x0632,
    0x0698, 0x0633, 0x0634, 0x0635, 0x0636, 0x0637, 0x0638, 0x0639, 0x063A, 0x0641, 0x0642, 0x06A9,
    0x06AF, 0x0644, 0x0645, 0x0646, 0x0648, 0x0647, 0x064A, 0x064A, U' ',   0x0640,
};
constexpr char32_t kHamza = 0x0621;
constexpr char32_t kArabicKaf = 0x0643;

char32_t ShownOn(std::int16_t model, int code) {
  // Model 3 swaps codes 10 and 11, so ShownOn(3, 10) gives kScaleCharacters[11]; code must be 0 to
  // 45 or the read runs past the table.
  if (model == 3 && code == 10) return kScaleCharacters[11];
  if (model == 3 && code == 11) return kScaleCharacters[10];
  return kScaleCharacters[code];
}

// Both tables are built here because each Build call fills only its own table, as
// RebuildFollowsTheModel shows.
EncodingState StateFor(std::int16_t model) {
  EncodingState state;
  state.ModelCode = model;
  BuildScaleToPcTable(state);
  BuildPcToScaleTable(state);
  return state;
}

// Writes without centring, so the first character lands at ScaleTextField(1), the field's first
// position.
std::uint8_t WrittenCode(EncodingState& state, const std::string& text) {
  TextToScaleCodes(state, text, false);
  return state.ScaleTextField(1);
}

class CharTablesTest : public ::testing::TestWithParam<std::int16_t> {};

TEST_P(CharTablesTest, EveryScaleCodeReadsAsItsCharacter) {
  EncodingState state = StateFor(GetParam());
  for (int code = 0; code <= 45; ++code) {
    EXPECT_EQ(ScaleCodeToText(state, static_cast<std::uint8_t>(code)),
              Utf8(ShownOn(GetParam(), code)))
        << "scale code " << code;
  }
}

TEST_P(CharTablesTest, EveryCharacterWritesAsItsScaleCode) {
  EncodingState state = StateFor(GetParam());
  for (int code = 0; code <= 45; ++code) {
    if (code == 43) continue;  // yeh's second code is only ever read
    EXPECT_EQ(WrittenCode(state, Utf8(ShownOn(GetParam(), code))), code) << "scale code " << code;
  }
  // Two characters outside kScaleCharacters still have codes: kHamza takes 43, which no listed
  // character writes, and kArabicKaf shares 35 with entry 35.
  EXPECT_EQ(WrittenCode(state, Utf8(kHamza)), 43);
  EXPECT_EQ(WrittenCode(state, Utf8(kArabicKaf)), 35);
}

TEST_P(CharTablesTest, ReadThenWriteGivesTheCodeBack) {
  EncodingState state = StateFor(GetParam());
  for (int code = 0; code <= 45; ++code) {
    const std::string text = ScaleCodeToText(state, static_cast<std::uint8_t>(code));
    // Entries 42 and 43 hold the same character, so 43 read and written again comes back as 42.
    EXPECT_EQ(WrittenCode(state, text), code == 43 ? 42 : code) << "scale code " << code;
  }
}

TEST_P(CharTablesTest, UnlistedEntriesHoldSpaces) {
  EncodingState state = StateFor(GetParam());
  for (int code = 46; code <= 255; ++code) {
    EXPECT_EQ(state.ScaleToPcTable[code], 32) << "scale code " << code;
  }
  std::set<char32_t> listed(std::begin(kScaleCharacters), std::end(kScaleCharacters));
  listed.insert({kHamza, kArabicKaf});
  for (int pc = 0; pc <= 255; ++pc) {
    if (listed.count(Windows1256ToUnicode(static_cast<std::uint8_t>(pc)))) continue;
    // 44 is the scale code listed for a space.
    EXPECT_EQ(state.PcToScaleTable[pc], 44) << "Windows-1256 code " << pc;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, CharTablesTest, ::testing::Values(1, 2, 3));

TEST(CharTables, FreshStateHoldsTheTablesOfItsModel) {
  const EncodingState fresh;
  const EncodingState built = StateFor(0);
  EXPECT_EQ(fresh.ScaleToPcTable, built.ScaleToPcTable);
  EXPECT_EQ(fresh.PcToScaleTable, built.PcToScaleTable);
  // A default-constructed state already holds model 0's tables, and models 0 and 1 share the
  // scale-to-PC table.
  EXPECT_EQ(fresh.ScaleToPcTable, StateFor(1).ScaleToPcTable);
}

TEST(CharTables, RebuildFollowsTheModel) {
  EncodingState state = StateFor(3);
  EXPECT_EQ(state.ScaleToPcTable[10], 0xC2);
  // Setting ModelCode alone rebuilds nothing; after rebuilding only ScaleToPcTable, entry 10
  // follows model 1 while PcToScaleTable still maps 0xC7 to model 3's code 11.
  state.ModelCode = 1;
  BuildScaleToPcTable(state);
  EXPECT_EQ(state.ScaleToPcTable[10], 0xC7);
  EXPECT_EQ(state.PcToScaleTable[0xC7], 11) << "the other table waits for its own rebuild";
}

TEST(CharTables, EachThreadHasItsOwnState) {
  Encoding().ModelCode = 3;
  std::int16_t otherThreadModel = -1;
  std::thread([&] { otherThreadModel = Encoding().ModelCode; }).join();
  EXPECT_EQ(otherThreadModel, 0);
  EXPECT_EQ(Encoding().ModelCode, 3);
  // Resets this thread's state so later tests on it start from model 0.
  Encoding().ModelCode = 0;
}

}  // namespace
}  // namespace scalelink::encoding
