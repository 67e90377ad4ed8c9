#pragma once
// Decoding of sale frames: up to ten 10-byte sale records behind a length byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "sales/sale_slots.h"
#include "values/slots.h"
#include "values/variant.h"

namespace scalelink::sales {

using SaleSlots = Slots<Variant, 150>;

constexpr int kSaleRecordBytes = 10;
constexpr int kMaxSales = 10;

// One sale as a scale stores it: ten bytes, the fields packed bit by bit.
struct SaleRecord {
  bool Vazni = false;          // sold by weight
  std::uint16_t Memory = 0;    // product memory, 0..1023
  std::uint8_t Hour = 0;       // 0..31 as stored
  std::uint8_t Minute = 0;     // 0..63 as stored
  std::int16_t Year = 1386;    // Solar Hijri, 1386..1401
  std::uint8_t Month = 0;      // 0..15 as stored
  std::uint8_t Day = 0;        // 0..31 as stored
  std::uint16_t FactorNo = 0;  // invoice number, 0..2047
  std::uint32_t Price = 0;     // 0..131071, the scale's units
  std::uint32_t Weight = 0;    // 0..131071, the scale's units
  bool operator==(const SaleRecord&) const = default;
};

using SaleRecordBytes = std::array<std::uint8_t, kSaleRecordBytes>;

// The fields of ten sale record bytes.
SaleRecord DecodeSaleRecord(std::span<const std::uint8_t, kSaleRecordBytes> bytes);
// The ten bytes of a sale. Throws std::out_of_range for a field its bits cannot hold, so a value
// is never stored cut short.
SaleRecordBytes EncodeSaleRecord(const SaleRecord& sale);

// Copies the bytes of msg (at most 150) into SaleReceiveBuffer from position 1; later positions
// keep their content. Always 0.
std::int16_t SaleConvert(link::LinkState& link, std::string_view msg);

// Decodes PacketLog row Index into SaleAnswers (laid out as sale_slots.h says) and
// SaleNumber and returns the record's IP trimmed of blanks. Empty text, and nothing but
// SaleReceiveBuffer changed, for a missing row or a length byte that is not 0, 10, ..., 100.
// Decodes one stored packet as ReadSalePacket does; nullopt when its length byte is rejected.
std::optional<std::string> DecodeSalePacket(link::LinkState& link, const link::PacketRecord& record,
                                            SaleSlots& SaleAnswers, std::uint8_t& SaleNumber);
std::string ReadSalePacket(link::LinkState& link, double Index, SaleSlots& SaleAnswers,
                           std::uint8_t& SaleNumber);

}  // namespace scalelink::sales
