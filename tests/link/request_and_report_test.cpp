// The two frame facts the engine reads without the shared buffers: a request built from a row's
// descriptor, and the records of a sale report.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "link/sale_record.h"
#include "sales/sale_records.h"
#include "scale_frames.h"

namespace scalelink::link {
namespace {

using testkit::Bytes;

// What the control sends for a request: laid into SendBuffer, then assembled from it.
std::string ControlSends(std::uint8_t row, const Request& request) {
  auto state = std::make_unique<LinkState>();
  BuildCommandTable(*state);
  LayRequest(*state, row, request);
  return AssembleRequest(*state, row);
}

std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t j = 0; j < n; ++j) bytes[j] = static_cast<std::uint8_t>(200 + j * 7);
  return bytes;
}

TEST(BuildRequest, SendsExactlyWhatTheControlSendsForEveryRow) {
  for (int r = 1; r <= 50; ++r) {
    const auto row = static_cast<std::uint8_t>(r);
    const CommandDescriptor d = BuiltInRow(row);
    if (d.Code == 0) continue;
    SCOPED_TRACE(r);
    // The whole payload, part of it (the rest goes as zeros), and none.
    for (const std::size_t n :
         {std::size_t{d.PayloadLength}, std::size_t{d.PayloadLength} / 2, std::size_t{0}}) {
      const Request request{Counting(n)};
      EXPECT_EQ(BuildRequest(d, request), ControlSends(row, request)) << n << " bytes";
    }
  }
  // The memory write sets its row's length for its 21 or 29 bytes.
  for (const std::size_t n : {std::size_t{21}, std::size_t{29}}) {
    const Request request{Counting(n), true};
    EXPECT_EQ(BuildRequest(BuiltInRow(WriteDirectMemory), request),
              ControlSends(WriteDirectMemory, request));
  }
}

TEST(BuildRequest, KnownFrames) {
  EXPECT_EQ(BuildRequest(BuiltInRow(ReadWeight), {}), Bytes({0, 0, 0x23, 0, 0x52}));
  EXPECT_EQ(BuildRequest(BuiltInRow(ActivateScale), {{170}}),
            Bytes({0, 0, 0x13, 1, 5, 0xAA, 0, 0, 0, 0x0D}));
  EXPECT_EQ(BuildRequest(BuiltInRow(ActivateScale), {{0}}),
            Bytes({0, 0, 0x13, 1, 5, 0, 0, 0, 0, 0}));
}

TEST(BuildRequest, RefusesAPayloadTheRowDoesNotSend) {
  EXPECT_THROW(BuildRequest(BuiltInRow(ActivateScale), {{170, 1}}), std::length_error);
  EXPECT_THROW(BuildRequest(BuiltInRow(ReadWeight), {{1}}), std::length_error);
  EXPECT_THROW(BuildRequest(BuiltInRow(WriteDirectMemory), {Counting(121), true}),
               std::length_error);
}

// A report frame with these records, its length byte overridden when lengthByte >= 0.
std::string Report(const std::vector<SaleRecord>& records, int lengthByte = -1,
                   std::uint8_t code = kSalePacketCode) {
  std::vector<std::uint8_t> payload;
  for (const SaleRecord& r : records) {
    const SaleRecordBytes bytes = EncodeSaleRecord(r);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  return testkit::ScaleFrame(code, payload, 0, lengthByte);
}

TEST(DecodeSaleReport, TheWorkedSale) {
  const std::string frame =
      testkit::ScaleFrame(kSalePacketCode, {42, 121, 53, 78, 149, 76, 1, 244, 3, 232});
  const auto records = DecodeSaleReport(frame);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  const SaleRecord& s = records->front();
  EXPECT_TRUE(s.Vazni);
  EXPECT_EQ(s.Memory, 298);
  EXPECT_EQ(s.Hour, 9);
  EXPECT_EQ(s.Minute, 30);
  EXPECT_EQ(s.Year, 1391);
  EXPECT_EQ(s.Month, 3);
  EXPECT_EQ(s.Day, 14);
  EXPECT_EQ(s.FactorNo, 332);
  EXPECT_EQ(s.Price, 66036u);
  EXPECT_EQ(s.Weight, 1000u);
}

TEST(DecodeSaleReport, EveryCountInFrameOrder) {
  for (int count = 0; count <= kMaxSales; ++count) {
    const std::vector<SaleRecord> sales =
        sales::test::NumberedSales(static_cast<std::uint16_t>(100 * count), count);
    EXPECT_EQ(DecodeSaleReport(Report(sales)), sales) << count;
  }
  // The code is not looked at: an acknowledgement carries records the same way.
  const std::vector<SaleRecord> two = sales::test::NumberedSales(7, 2);
  EXPECT_EQ(DecodeSaleReport(Report(two, -1, kAcknowledgeCode)), two);
}

TEST(DecodeSaleReport, RejectsWhatAnnouncesNoWholeRecords) {
  const std::vector<SaleRecord> three = sales::test::NumberedSales(1, 3);
  const std::string whole = Report(three);
  struct Case {
    const char* name;
    std::string frame;
  };
  const Case cases[] = {
      {"length byte 25", Report(three, 25)},
      {"length byte 105", Report(sales::test::NumberedSales(1, 10), 105)},
      {"length byte 110", Report(sales::test::NumberedSales(1, 10), 110)},
      {"one byte short of what it announces", whole.substr(0, whole.size() - 1)},
      {"the header alone announcing 30", whole.substr(0, 5)},
      {"three bytes", whole.substr(0, 3)},
      {"nothing", ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeSaleReport(c.frame).has_value()) << c.name;
}

}  // namespace
}  // namespace scalelink::link
