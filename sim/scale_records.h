#pragma once
// The byte layouts a scale keeps its settings in on the wire: what its answers carry and what
// the PC's write requests bring. Payload bytes only; frame.h adds header and check bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "sim/scale_state.h"

namespace scalelink::sim {

using Payload = std::vector<std::uint8_t>;

constexpr int kMemoryRecordBytes = 27;       // type, 15 name codes, unit price, GPrice, GWeight
constexpr int kShortMemoryRecordBytes = 19;  // the same without GPrice and GWeight
constexpr int kIdentityBytes = 12;

// Product memory record. Decoding takes 19 or 27 bytes; fields the bytes do not reach keep the
// values of `keep` (a write without GPrice and GWeight leaves them alone).
Payload EncodeMemoryRecord(const ProductMemory& memory);
ProductMemory DecodeMemoryRecord(std::span<const std::uint8_t> bytes, const ProductMemory& keep);

// Identity block: model and version nibbles, serial codes 1-3, 4-7, 8-10, then a zero byte.
Payload EncodeIdentity(const ScaleState& state);
void DecodeIdentity(std::span<const std::uint8_t> bytes, ScaleState& state);

// Clock record: minute, hour, day, month, year - 1300.
Payload EncodeClock(const ClockDate& clock);
ClockDate DecodeClock(std::span<const std::uint8_t> bytes);

// Description record: shop name then closing message, 48 scale codes each.
Payload EncodeDescription(const ScaleState& state);
void DecodeDescription(std::span<const std::uint8_t> bytes, ScaleState& state);

// 16 display bytes and the display's 16-bit number, high byte first.
Payload EncodeDisplay(const ScaleState& state);
// The 32-bit version number (most significant byte first), then its two digits.
Payload EncodeVersion(const ScaleState& state);
// The live weight, 24 bits, most significant byte first.
Payload EncodeWeight(std::uint32_t weight);

}  // namespace scalelink::sim
