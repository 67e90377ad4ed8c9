#include "sales/sale_decoder.h"

#include <optional>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "link/frame_layout.h"
#include "link/receiver.h"

namespace scalelink::sales {

namespace {

constexpr int kLengthPosition = 4;
constexpr int kFirstYear = 1386;

// Whole number in decimal with at least `width` digits ("#00", "#0000").
std::string Padded(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void CheckRange(const char* field, long value, long low, long high) {
  if (value < low || value > high) {
    throw std::out_of_range(std::string("sale ") + field + " " + std::to_string(value) +
                            " outside " + std::to_string(low) + ".." + std::to_string(high));
  }
}

// Sale k (from 0) into its seven slots.
void DecodeSale(const link::LinkState& link, int k, SaleSlots& answers) {
  SaleRecordBytes bytes;
  for (int j = 0; j < kSaleRecordBytes; ++j) {
    bytes[j] = link.SaleReceiveBuffer(link::PayloadPosition(kSaleRecordBytes * k + j + 1));
  }
  const SaleRecord sale = DecodeSaleRecord(bytes);

  const auto slot = [&](SaleSlot f) -> Variant& { return answers(SlotOf(k, f)); };
  slot(SaleSlot::Vazni) = Variant::Double(sale.Vazni ? 1 : 0);
  slot(SaleSlot::Memory) = Variant::Integer(static_cast<std::int16_t>(sale.Memory));
  slot(SaleSlot::TimeStr) = Variant::Text(Padded(sale.Hour, 2) + ":" + Padded(sale.Minute, 2));
  slot(SaleSlot::DateStr) =
      Variant::Text(Padded(sale.Year, 4) + "/" + Padded(sale.Month, 2) + "/" + Padded(sale.Day, 2));
  slot(SaleSlot::FactorNo) = Variant::Single(static_cast<float>(sale.FactorNo));
  slot(SaleSlot::Price) = Variant::Double(sale.Price);
  slot(SaleSlot::Weight) = Variant::Double(sale.Weight);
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
  sale.Hour = static_cast<std::uint8_t>(4 * (p[3] >> 5) + (p[4] & 3));
  sale.Vazni = (p[4] >> 7) != 0;
  sale.FactorNo =
      static_cast<std::uint16_t>(256 * ((p[4] >> 4) & 7) + 16 * (p[4] & 12) + (p[5] & 63));
  sale.Price = 65536u * ((p[5] >> 6) & 1) + 256u * p[6] + p[7];
  sale.Weight = 65536u * (p[5] >> 7) + 256u * p[8] + p[9];
  return sale;
}

SaleRecordBytes EncodeSaleRecord(const SaleRecord& sale) {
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

std::int16_t SaleConvert(link::LinkState& link, std::string_view msg) {
  for (std::size_t i = 1; i <= msg.size() && i <= link::kBufferSize; ++i) {
    link.SaleReceiveBuffer(i) = static_cast<std::uint8_t>(msg[i - 1]);
  }
  return 0;
}

std::optional<std::string> DecodeSalePacket(link::LinkState& link, const link::PacketRecord& record,
                                            SaleSlots& SaleAnswers, std::uint8_t& SaleNumber) {
  // A frame shorter than its length byte claims must read its missing bytes as 0, not as what
  // an earlier frame left in the buffer.
  link.SaleReceiveBuffer.Fill(0);
  SaleConvert(link, record.Data);

  const int length = link.SaleReceiveBuffer(kLengthPosition);
  if (!link::IsSaleDataLength(length)) return std::nullopt;

  const auto count = static_cast<std::uint8_t>(length / kSaleRecordBytes);
  link.InFlight.SaleRecordCount = count;
  SaleNumber = count;
  SaleAnswers(kAuxSlot) = Variant::Byte(record.Aux);
  for (int k = 0; k < count; ++k) DecodeSale(link, k, SaleAnswers);
  return TrimBlanks(record.IP);
}

std::string ReadSalePacket(link::LinkState& link, double Index, SaleSlots& SaleAnswers,
                           std::uint8_t& SaleNumber) {
  const std::size_t row = link::LogRowOf(link.Log, Index);
  if (row == 0) return {};
  // A copy: the record must not change under the decoder.
  const link::PacketRecord record = link.Log(row);
  return DecodeSalePacket(link, record, SaleAnswers, SaleNumber).value_or(std::string());
}

}  // namespace scalelink::sales
