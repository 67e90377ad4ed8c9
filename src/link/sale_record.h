#pragma once
// The sale record as scales pack it: ten bytes per sale, the fields packed bit by bit, up to ten
// records in the payload of one sale report. The one place that knows the layout; the sales side
// and the engine both read reports through it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scalelink::link {

constexpr int kSaleRecordBytes = 10;
constexpr int kMaxSales = 10;

// One sale as a scale stores it.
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

// Every record of a report frame (one char per byte), in frame order: as many as its length byte
// (frame byte 4) announces, read from their payload positions past the check bytes. The frame's
// code and check bytes are not looked at. nullopt when the length byte is not 0, 10, ..., 100 or
// the frame is shorter than the length it announces (5 + 5 * ceil(n / 4) bytes).
std::optional<std::vector<SaleRecord>> DecodeSaleReport(std::string_view frame);

// A sale's date and time as its slots and the ReceiveSalePacket event carry them: "YYYY/MM/DD"
// and "HH:MM", each field as stored with at least four or two digits (month 0 reads "00").
struct SaleTexts {
  std::string Date;
  std::string Time;
};
SaleTexts FormatSale(const SaleRecord& sale);

}  // namespace scalelink::link
