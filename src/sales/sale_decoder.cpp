/*
 * Turns sale frames stored in the packet log into SaleAnswers slots. SaleConvert copies a frame's
 * bytes into the link's shared SaleReceiveBuffer. DecodeSalePacket clears that buffer, copies the
 * frame in, checks the length byte and decodes each kSaleRecordBytes-long record into seven slots.
 * It also sets InFlight.SaleRecordCount and SaleNumber. ReadSalePacket finds a log row by index
 * and decodes a copy of it, so each decode overwrites the buffer and the count left by the one
 * before.
 */
#include "sales/sale_decoder.h"

#include <cmath>
#include <optional>
#include <utility>

#include "link/frame_layout.h"
#include "link/receiver.h"

namespace scalelink::sales {

namespace {

constexpr int kLengthPosition = 4;

// Whole number in decimal with at least `width` digits ("#00", "#0000").
std::string TrimBlanks(const std::string& text) {
  // Only spaces are stripped, and only at the two ends: "  A1 " gives "A1", while an empty or
  // all-blank text gives empty text.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Sale k (from 0) into its seven slots.
void DecodeSale(const link::LinkState& link, int k, SaleSlots& answers) {
  SaleRecordBytes bytes;
  for (int j = 0; j < kSaleRecordBytes; ++j) {
    // Byte j of sale k sits at payload position kSaleRecordBytes*k + j + 1. With 10-byte records,
    // sale 1 starts at payload position 11, which PayloadPosition maps into the buffer.
    bytes[j] = link.SaleReceiveBuffer(link::PayloadPosition(kSaleRecordBytes * k + j + 1));
  }
  const SaleRecord sale = DecodeSaleRecord(bytes);

  SaleTexts texts = FormatSale(sale);

  // Writes go to slot 7k+f. For example, sale 1's Price (the sixth field) lands in slot 13.
  const auto slot = [&](SaleSlot f) -> Variant& { return answers(SlotOf(k, f)); };
  slot(SaleSlot::Vazni) = Variant::Double(sale.Vazni ? 1 : 0);
  slot(SaleSlot::Memory) = Variant::Integer(static_cast<std::int16_t>(sale.Memory));
  slot(SaleSlot::TimeStr) = Variant::Text(std::move(texts.Time));
  slot(SaleSlot::DateStr) = Variant::Text(std::move(texts.Date));
  slot(SaleSlot::FactorNo) = Variant::Single(static_cast<float>(sale.FactorNo));
  slot(SaleSlot::Price) = Variant::Double(sale.Price);
  slot(SaleSlot::Weight) = Variant::Double(sale.Weight);
}

}  // namespace

std::int16_t SaleConvert(link::LinkState& link, std::string_view msg) {
  // Copies at most kBufferSize bytes, one-based, and any bytes past the message keep their old
  // content.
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

  // With 10-byte records, a length byte of 30 gives 3 sales.
  const auto count = static_cast<std::uint8_t>(length / kSaleRecordBytes);
  link.InFlight.SaleRecordCount = count;
  SaleNumber = count;
  // The Aux byte is stored even when the count is 0.
  SaleAnswers(kAuxSlot) = Variant::Byte(record.Aux);
  for (int k = 0; k < count; ++k) DecodeSale(link, k, SaleAnswers);
  return TrimBlanks(record.IP);
}

std::string ReadSalePacket(link::LinkState& link, double Index, SaleSlots& SaleAnswers,
                           std::uint8_t& SaleNumber) {
  // A row of 0 means the index matched no row, and the decoder is not run.
  const std::size_t row = link::LogRowOf(link.Log, Index);
  if (row == 0) return {};
  // A copy: the record must not change under the decoder.
  const link::PacketRecord record = link.Log(row);
  return DecodeSalePacket(link, record, SaleAnswers, SaleNumber).value_or(std::string());
}

}  // namespace scalelink::sales
