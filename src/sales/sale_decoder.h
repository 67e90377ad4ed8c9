#pragma once
// Decoding of sale frames: up to ten 10-byte sale records behind a length byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/variant.h"
#include "link/link_state.h"
#include "link/slots.h"

namespace scalelink::sales {

using SaleSlots = Slots<Variant, 150>;

// Slot of SaleAnswers that holds the frame's repeat byte (the record's Aux).
constexpr std::size_t kAuxSlot = 80;
constexpr int kSaleRecordBytes = 10;
constexpr int kMaxSales = 10;

// The PacketLog row an automation index names: rounded half to even, as automation converts a
// double to a whole number. 0 when no row has that index (NaN, infinite, negative, too large).
std::size_t LogRowOf(const link::PacketLog& log, double Index);

// Copies the bytes of msg (at most 150) into SaleReceiveBuffer from position 1; later positions
// keep their content. Always 0.
std::int16_t SaleConvert(link::LinkState& link, std::string_view msg);

// Decodes PacketLog row Index into SaleAnswers (7 slots per sale, slot 80 the repeat byte) and
// SaleNumber and returns the record's IP trimmed of blanks. Empty text, and nothing but
// SaleReceiveBuffer changed, for a missing row or a length byte that is not 0, 10, ..., 100.
// Decodes one record as ReadSalePacket does; nullopt when its length byte is rejected.
std::optional<std::string> DecodeSaleRecord(link::LinkState& link, const link::PacketRecord& record,
                                            SaleSlots& SaleAnswers, std::uint8_t& SaleNumber);
std::string ReadSalePacket(link::LinkState& link, double Index, SaleSlots& SaleAnswers,
                           std::uint8_t& SaleNumber);

}  // namespace scalelink::sales
