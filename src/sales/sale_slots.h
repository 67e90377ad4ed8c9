#pragma once
// Where a decoded sale report sits in SaleAnswers, and the ReceiveSalePacket event made of it:
// seven slots per sale, sale k (from 0) in slots 7k+1 .. 7k+7, the report's repeat byte in slot 80.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "values/variant.h"

namespace scalelink::sales {

// A sale's slots, in the order the decoder fills them.
enum class SaleSlot : std::size_t {
  Vazni = 1,  // Double, 1 sold by weight, 0 by count
  Memory,     // Integer
  TimeStr,    // Text "HH:MM"
  DateStr,    // Text "YYYY/MM/DD"
  FactorNo,   // Single
  Price,      // Double
  Weight,     // Double
};
constexpr std::size_t kSlotsPerSale = 7;
// Slot of SaleAnswers that holds the frame's repeat byte (the record's Aux).
constexpr std::size_t kAuxSlot = 80;

// The SaleAnswers slot of field f of sale k (from 0).
constexpr std::size_t SlotOf(int k, SaleSlot f) {
  return kSlotsPerSale * static_cast<std::size_t>(k) + static_cast<std::size_t>(f);
}

static_assert(SlotOf(0, SaleSlot::Vazni) == 1 && SlotOf(9, SaleSlot::Weight) == 70 &&
              SlotOf(9, SaleSlot::Weight) < kAuxSlot);

// The nine values of the ReceiveSalePacket event for sale k (from 0), read from the decoded
// slots through slot(i): Vazni, DateStr, TimeStr, Memory, FactorNo, Price, Weight, IP, ISRepeat.
template <class ReadSlot>
std::vector<Variant> SaleEventArgs(const ReadSlot& slot, int k, const std::string& ip) {
  const auto at = [&](SaleSlot f) -> Variant { return slot(SlotOf(k, f)); };
  return {
      Variant::Byte(static_cast<std::uint8_t>(at(SaleSlot::Vazni).AsDouble())),
      Variant::Text(at(SaleSlot::DateStr).AsText()),
      Variant::Text(at(SaleSlot::TimeStr).AsText()),
      Variant::Integer(static_cast<std::int16_t>(at(SaleSlot::Memory).AsDouble())),
      Variant::Integer(static_cast<std::int16_t>(at(SaleSlot::FactorNo).AsDouble())),
      Variant::Double(at(SaleSlot::Price).AsDouble()),
      Variant::Double(at(SaleSlot::Weight).AsDouble()),
      Variant::Text(ip),
      Variant::Integer(Variant(slot(kAuxSlot)).byte()),
  };
}

}  // namespace scalelink::sales
