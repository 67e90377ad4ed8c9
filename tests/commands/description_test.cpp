// Shop name and closing message: centred lines of 48 scale codes, and the texts read back.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

constexpr std::uint8_t kBlank = 44;
const std::string kBeh = "\xD8\xA8";  // U+0628, scale code 12

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using DescriptionTest = CommandTest;

TEST_F(DescriptionTest, LinesAreTrimmedCutAndCentred) {
  const std::string tenLetters =
      "\xD8\xA7\xD8\xA8\xD9\xBE\xD8\xAA\xD8\xAB\xD8\xAC\xDA\x86\xD8\xAD"
      "\xD8\xAE\xD8\xAF";  // alef, beh, peh, ... dal: codes 10, 12..20
  const std::vector<std::uint8_t> tenCodes = {10, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::uint8_t> line;
  };
  const Case cases[] = {
      {"10 letters", tenLetters, Join({Repeat(kBlank, 19), tenCodes, Repeat(kBlank, 19)})},
      {"spaces around", "  " + tenLetters + "   ",
       Join({Repeat(kBlank, 19), tenCodes, Repeat(kBlank, 19)})},
      {"47 letters", Times(kBeh, 47), Join({Repeat(12, 47), {kBlank}})},
      {"48 letters", Times(kBeh, 48), Repeat(12, 48)},
      {"50 letters", Times(kBeh, 50), Repeat(12, 48)},
      // The cut leaves two spaces at the end; they do not count, so the rest is centred.
      {"cut before spaces", Times(kBeh, 46) + "  " + Times(kBeh, 2),
       Join({{kBlank}, Repeat(12, 46), {kBlank}})},
      {"latin", "abc", Repeat(kBlank, 48)},
      {"empty", "", Repeat(kBlank, 48)},
  };
  for (const Case& c : cases) {
    const std::string sent = ExpectSent([&] { return control->WriteDescription(c.text, "", kIp); });
    EXPECT_EQ(sent, ScaleFrame(7, Join({c.line, Repeat(kBlank, 48)}))) << c.what;
    EXPECT_EQ(sent.size(), 125u);
  }
}

TEST_F(DescriptionTest, WrittenTextsReadBackWithoutTheirPadding) {
  const std::string bread = "\xD9\x86\xD8\xA7\xD9\x86";  // noon alef noon
  struct Case {
    std::string shop, end;
    std::string shopBack, endBack;
  };
  const Case cases[] = {
      // "shop bread" and "thanks" in Persian
      {"\xD9\x81\xD8\xB1\xD9\x88\xD8\xB4\xDA\xAF\xD8\xA7\xD9\x87 " + bread,
       "\xD8\xA8\xD8\xA7 \xD8\xAA\xD8\xB4\xDA\xA9\xD8\xB1",
       "\xD9\x81\xD8\xB1\xD9\x88\xD8\xB4\xDA\xAF\xD8\xA7\xD9\x87 " + bread,
       "\xD8\xA8\xD8\xA7 \xD8\xAA\xD8\xB4\xDA\xA9\xD8\xB1"},
      // Letters the scale cannot show: spaces inside the text, nothing at its ends.
      {bread + " abc " + bread, "abc " + bread + " xyz", bread + "     " + bread, bread},
      {"", "   ", "", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(control->WriteDescription(c.shop, c.end, kIp));
    ASSERT_TRUE(control->ReadDescription(kIp));
    EXPECT_EQ(scale->requests.back(), ScaleFrame(8, {}));
    EXPECT_EQ(control->Answer(1), Variant::Text(c.shopBack));
    EXPECT_EQ(control->Answer(2), Variant::Text(c.endBack));
  }
}

TEST_F(DescriptionTest, TheLigatureCodeReadsAsTwoLetters) {
  model.description[0] = 46;
  model.description[1] = 39;  // noon
  model.description[50] = 46;
  ASSERT_TRUE(control->ReadDescription(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Text("\xD9\x84\xD8\xA7\xD9\x86"));
  EXPECT_EQ(control->Answer(2), Variant::Text("\xD9\x84\xD8\xA7"));
}

TEST_F(DescriptionTest, ModelThreeSwapsTheTwoAlefsOnTheWireOnly) {
  control->Model(Cedar);
  const std::string alefs = "\xD8\xA2\xD8\xA7";  // alef with madda, alef
  const std::string sent = ExpectSent([&] { return control->WriteDescription(alefs, "", kIp); });
  EXPECT_EQ(sent, ScaleFrame(7, Join({Repeat(kBlank, 23), {10, 11}, Repeat(kBlank, 23 + 48)})));
  ASSERT_TRUE(control->ReadDescription(kIp));
  EXPECT_EQ(control->Answer(1), Variant::Text(alefs));
}

}  // namespace
}  // namespace scalelink::testing
