/*
 * Builds and converts ScaleState contents. Product names and description lines become scale codes
 * and back through a model's encoding tables, and serial numbers become seven-segment codes and
 * back. It also stamps sale records with the scale's clock and runs the two EEPROM maintenance
 * operations. Each text conversion builds its own tables through TablesFor on every call.
 */
#include "sim/scale_state.h"

#include <stdexcept>
#include <string>

#include "encoding/char_tables.h"
#include "encoding/conversions.h"

namespace scalelink::sim {

namespace {

// Tables of their own, so encoding here never disturbs the thread's encoding state.
encoding::EncodingState TablesFor(std::int16_t model) {
  encoding::EncodingState state;
  state.ModelCode = model;
  encoding::BuildScaleToPcTable(state);
  encoding::BuildPcToScaleTable(state);
  return state;
}

std::string TrimSpaces(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // For "  ab  ", first is 2 and last is 3, which gives "ab"; a string of only spaces returns
  // early as empty.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::array<std::uint8_t, kNameLength> NameCodes(std::string_view text, std::int16_t model) {
  encoding::EncodingState state = TablesFor(model);
  encoding::TextToScaleCodes(state, text, false);
  std::array<std::uint8_t, kNameLength> codes{};
  // TextToScaleCodes fills the encoding state's fields, and they are read back counting from 1.
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = state.ScaleTextField(i + 1);
  return codes;
}

ScaleLine LineCodes(std::string_view text, std::int16_t model) {
  encoding::EncodingState state = TablesFor(model);
  encoding::TextToScaleCodes(state, text, true);
  ScaleLine codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = state.ScaleTextField(i + 1);
  return codes;
}

std::string CodesText(std::span<const std::uint8_t> codes, std::int16_t model) {
  const encoding::EncodingState state = TablesFor(model);
  std::string text;
  for (std::uint8_t code : codes) text += encoding::ScaleCodeToText(state, code);
  return TrimSpaces(text);
}

ProductMemory Product(std::string_view name, std::uint32_t unitPrice, std::uint8_t type,
                      std::int16_t model) {
  ProductMemory memory;
  memory.Name = NameCodes(name, model);
  // A name that encodes to all blanks, such as an empty one, marks the memory cleared with type 0.
  // Otherwise type 1 gives 171.
  const bool cleared = memory.Name == BlankCodes<kNameLength>();
  memory.RecordType = static_cast<std::uint8_t>(cleared ? 0 : 170 + type);
  // Only 24 bits travel in the record.
  memory.UnitPrice = unitPrice & 0xFFFFFF;
  return memory;
}

std::array<std::uint8_t, kSerialLength> SerialCodes(std::string_view serial) {
  const std::string normal = encoding::NormalizeSerial(serial);
  // Any form that does not normalize to exactly ten characters is rejected.
  if (normal.size() != kSerialLength) {
    throw std::invalid_argument("not a serial number: \"" + std::string(serial) + "\"");
  }
  std::array<std::uint8_t, kSerialLength> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Each character is converted on its own, as a one-character view.
    codes[i] = encoding::DigitToSegments(std::string_view(&normal[i], 1));
  }
  return codes;
}

std::string SerialText(const std::array<std::uint8_t, kSerialLength>& codes) {
  std::string text;
  for (std::uint8_t code : codes) text += encoding::SegmentsToDigit(code);
  return text;
}

sales::SaleRecord SaleNow(const ScaleState& state, std::uint16_t memory, std::uint32_t price,
                          std::uint32_t weight, bool byWeight) {
  sales::SaleRecord sale;
  sale.Vazni = byWeight;
  sale.Memory = memory;
  sale.Hour = state.Clock.Hour;
  sale.Minute = state.Clock.Minute;
  // A record has four bits for the year, counted from 1386: a clock past 1401 keeps only the
  // low four bits of its offset, as the scales in service do.
  sale.Year = static_cast<std::int16_t>(1386 + ((state.Clock.Year - 1386) % 16 + 16) % 16);
  sale.Month = state.Clock.Month;
  sale.Day = state.Clock.Day;
  sale.FactorNo = state.FactorNumber;
  sale.Price = price;
  sale.Weight = weight;
  return sale;
}

void EraseEeprom(ScaleState& state) {
  // The clock, weight, identity, counters and sale memory are left untouched.
  state.Memories.fill(ProductMemory{});
  state.ShopName = BlankCodes<kLineLength>();
  state.EndMessage = BlankCodes<kLineLength>();
  ++state.Erasures;
}

void LoadDefaultEeprom(ScaleState& state) {
  // Erasures is saved and restored, so a default load counts only in DefaultLoads and not also as
  // an erasure.
  const int erasures = state.Erasures;
  EraseEeprom(state);
  state.Erasures = erasures;
  state.FactorNumber = 0;
  state.AccessFlags = 0;
  state.ManagerLock = false;
  ++state.DefaultLoads;
}

}  // namespace scalelink::sim
