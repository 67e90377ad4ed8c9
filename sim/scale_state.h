#pragma once
// What a scale remembers: its live weight, product memories, shop texts, clock, numbers, flags,
// identity block, display and the sales it has not yet handed to the PC. Plain data, copied
// freely between threads; the byte layouts on the wire live in scale_records.h.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "sales/sale_decoder.h"

namespace scalelink::sim {

constexpr int kMemoryCount = 771;  // product memories 0..770
constexpr int kNameLength = 15;    // scale codes in a product name
constexpr int kLineLength = 48;    // scale codes in a description line
constexpr int kSerialLength = 10;  // seven-segment codes in a serial number
constexpr int kDisplayBytes = 16;

using ScaleLine = std::array<std::uint8_t, kLineLength>;

constexpr std::uint8_t kBlank = 44;  // the scale's blank

template <std::size_t N>
constexpr std::array<std::uint8_t, N> BlankCodes() {
  std::array<std::uint8_t, N> codes{};
  codes.fill(kBlank);
  return codes;
}

// One product memory, as the memory record carries it.
struct ProductMemory {
  std::uint8_t RecordType = 0;  // 170 + type for a product, 0 for a cleared memory
  std::array<std::uint8_t, kNameLength> Name = BlankCodes<kNameLength>();
  std::uint32_t UnitPrice = 0;  // 24 bits
  std::uint32_t GPrice = 0;
  std::uint32_t GWeight = 0;
  bool operator==(const ProductMemory&) const = default;
};

struct ClockDate {
  std::uint8_t Minute = 30;
  std::uint8_t Hour = 9;
  std::uint8_t Day = 14;
  std::uint8_t Month = 3;
  std::int16_t Year = 1391;  // travels as Year - 1300 in one byte
  bool operator==(const ClockDate&) const = default;
};

struct ScaleState {
  std::uint32_t Weight = 0;  // 24 bits, the scale's own units

  std::array<ProductMemory, kMemoryCount> Memories{};
  ScaleLine ShopName = BlankCodes<kLineLength>();
  ScaleLine EndMessage = BlankCodes<kLineLength>();

  ClockDate Clock;
  std::uint16_t FactorNumber = 0;  // invoice number
  std::uint8_t IDNo = 0;
  std::uint8_t PavilionNo = 0;
  std::uint8_t AccessFlags = 0;
  bool ManagerLock = false;

  // Identity block: model in the high nibble, version in the low one, then the serial number as
  // seven-segment codes (character 7 is the dash, or "0" for a six-digit serial).
  std::uint8_t ModelVersion = 0x12;
  std::array<std::uint8_t, kSerialLength> Serial = {0x41, 0x3B, 0x6B, 0x4D, 0x6E,
                                                    0x7E, 0x08, 0x43, 0x7F, 0x6F};  // 123456-789
  // What the version read reports: a 32-bit number and two digits.
  std::uint32_t VersionNumber = 0x00010203;
  std::uint8_t VersionTens = 1;
  std::uint8_t VersionUnits = 5;

  std::array<std::uint8_t, kDisplayBytes> Display{};
  std::uint16_t DisplayNumber = 0;

  // Sales not yet handed to the PC, oldest first.
  std::deque<sales::SaleRecord> SaleMemory;

  // What the PC did to this scale.
  int Activations = 0;
  std::uint8_t LastActivationByte = 0;
  int Erasures = 0;
  int DefaultLoads = 0;
};

// Scale codes of host text (UTF-8) through the character tables of `model`: a product name (no
// centring, 15 codes) or a description line (centred, 48 codes), as the PC encodes them.
std::array<std::uint8_t, kNameLength> NameCodes(std::string_view text, std::int16_t model = 1);
ScaleLine LineCodes(std::string_view text, std::int16_t model = 1);
// Host text of scale codes, as the PC decodes them, trimmed of blanks at both ends.
std::string CodesText(std::span<const std::uint8_t> codes, std::int16_t model = 1);

// A product memory holding a named product of type 0 or 1.
ProductMemory Product(std::string_view name, std::uint32_t unitPrice, std::uint8_t type = 0,
                      std::int16_t model = 1);

// Seven-segment codes of a serial number in any form the PC accepts ("ZSN123456-789",
// "123456"); std::invalid_argument for anything else. And back to the ten characters.
std::array<std::uint8_t, kSerialLength> SerialCodes(std::string_view serial);
std::string SerialText(const std::array<std::uint8_t, kSerialLength>& codes);

// A sale of memory `memory` stamped with the scale's clock and invoice number.
sales::SaleRecord SaleNow(const ScaleState& state, std::uint16_t memory, std::uint32_t price,
                          std::uint32_t weight, bool byWeight = true);

// EEPROM maintenance: erasing clears memories and shop texts; loading the defaults does that and
// also resets the invoice number, the access flags and the manager lock.
void EraseEeprom(ScaleState& state);
void LoadDefaultEeprom(ScaleState& state);

}  // namespace scalelink::sim
