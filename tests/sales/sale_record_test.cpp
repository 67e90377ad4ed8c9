/*
 * Checks the sale record codec three ways. The worked sale must encode to its stored bytes and
 * decode back unchanged. Random sales spanning every field's range must survive the encoder, the
 * decoder and ReadSalePacket. A value one past any field's range must make EncodeSaleRecord throw
 * std::out_of_range.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/frame.h"
#include "sale_frame.h"
#include "sales/sale_decoder.h"
#include "sales/sale_records.h"

namespace scalelink::sales {
namespace {

using test::WorkedSale;

TEST(SaleRecord, WorkedSaleEncodesToItsKnownBytes) {
  // The byte list in sale_frame.h and the record in sale_records.h describe the same sale, so this
  // pins the encoder to fixed bytes as well as to its own decoder.
  const SaleRecordBytes bytes = EncodeSaleRecord(WorkedSale());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), test::kWorkedSale);
  EXPECT_EQ(DecodeSaleRecord(bytes), WorkedSale());
}

// Random sales over every field's full range survive the trip through the frame decoder that
// the PC runs on a sale packet.
TEST(SaleRecord, RandomSalesRoundTripThroughReadSalePacket) {
  // The fixed seed 7 gives the same 200 rounds on every run, so a failure reproduces.
  std::mt19937 rng(7);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  auto link = std::make_unique<link::LinkState>();
  SaleSlots answers;
  std::uint8_t count = 0;
  for (int round = 0; round < 200; ++round) {
    // Each packet holds one to ten sales, whose encoded records are appended back to back as the
    // frame payload.
    std::vector<SaleRecord> sales(static_cast<std::size_t>(pick(1, 10)));
    std::vector<std::uint8_t> payload;
    for (SaleRecord& s : sales) {
      // Each range matches the field's bit width, with the upper bound being the largest value
      // that encodes: 1023 for memory, 31 for hour, 2047 for invoice and 131071 for price and
      // weight. Years 1386 to 1401 are the sixteen values whose neighbours are refused below.
      s.Vazni = pick(0, 1) == 1;
      s.Memory = static_cast<std::uint16_t>(pick(0, 1023));
      s.Hour = static_cast<std::uint8_t>(pick(0, 31));
      s.Minute = static_cast<std::uint8_t>(pick(0, 63));
      s.Year = static_cast<std::int16_t>(pick(1386, 1401));
      s.Month = static_cast<std::uint8_t>(pick(0, 15));
      s.Day = static_cast<std::uint8_t>(pick(0, 31));
      s.FactorNo = static_cast<std::uint16_t>(pick(0, 2047));
      s.Price = static_cast<std::uint32_t>(pick(0, 131071));
      s.Weight = static_cast<std::uint32_t>(pick(0, 131071));
      const SaleRecordBytes bytes = EncodeSaleRecord(s);
      payload.insert(payload.end(), bytes.begin(), bytes.end());
      ASSERT_EQ(DecodeSaleRecord(bytes), s);
    }
    // Log row 1 of a private LinkState is overwritten each round, so the reader sees only this
    // round's frame, logged with code 20 and aux 5.
    link->Log(1) = {"127.0.0.2", link::BuildFrame(20, payload, 5), 20, false, 5};
    // answers and count are reused across rounds, so the count check proves each call rewrites
    // them.
    ASSERT_EQ(ReadSalePacket(*link, 1, answers, count), "127.0.0.2");
    ASSERT_EQ(count, sales.size());
    for (std::size_t k = 0; k < sales.size(); ++k) {
      const SaleRecord& s = sales[k];
      // Each sale takes seven 1-based answer slots, 7k+1 to 7k+7. For example, the second sale (k
      // = 1) fills slots 8 to 14.
      const std::size_t b = 7 * k;
      char time[8], date[16];
      // Time and date come back as zero-padded text: hour 9 and minute 30 give "09:30", and 1391,
      // 3, 14 give "1391/03/14".
      std::snprintf(time, sizeof time, "%02d:%02d", s.Hour, s.Minute);
      std::snprintf(date, sizeof date, "%04d/%02d/%02d", s.Year, s.Month, s.Day);
      ASSERT_EQ(answers(b + 1), Variant::Double(s.Vazni ? 1 : 0));
      ASSERT_EQ(answers(b + 2), Variant::Integer(static_cast<std::int16_t>(s.Memory)));
      ASSERT_EQ(answers(b + 3), Variant::Text(time));
      ASSERT_EQ(answers(b + 4), Variant::Text(date));
      ASSERT_EQ(answers(b + 5), Variant::Single(static_cast<float>(s.FactorNo)));
      ASSERT_EQ(answers(b + 6), Variant::Double(s.Price));
      ASSERT_EQ(answers(b + 7), Variant::Double(s.Weight));
    }
  }
}

TEST(SaleRecord, RefusesFieldsItsBitsCannotHold) {
  const struct {
    const char* Name;
    void (*Spoil)(SaleRecord&);
  } cases[] = {
      {"memory 1024", [](SaleRecord& s) { s.Memory = 1024; }},
      {"hour 32", [](SaleRecord& s) { s.Hour = 32; }},
      {"minute 64", [](SaleRecord& s) { s.Minute = 64; }},
      {"year 1385", [](SaleRecord& s) { s.Year = 1385; }},
      {"year 1402", [](SaleRecord& s) { s.Year = 1402; }},
      {"month 16", [](SaleRecord& s) { s.Month = 16; }},
      {"day 32", [](SaleRecord& s) { s.Day = 32; }},
      {"invoice 2048", [](SaleRecord& s) { s.FactorNo = 2048; }},
      {"price 131072", [](SaleRecord& s) { s.Price = 131072; }},
      {"weight 131072", [](SaleRecord& s) { s.Weight = 131072; }},
  };
  for (const auto& c : cases) {
    // Each case spoils one field of an otherwise valid sale, so the throw can only come from that
    // field.
    SaleRecord sale = WorkedSale();
    c.Spoil(sale);
    EXPECT_THROW(EncodeSaleRecord(sale), std::out_of_range) << c.Name;
  }
}

}  // namespace
}  // namespace scalelink::sales
