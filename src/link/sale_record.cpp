/*
 * Packs and unpacks the ten-byte sale record field by field, and reads every record of a sale
 * report frame as its length byte announces. EncodeSaleRecord checks each field against its bit
 * width before packing. DecodeSaleRecord is its inverse, and FormatSale turns a decoded record
 * into date and time texts.
 */
#include "link/sale_record.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "link/frame_layout.h"

namespace scalelink::link {

namespace {

constexpr int kFirstYear = 1386;
// Frame byte 4 (1-based) is the length byte, so a frame shorter than this has none to read.
constexpr std::size_t kLengthPosition = 4;

void CheckRange(const char* field, long value, long low, long high) {
  if (value < low || value > high) {
    throw std::out_of_range(std::string("sale ") + field + " " + std::to_string(value) +
                            " outside " + std::to_string(low) + ".." + std::to_string(high));
  }
}

}  // namespace

SaleRecord DecodeSaleRecord(std::span<const std::uint8_t, kSaleRecordBytes> bytes) {
  const auto& p = bytes;
  SaleRecord sale;
  sale.Memory = static_cast<std::uint16_t>(256 * (p[1] & 3) + p[0]);
  sale.Minute = static_cast<std::uint8_t>(p[1] >> 2);
  sale.Month = static_cast<std::uint8_t>(p[2] >> 4);
  sale.Year = static_cast<std::int16_t>(kFirstYear + (p[2] & 15));
  sale.Day = static_cast<std::uint8_t>(p[3] & 31);
  // Hour is split: bits 2..4 sit in p[3] bits 5..7 and bits 0..1 in p[4] bits 0..1. Hour 13 is
  // stored as 3 and 1 and read back as 4*3+1.
  sale.Hour = static_cast<std::uint8_t>(4 * (p[3] >> 5) + (p[4] & 3));
  sale.Vazni = (p[4] >> 7) != 0;
  // FactorNo gathers eleven bits from three places: bits 8..10 from p[4] bits 4..6, bits 6..7 from
  // p[4] bits 2..3 (masking with 12 and multiplying by 16 gives 64 or 128), and bits 0..5 from
  // p[5]. Invoice 1000 is stored as 3, 3 and 40, read back as 768+192+40.
  sale.FactorNo =
      static_cast<std::uint16_t>(256 * ((p[4] >> 4) & 7) + 16 * (p[4] & 12) + (p[5] & 63));
  // Price and weight are 17 bits each: their top bits are p[5] bits 6 and 7, the rest big-endian
  // in two bytes.
  sale.Price = 65536u * ((p[5] >> 6) & 1) + 256u * p[6] + p[7];
  sale.Weight = 65536u * (p[5] >> 7) + 256u * p[8] + p[9];
  return sale;
}

SaleRecordBytes EncodeSaleRecord(const SaleRecord& sale) {
  // All fields are checked before any packing, so an oversized value throws instead of spilling
  // into a neighbouring field.
  CheckRange("memory", sale.Memory, 0, 1023);
  CheckRange("hour", sale.Hour, 0, 31);
  CheckRange("minute", sale.Minute, 0, 63);
  CheckRange("year", sale.Year, kFirstYear, kFirstYear + 15);
  CheckRange("month", sale.Month, 0, 15);
  CheckRange("day", sale.Day, 0, 31);
  CheckRange("invoice number", sale.FactorNo, 0, 2047);
  CheckRange("price", static_cast<long>(sale.Price), 0, 131071);
  CheckRange("weight", static_cast<long>(sale.Weight), 0, 131071);
  const unsigned memory = sale.Memory, hour = sale.Hour, factor = sale.FactorNo;
  const unsigned price = sale.Price, weight = sale.Weight;
  SaleRecordBytes p{};
  p[0] = static_cast<std::uint8_t>(memory & 0xFF);
  p[1] = static_cast<std::uint8_t>((sale.Minute << 2) | (memory >> 8));
  p[2] = static_cast<std::uint8_t>((sale.Month << 4) | (sale.Year - kFirstYear));
  p[3] = static_cast<std::uint8_t>(((hour >> 2) << 5) | sale.Day);
  p[4] = static_cast<std::uint8_t>((sale.Vazni ? 0x80 : 0) | ((factor >> 8) << 4) |
                                   (((factor >> 6) & 3) << 2) | (hour & 3));
  p[5] = static_cast<std::uint8_t>(((weight >> 16) << 7) | ((price >> 16) << 6) | (factor & 63));
  p[6] = static_cast<std::uint8_t>((price >> 8) & 0xFF);
  p[7] = static_cast<std::uint8_t>(price & 0xFF);
  p[8] = static_cast<std::uint8_t>((weight >> 8) & 0xFF);
  p[9] = static_cast<std::uint8_t>(weight & 0xFF);
  return p;
}

std::optional<std::vector<SaleRecord>> DecodeSaleReport(std::string_view frame) {
  if (frame.size() < kLengthPosition) return std::nullopt;
  const int length = static_cast<std::uint8_t>(frame[kLengthPosition - 1]);
  if (!IsSaleDataLength(length)) return std::nullopt;
  // A frame shorter than the length it announces is refused rather than read past its end.
  if (frame.size() < static_cast<std::size_t>(FrameLength(length))) return std::nullopt;
  std::vector<SaleRecord> records;
  records.reserve(static_cast<std::size_t>(length / kSaleRecordBytes));
  for (int k = 0; k < length / kSaleRecordBytes; ++k) {
    SaleRecordBytes bytes;
    for (int j = 0; j < kSaleRecordBytes; ++j) {
      // Record k's byte j is payload byte 10k+j+1. PayloadPosition gives its 1-based frame
      // position past the check bytes, hence the -1.
      const int position = PayloadPosition(kSaleRecordBytes * k + j + 1);
      bytes[j] = static_cast<std::uint8_t>(frame[static_cast<std::size_t>(position - 1)]);
    }
    records.push_back(DecodeSaleRecord(bytes));
  }
  return records;
}

SaleTexts FormatSale(const SaleRecord& sale) {
  const auto padded = [](int value, int width) {
    char text[16];
    // Pads with zeros up to width but never truncates: a wider value keeps all its digits.
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return std::string(text);
  };
  return {padded(sale.Year, 4) + "/" + padded(sale.Month, 2) + "/" + padded(sale.Day, 2),
          padded(sale.Hour, 2) + ":" + padded(sale.Minute, 2)};
}

}  // namespace scalelink::link
