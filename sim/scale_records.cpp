/*
 * Encodes and decodes the payload bytes of the scale's records against ScaleState fields. Decoders
 * read through At, which counts from 1 and yields zero past the end, so a short request never
 * reads out of range and leaves the fields it does not reach at zero. Multi-byte numbers go
 * through BigEndian and PutBigEndian, most significant byte first.
 */
#include "sim/scale_records.h"

#include <algorithm>

namespace scalelink::sim {

namespace {

// Byte j (from 1) of bytes, 0 beyond its end: a short request reads as zero-filled.
std::uint8_t At(std::span<const std::uint8_t> bytes, std::size_t j) {
  return j >= 1 && j <= bytes.size() ? bytes[j - 1] : 0;
}

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes, std::size_t first, int count) {
  std::uint32_t value = 0;
  // Each step shifts the earlier bytes up by eight bits: {0x01, 0x02, 0x03} reads as 0x010203.
  for (int k = 0; k < count; ++k) value = (value << 8) | At(bytes, first + k);
  return value;
}

void PutBigEndian(Payload& out, std::uint32_t value, int count) {
  out.reserve(out.size() + static_cast<std::size_t>(count));
  // Writes the low count bytes of value, highest first, and drops any higher bytes: 0x01234567
  // with count 3 puts 0x23, 0x45, 0x67.
  for (int k = count - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

}  // namespace

Payload EncodeMemoryRecord(const ProductMemory& memory) {
  // 1 + 15 + 3 + 4 + 4 makes the full 27-byte record.
  Payload out{memory.RecordType};
  out.insert(out.end(), memory.Name.begin(), memory.Name.end());
  PutBigEndian(out, memory.UnitPrice, 3);
  PutBigEndian(out, memory.GPrice, 4);
  PutBigEndian(out, memory.GWeight, 4);
  return out;
}

ProductMemory DecodeMemoryRecord(std::span<const std::uint8_t> bytes, const ProductMemory& keep) {
  ProductMemory memory = keep;
  memory.RecordType = At(bytes, 1);
  for (int i = 0; i < kNameLength; ++i) memory.Name[i] = At(bytes, 2 + i);
  memory.UnitPrice = BigEndian(bytes, 17, 3);
  // A 19-byte write stops after the unit price and leaves GPrice and GWeight as they are in keep.
  // A shorter write still zero-fills the name and the price.
  if (bytes.size() >= kMemoryRecordBytes) {
    memory.GPrice = BigEndian(bytes, 20, 4);
    memory.GWeight = BigEndian(bytes, 24, 4);
  }
  return memory;
}

Payload EncodeIdentity(const ScaleState& state) {
  Payload out{state.ModelVersion};
  out.insert(out.end(), state.Serial.begin(), state.Serial.end());
  // ModelVersion, the ten serial codes and this zero make up the 12-byte block; DecodeIdentity
  // does not read the trailing byte.
  out.push_back(0);
  return out;
}

void DecodeIdentity(std::span<const std::uint8_t> bytes, ScaleState& state) {
  state.ModelVersion = At(bytes, 1);
  for (int i = 0; i < kSerialLength; ++i) state.Serial[i] = At(bytes, 2 + i);
}

Payload EncodeClock(const ClockDate& clock) {
  // The year 1391 travels as 91. Years outside 1300..1555 keep only their low byte.
  return {clock.Minute, clock.Hour, clock.Day, clock.Month,
          static_cast<std::uint8_t>((clock.Year - 1300) & 0xFF)};
}

ClockDate DecodeClock(std::span<const std::uint8_t> bytes) {
  return ClockDate{At(bytes, 1), At(bytes, 2), At(bytes, 3), At(bytes, 4),
                   static_cast<std::int16_t>(1300 + At(bytes, 5))};
}

Payload EncodeDescription(const ScaleState& state) {
  Payload out(state.ShopName.begin(), state.ShopName.end());
  out.insert(out.end(), state.EndMessage.begin(), state.EndMessage.end());
  return out;
}

void DecodeDescription(std::span<const std::uint8_t> bytes, ScaleState& state) {
  for (int i = 0; i < kLineLength; ++i) {
    state.ShopName[i] = At(bytes, 1 + i);
    // Bytes 1..48 fill the shop name and bytes 49..96 fill the closing message.
    state.EndMessage[i] = At(bytes, 1 + kLineLength + i);
  }
}

Payload EncodeDisplay(const ScaleState& state) {
  Payload out(state.Display.begin(), state.Display.end());
  PutBigEndian(out, state.DisplayNumber, 2);
  return out;
}

Payload EncodeVersion(const ScaleState& state) {
  Payload out;
  PutBigEndian(out, state.VersionNumber, 4);
  out.push_back(state.VersionTens);
  out.push_back(state.VersionUnits);
  return out;
}

Payload EncodeWeight(std::uint32_t weight) {
  Payload out;
  PutBigEndian(out, weight & 0xFFFFFF, 3);
  return out;
}

}  // namespace scalelink::sim
