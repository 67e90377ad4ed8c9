// Writing one product memory: name, unit price and, on request, the two 32-bit totals.
#include <array>
#include <cmath>
#include <cstdint>

#include "commands/command_values.h"
#include "control/scale_control.h"
#include "encoding/conversions.h"

namespace scalelink {

namespace {

constexpr std::int16_t kMaxMemoryNo = 770;
constexpr float kMaxUnitPrice = 99999;
constexpr double kMaxTotal = 4294967295.0;
constexpr int kProductRecord = 170;  // RecordType of a product is this plus its MemoryType
constexpr std::size_t kNameLength = 15;
// Payload: memory number (2), RecordType, name (15), unit price (3), then GPrice and GWeight (4
// each) when they are written.
constexpr std::size_t kShortPayload = 2 + 1 + kNameLength + 3;
constexpr std::size_t kLongPayload = kShortPayload + 4 + 4;

// Written this way round so that NaN is refused too.
template <class T>
bool InRange(T value, T max) {
  return value >= 0 && value <= max;
}

// Nearest whole number, halves to the even neighbour (the default rounding mode).
std::uint32_t Rounded(double value) {
  return static_cast<std::uint32_t>(std::nearbyint(value));
}

void PutBigEndian(std::uint8_t* out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

commands::Filled commands::FillWriteDirectMemory(encoding::EncodingState& tables,
                                                 std::int16_t MemoryNo, std::int16_t MemoryType,
                                                 std::string_view MemoryName, float UntiPrice,
                                                 double GPrice, double GWeight, bool ChangG) {
  const int recordType = kProductRecord + MemoryType;
  if (!InRange(UntiPrice, kMaxUnitPrice) || !InRange(MemoryNo, kMaxMemoryNo) ||
      !InRange(recordType, 255)) {
    return Refusal::BufferKept;
  }
  if (ChangG && (!InRange(GPrice, kMaxTotal) || !InRange(GWeight, kMaxTotal))) {
    return Refusal::BufferKept;
  }

  std::array<std::uint8_t, kLongPayload> payload{};
  PutBigEndian(&payload[0], static_cast<std::uint32_t>(MemoryNo), 2);
  const std::string_view name = encoding::TrimSpaces(MemoryName);
  encoding::TextToScaleCodes(tables, name, false);  // an empty name gives all blanks
  payload[2] = name.empty() ? 0 : static_cast<std::uint8_t>(recordType);
  for (std::size_t i = 0; i < kNameLength; ++i) payload[3 + i] = tables.ScaleTextField(i + 1);
  PutBigEndian(&payload[3 + kNameLength], Rounded(UntiPrice), 3);
  if (ChangG) {
    PutBigEndian(&payload[kShortPayload], Rounded(GPrice), 4);
    PutBigEndian(&payload[kShortPayload + 4], Rounded(GWeight), 4);
  }

  // The row announces how much of the record this request carries.
  const std::size_t length = ChangG ? kLongPayload : kShortPayload;
  return link::Request{{payload.begin(), payload.begin() + length}, /*SetsRowLength=*/true};
}

bool ZelvorScaleOCX3::WriteDirectMemory(std::int16_t MemoryNo, std::int16_t MemoryType,
                                        std::string_view MemoryName, float UntiPrice, double GPrice,
                                        double GWeight, bool ChangG, std::string_view IPStr) {
  auto fill = [&] {
    return commands::FillWriteDirectMemory(encoding::Encoding(), MemoryNo, MemoryType, MemoryName,
                                           UntiPrice, GPrice, GWeight, ChangG);
  };
  return RunCommand(IPStr, commands::kWriteDirectMemory, fill, nullptr);
}

}  // namespace scalelink
