/*
 * Stores packet rows in a LinkState log and reads them back through ReadSalePacket. A read picks a
 * row by rounding the index, copies the frame into SaleReceiveBuffer, and takes a length byte of 0
 * to 100 in steps of ten. Each ten-byte sale record is decoded into seven answer slots, the sale
 * number and in-flight record count are set, the aux byte goes to kAuxSlot, and the trimmed IP
 * text comes back. A refused row or length returns an empty string and leaves the slots and
 * counters as they were.
 */
#include "sales/sale_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <memory>

#include "sale_frame.h"

namespace scalelink::sales {
namespace {

using test::kWorkedSale;
using test::SaleFrame;

class SaleDecoderTest : public ::testing::Test {
 protected:
  // The record at `row` is overwritten with the given IP, data and aux byte, and is stored as not
  // consumed.
  void Store(std::size_t row, const std::string& data, std::uint8_t aux = 0,
             const std::string& ip = "10.0.0.7") {
    link::PacketRecord& record = link_->Log(row);
    record = {ip, data, 20, false, aux};
  }
  // The sale number is passed by reference, and the read updates saleNumber_.
  std::string Read(double index) { return ReadSalePacket(*link_, index, answers_, saleNumber_); }
  const Variant& Slot(std::size_t i) const { return answers_(i); }

  std::unique_ptr<link::LinkState> link_ = std::make_unique<link::LinkState>();
  SaleSlots answers_;
  std::uint8_t saleNumber_ = 0;
};

std::vector<std::uint8_t> Sales(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> data;
  for (const auto& r : records) data.insert(data.end(), r.begin(), r.end());
  return data;
}

struct Sale {
  Variant Vazni, Memory, Time, Date, FactorNo, Price, Weight;
};

// Builds the seven values of one sale, each with the Variant kind its slot is expected to hold.
Sale Expected(double vazni, std::int16_t memory, const char* time, const char* date, float factor,
              double price, double weight) {
  return {Variant::Double(vazni), Variant::Integer(memory), Variant::Text(time),
          Variant::Text(date),    Variant::Single(factor),  Variant::Double(price),
          Variant::Double(weight)};
}

void ExpectSale(const SaleSlots& answers, int s, const Sale& e, const std::string& name) {
  // Sale s takes slots b+1 to b+7. For sale 3, b is 14 and the slots are 15 to 21.
  const std::size_t b = 7 * static_cast<std::size_t>(s - 1);
  EXPECT_EQ(answers(b + 1), e.Vazni) << name << " Vazni";
  EXPECT_EQ(answers(b + 2), e.Memory) << name << " Memory";
  EXPECT_EQ(answers(b + 3), e.Time) << name << " time";
  EXPECT_EQ(answers(b + 4), e.Date) << name << " date";
  EXPECT_EQ(answers(b + 5), e.FactorNo) << name << " FactorNo";
  EXPECT_EQ(answers(b + 6), e.Price) << name << " Price";
  EXPECT_EQ(answers(b + 7), e.Weight) << name << " Weight";
}

TEST_F(SaleDecoderTest, DecodesOneRecord) {
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Record;
    Sale Want;
  } cases[] = {
      {"worked sale", kWorkedSale, Expected(1, 298, "09:30", "1391/03/14", 332, 66036, 1000)},
      {"all zero", std::vector<std::uint8_t>(10, 0),
       Expected(0, 0, "00:00", "1386/00/00", 0, 0, 0)},
      {"all ones, out-of-range fields passed on", std::vector<std::uint8_t>(10, 255),
       Expected(1, 1023, "31:63", "1401/15/31", 2047, 131071, 131071)},
      {"weight high bit only",
       {0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0},
       Expected(0, 0, "00:00", "1386/00/00", 0, 0, 65536)},
      {"price high bit only",
       {0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0},
       Expected(0, 0, "00:00", "1386/00/00", 0, 65536, 0)},
      {"invoice bits 7-6 and 10-8",
       {0, 0, 0, 0, 0x7C, 0, 0, 0, 0, 0},
       Expected(0, 0, "00:00", "1386/00/00", 1984, 0, 0)},
      {"hour from two bytes",
       {0, 0, 0, 0xA0, 0x02, 0, 0, 0, 0, 0},
       Expected(0, 0, "22:00", "1386/00/00", 0, 0, 0)},
  };
  for (const auto& c : cases) {
    // Row 1 is overwritten on each pass.
    Store(1, SaleFrame(7, 10, c.Record), 7);
    EXPECT_EQ(Read(1), "10.0.0.7") << c.Name;
    EXPECT_EQ(saleNumber_, 1) << c.Name;
    EXPECT_EQ(link_->InFlight.SaleRecordCount, 1) << c.Name;
    ExpectSale(answers_, 1, c.Want, c.Name);
    EXPECT_EQ(Slot(kAuxSlot), Variant::Byte(7)) << c.Name;
    // Slot 8 is the first slot of sale 2, which is written only when the frame carries two sales.
    EXPECT_TRUE(Slot(8).IsEmpty()) << c.Name << ": no slot beyond the frame's sales";
  }
}

TEST_F(SaleDecoderTest, ReadingTwiceGivesTheSameAndConsumesNothing) {
  // The IP is stored with surrounding spaces and comes back trimmed.
  Store(1, SaleFrame(0, 10, kWorkedSale), 0, "  192.168.1.20 ");
  EXPECT_EQ(Read(1), "192.168.1.20");
  const SaleSlots first = answers_;
  EXPECT_EQ(Read(1), "192.168.1.20");
  EXPECT_EQ(answers_, first);
  // Reading does not mark the row consumed, so it can be read again.
  EXPECT_FALSE(link_->Log(1).Consumed);
}

TEST_F(SaleDecoderTest, EmptyFrameWritesOnlyTheRepeatByte) {
  // Pre-filled so that any slot the read writes would show a change.
  answers_.Fill(Variant::Text("before"));
  saleNumber_ = 4;
  Store(1, SaleFrame(9, 0, {}), 9);
  EXPECT_EQ(Read(1), "10.0.0.7");
  // An empty frame sets the sale number to 0.
  EXPECT_EQ(saleNumber_, 0);
  EXPECT_EQ(link_->InFlight.SaleRecordCount, 0);
  EXPECT_EQ(Slot(kAuxSlot), Variant::Byte(9));
  for (std::size_t i = 1; i <= SaleSlots::kSize; ++i) {
    if (i == kAuxSlot) continue;
    EXPECT_EQ(Slot(i), Variant::Text("before")) << "slot " << i;
  }
}

TEST_F(SaleDecoderTest, TenSales) {
  std::vector<std::vector<std::uint8_t>> records;
  for (std::uint8_t s = 1; s <= 10; ++s) {
    // Memory s, minute s, month s of year 1386 + s, day s, invoice s, price s, weight 2s.
    records.push_back({s, static_cast<std::uint8_t>(s << 2), static_cast<std::uint8_t>(s << 4 | s),
                       s, 0, s, 0, s, 0, static_cast<std::uint8_t>(2 * s)});
  }
  // Length 100, which is the largest accepted.
  Store(1, SaleFrame(0, 100, Sales(records)));
  EXPECT_EQ(Read(1), "10.0.0.7");
  EXPECT_EQ(saleNumber_, 10);
  for (int s = 1; s <= 10; ++s) {
    char time[8], date[16];
    std::snprintf(time, sizeof time, "00:%02d", s);
    // The year offset and the month both come from the third byte, s << 4 | s.
    std::snprintf(date, sizeof date, "%d/%02d/%02d", 1386 + s, s, s);
    ExpectSale(answers_, s, Expected(0, s, time, date, s, s, 2 * s), "sale " + std::to_string(s));
  }
}

// The date bytes of a sale at the frame positions a scale puts them, written without the
// layout helper.
TEST_F(SaleDecoderTest, DateBytesAtTheirFramePositions) {
  const struct {
    int Sale, MonthYearPos, HourDayPos;
  } cases[] = {{1, 8, 9}, {2, 21, 22}, {8, 96, 97}, {9, 108, 109}, {10, 121, 122}};
  for (const auto& c : cases) {
    // All payload bytes are zero, so only the two bytes written below are non-zero. Positions are
    // 1-based, hence the - 1.
    std::string frame = SaleFrame(0, 100, std::vector<std::uint8_t>(100, 0));
    frame[c.MonthYearPos - 1] = static_cast<char>(0x5F);  // month 5, year 1401
    frame[c.HourDayPos - 1] = static_cast<char>(20);      // day 20
    Store(1, frame);
    Read(1);
    EXPECT_EQ(Slot(7 * (c.Sale - 1) + 4), Variant::Text("1401/05/20")) << "sale " << c.Sale;
  }
}

TEST_F(SaleDecoderTest, RejectedLengthKeepsEverything) {
  Store(1, SaleFrame(3, 10, kWorkedSale), 3);
  ASSERT_EQ(Read(1), "10.0.0.7");
  const SaleSlots before = answers_;
  // Lengths that are not a multiple of ten, or that exceed 100, are refused.
  for (int length : {105, 95, 15, 25, 110, 255, 1}) {
    Store(2, SaleFrame(0, static_cast<std::uint8_t>(length), std::vector<std::uint8_t>(100, 9)));
    EXPECT_EQ(Read(2), "") << "length " << length;
    EXPECT_EQ(saleNumber_, 1) << "length " << length;
    EXPECT_EQ(link_->InFlight.SaleRecordCount, 1) << "length " << length;
    EXPECT_EQ(answers_, before) << "length " << length;
    // The refused frame is still copied into the buffer, even though the slots and counters stay
    // as they were.
    EXPECT_EQ(link_->SaleReceiveBuffer(4), length) << "the buffer holds the rejected frame";
  }
}

TEST_F(SaleDecoderTest, ShortFrameReadsZerosNotAnEarlierFrame) {
  Store(1, SaleFrame(0, 100, std::vector<std::uint8_t>(100, 255)));
  ASSERT_EQ(Read(1), "10.0.0.7");
  Store(2, SaleFrame(0, 20, {}));  // claims two sales, carries none
  EXPECT_EQ(Read(2), "10.0.0.7");
  EXPECT_EQ(saleNumber_, 2);
  const Sale zero = Expected(0, 0, "00:00", "1386/00/00", 0, 0, 0);
  ExpectSale(answers_, 1, zero, "sale 1");
  ExpectSale(answers_, 2, zero, "sale 2");
  // Only two sales are decoded, so slot group 3 is left as row 1 set it.
  ExpectSale(answers_, 3, Expected(1, 1023, "31:63", "1401/15/31", 2047, 131071, 131071),
             "sale 3 keeps the earlier frame's values");
}

TEST_F(SaleDecoderTest, LongDataFillsTheBufferAndDecodes) {
  std::vector<std::vector<std::uint8_t>> records(9, std::vector<std::uint8_t>(10, 0));
  records.push_back(kWorkedSale);
  std::string data = SaleFrame(0, 100, Sales(records));
  // Data longer than the frame still lands in the buffer up to at least position 150.
  data.resize(200, static_cast<char>(0xAB));
  Store(1, data);
  EXPECT_EQ(Read(1), "10.0.0.7");
  EXPECT_EQ(link_->SaleReceiveBuffer(150), 0xAB);
  ExpectSale(answers_, 10, Expected(1, 298, "09:30", "1391/03/14", 332, 66036, 1000), "sale 10");
}

TEST_F(SaleDecoderTest, IndexIsRoundedHalfToEven) {
  for (std::size_t row = 1; row <= 4; ++row) {
    Store(row, SaleFrame(0, 0, {}), 0, "row" + std::to_string(row));
  }
  const struct {
    double Index;
    const char* Ip;
  } cases[] = {{1.0, "row1"}, {1.4, "row1"}, {1.5, "row2"}, {2.5, "row2"},
               {2.6, "row3"}, {3.5, "row4"}, {0.6, "row1"}};
  for (const auto& c : cases) EXPECT_EQ(Read(c.Index), c.Ip) << c.Index;
}

TEST_F(SaleDecoderTest, NoRowChangesNothing) {
  const double rows = static_cast<double>(link_->Log.Rows());
  link_->SaleReceiveBuffer.Fill(7);
  link_->InFlight.SaleRecordCount = 3;
  saleNumber_ = 3;
  answers_.Fill(Variant::Integer(5));
  const auto buffer = link_->SaleReceiveBuffer;
  const SaleSlots slots = answers_;
  for (double index :
       {0.0, 0.5, -0.5, -1.0, rows + 1, rows + 0.6, 1e300, -1e300,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(Read(index), "") << index;
    EXPECT_EQ(link_->SaleReceiveBuffer, buffer) << index;
    EXPECT_EQ(saleNumber_, 3) << index;
    EXPECT_EQ(link_->InFlight.SaleRecordCount, 3) << index;
    EXPECT_EQ(answers_, slots) << index;
  }
}

TEST_F(SaleDecoderTest, SaleConvertCopiesWhatItIsGiven) {
  link_->SaleReceiveBuffer.Fill(9);
  EXPECT_EQ(SaleConvert(*link_, ""), 0);
  EXPECT_EQ(link_->SaleReceiveBuffer(1), 9);
  // Bytes are copied one per position as unsigned values, so 0xFF reads back as 255.
  EXPECT_EQ(SaleConvert(*link_, std::string("\x01\x00\xFF", 3)), 0);
  EXPECT_EQ(link_->SaleReceiveBuffer(1), 1);
  EXPECT_EQ(link_->SaleReceiveBuffer(2), 0);
  EXPECT_EQ(link_->SaleReceiveBuffer(3), 255);
  EXPECT_EQ(link_->SaleReceiveBuffer(4), 9) << "positions beyond the text keep their content";
  // 300 bytes reach at least position 150 of the buffer.
  EXPECT_EQ(SaleConvert(*link_, std::string(300, '\x05')), 0);
  EXPECT_EQ(link_->SaleReceiveBuffer(150), 5);
}

}  // namespace
}  // namespace scalelink::sales
