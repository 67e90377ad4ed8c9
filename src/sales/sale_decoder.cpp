#include "sales/sale_decoder.h"

#include <optional>

#include <cmath>
#include <cstdio>

#include "link/frame_layout.h"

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

// Sale s (from 1) into slots 7(s-1)+1 .. 7(s-1)+7.
void DecodeSale(const link::LinkState& link, int s, SaleSlots& answers) {
  int p[kSaleRecordBytes];
  for (int k = 0; k < kSaleRecordBytes; ++k) {
    p[k] = link.SaleReceiveBuffer(link::PayloadPosition(kSaleRecordBytes * (s - 1) + k + 1));
  }
  const int memory = 256 * (p[1] & 3) + p[0];
  const int minute = p[1] >> 2;
  const int month = p[2] >> 4;
  const int year = kFirstYear + (p[2] & 15);
  const int day = p[3] & 31;
  const int hour = 4 * (p[3] >> 5) + (p[4] & 3);
  const int vazni = p[4] >> 7;
  const int factorNo = 256 * ((p[4] >> 4) & 7) + 16 * (p[4] & 12) + (p[5] & 63);
  const int price = 65536 * ((p[5] >> 6) & 1) + 256 * p[6] + p[7];
  const int weight = 65536 * (p[5] >> 7) + 256 * p[8] + p[9];

  const std::size_t b = 7 * static_cast<std::size_t>(s - 1);
  answers(b + 1) = Variant::Double(vazni);
  answers(b + 2) = Variant::Integer(static_cast<std::int16_t>(memory));
  answers(b + 3) = Variant::Text(Padded(hour, 2) + ":" + Padded(minute, 2));
  answers(b + 4) = Variant::Text(Padded(year, 4) + "/" + Padded(month, 2) + "/" + Padded(day, 2));
  answers(b + 5) = Variant::Single(static_cast<float>(factorNo));
  answers(b + 6) = Variant::Double(price);
  answers(b + 7) = Variant::Double(weight);
}

}  // namespace

std::size_t LogRowOf(const link::PacketLog& log, double Index) {
  if (!std::isfinite(Index)) return 0;
  double row = std::round(Index);
  // A tie goes to the even neighbour.
  if (std::fabs(Index - std::trunc(Index)) == 0.5) row = 2.0 * std::round(Index / 2.0);
  if (row < 1.0 || row > static_cast<double>(log.Rows())) return 0;
  return static_cast<std::size_t>(row);
}

std::int16_t SaleConvert(link::LinkState& link, std::string_view msg) {
  for (std::size_t i = 1; i <= msg.size() && i <= link::kBufferSize; ++i) {
    link.SaleReceiveBuffer(i) = static_cast<std::uint8_t>(msg[i - 1]);
  }
  return 0;
}

std::optional<std::string> DecodeSaleRecord(link::LinkState& link, const link::PacketRecord& record,
                                            SaleSlots& SaleAnswers, std::uint8_t& SaleNumber) {
  // A frame shorter than its length byte claims must read its missing bytes as 0, not as what
  // an earlier frame left in the buffer.
  link.SaleReceiveBuffer.Fill(0);
  SaleConvert(link, record.Data);

  const int length = link.SaleReceiveBuffer(kLengthPosition);
  if (length % kSaleRecordBytes != 0 || length > kSaleRecordBytes * kMaxSales) return std::nullopt;

  const auto count = static_cast<std::uint8_t>(length / kSaleRecordBytes);
  link.SaleRecordCount = count;
  SaleNumber = count;
  SaleAnswers(kAuxSlot) = Variant::Byte(record.Aux);
  for (int s = 1; s <= count; ++s) DecodeSale(link, s, SaleAnswers);
  return TrimBlanks(record.IP);
}

std::string ReadSalePacket(link::LinkState& link, double Index, SaleSlots& SaleAnswers,
                           std::uint8_t& SaleNumber) {
  const std::size_t row = LogRowOf(link.Log, Index);
  if (row == 0) return {};
  // A copy: the record must not change under the decoder.
  const link::PacketRecord record = link.Log(row);
  return DecodeSaleRecord(link, record, SaleAnswers, SaleNumber).value_or(std::string());
}

}  // namespace scalelink::sales
