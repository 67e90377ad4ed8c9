// The scale's encoders against the PC's decoders: serial numbers in seven segments, text in
// scale character codes, and the product memory record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/conversions.h"
#include "sim/scale_records.h"
#include "sim/scale_state.h"

namespace scalelink::sim {
namespace {

// Runs each seven-segment code through the PC's decoder, giving the ten-character text the PC
// would show.
std::string PcReadsSerial(const std::array<std::uint8_t, kSerialLength>& codes) {
  std::string text;
  for (std::uint8_t code : codes) text += encoding::SegmentsToDigit(code);
  return text;
}

TEST(SerialCodes, EveryFormThePcAcceptsReadsBackAsItsNormalForm) {
  const struct {
    const char* Given;
    const char* Normal;
  } cases[] = {
      {"123456-789", "123456-789"},
      {"ZSN123456-789", "123456-789"},
      {"zsn000000-000", "000000-000"},
      {"987654", "9876540000"},
  };
  // Each accepted form must read back identically through the PC decoder and the scale's own
  // SerialText. This covers the prefix in either case and a bare six-digit form, which pads
  // "987654" to "9876540000".
  for (const auto& c : cases) {
    const auto codes = SerialCodes(c.Given);
    EXPECT_EQ(PcReadsSerial(codes), c.Normal) << c.Given;
    EXPECT_EQ(SerialText(codes), c.Normal) << c.Given;
  }
  // Pinning the codes to fixed values keeps the encoder and the PC decoder from drifting apart
  // together while still agreeing.
  const std::array<std::uint8_t, kSerialLength> known = {65,  59, 107, 77,  110,
                                                         126, 8,  67,  127, 111};
  EXPECT_EQ(SerialCodes("123456-789"), known);
}

TEST(SerialCodes, RefusesWhatThePcWouldRefuse) {
  // The refused inputs are: empty, too few digits, extra digits, a short tail after the dash, a
  // letter among the digits, and a wrong prefix.
  for (const char* bad : {"", "12345", "1234567", "123456-78", "12a456-789", "XSN123456"}) {
    EXPECT_THROW(SerialCodes(bad), std::invalid_argument) << bad;
  }
}

TEST(ScaleText, NamesAndLinesReadBackAsThePcWroteThem) {
  const struct {
    const char* Text;
    std::int16_t Model;
  } cases[] = {
      {"12", 1},
      {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 1},  // a Persian greeting, alef inside
      {"\xD8\xA7\xD8\xA8", 3},                  // alef, beh on the model that swaps alef codes
      {"\xD8\xA2\xD8\xA8", 3},                  // alef with madda, beh
  };
  // Each text must survive both the name and the line encoding on its model.
  for (const auto& c : cases) {
    EXPECT_EQ(CodesText(NameCodes(c.Text, c.Model), c.Model), c.Text) << c.Text;
    EXPECT_EQ(CodesText(LineCodes(c.Text, c.Model), c.Model), c.Text) << c.Text;
  }
  // The same letter must encode differently on models 1 and 3, so the model-3 round trips test a
  // distinct table.
  EXPECT_NE(NameCodes("\xD8\xA7", 1)[0], NameCodes("\xD8\xA7", 3)[0]);
}

TEST(ScaleText, NamesArePaddedWithBlanksAndLinesCentred) {
  // Leading and trailing blanks are dropped: the digits land in the first two codes, digit 1 as
  // code 1, and every remaining code is kBlank.
  const auto name = NameCodes("  12  ");
  EXPECT_EQ(name[0], 1);
  EXPECT_EQ(name[1], 2);
  for (std::size_t i = 2; i < name.size(); ++i) EXPECT_EQ(name[i], kBlank) << i;

  // A ten-character line is centred, occupying codes 19 to 28 with blanks on either side.
  const ScaleLine line = LineCodes("0123456789");
  EXPECT_EQ(line[18], kBlank);
  EXPECT_EQ(line[19], 0);
  EXPECT_EQ(line[28], 9);
  EXPECT_EQ(line[29], kBlank);
}

// A name of only blanks counts as empty and gives a cleared memory, type 0. A named product is
// 170, or 171 when the third argument is 1.
TEST(Product, AnEmptyNameIsAClearedMemory) {
  EXPECT_EQ(Product("", 5).RecordType, 0);
  EXPECT_EQ(Product("  ", 5).RecordType, 0);
  EXPECT_EQ(Product("7", 5).RecordType, 170);
  EXPECT_EQ(Product("7", 5, 1).RecordType, 171);
}

TEST(MemoryRecord, RoundTripsAndAShortRecordKeepsGValues) {
  // The values sit above narrower widths: unit price 70000 exceeds 16 bits, GPrice is the uint32
  // maximum, and GWeight is 2^24 + 1. This catches truncation.
  ProductMemory m = Product("12", 70000, 1);
  m.GPrice = 4294967295u;
  m.GWeight = 16777217;
  const Payload bytes = EncodeMemoryRecord(m);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kMemoryRecordBytes));
  // The unit price is stored big-endian in bytes 16 to 18: 1·65536 + 17·256 + 112 = 70000.
  EXPECT_EQ(bytes[16], 1);
  EXPECT_EQ(bytes[17], 17);
  EXPECT_EQ(bytes[18], 112);
  EXPECT_EQ(DecodeMemoryRecord(bytes, ProductMemory{}), m);

  ProductMemory kept;
  kept.GPrice = 5;
  kept.GWeight = 6;
  // A short record ends before the G fields, so decoding keeps those of the record passed in and
  // updates only the rest.
  const ProductMemory shortWrite =
      DecodeMemoryRecord(std::span<const std::uint8_t>(bytes).first(kShortMemoryRecordBytes), kept);
  EXPECT_EQ(shortWrite.UnitPrice, 70000u);
  EXPECT_EQ(shortWrite.GPrice, 5u);
  EXPECT_EQ(shortWrite.GWeight, 6u);
}

}  // namespace
}  // namespace scalelink::sim
