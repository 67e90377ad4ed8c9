#pragma once
// Decoding of sale frames: up to ten 10-byte sale records behind a length byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "link/sale_record.h"
#include "sales/sale_slots.h"
#include "values/slots.h"
#include "values/variant.h"

namespace scalelink::sales {

using SaleSlots = Slots<Variant, 150>;

// The record layout lives with the frames (link/sale_record.h); the sales side keeps its names.
using link::kMaxSales;
using link::kSaleRecordBytes;
using SaleRecord = link::SaleRecord;
using SaleRecordBytes = link::SaleRecordBytes;
using link::DecodeSaleRecord;
using link::EncodeSaleRecord;

using link::FormatSale;
using link::SaleTexts;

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
