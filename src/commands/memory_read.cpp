// Reading one product memory back into the answer slots.
#include <string>

#include "control/scale_control.h"
#include "encoding/conversions.h"
#include "link/command_table.h"

namespace scalelink {

namespace {

constexpr std::int16_t kMaxMemoryNo = 770;
constexpr std::uint8_t kProduct = 170;         // RecordType of a product of MemoryType 0
constexpr std::uint8_t kProductType1 = 171;    // and of MemoryType 1
constexpr int kNameFirst = 2, kNameLast = 16;  // payload bytes of the name

// Bytes first..first+count-1 of the payload summed from the most significant down, each partial
// sum held in single precision as the host's number type is.
float SingleSum(const link::Answer& answer, int first, int count) {
  float sum = 0;
  for (int j = first; j < first + count; ++j) {
    sum = sum * 256.0f + static_cast<float>(answer.Data(j));
  }
  return sum;
}

}  // namespace

bool ZelvorScaleOCX3::ReadDirectMemory(std::int16_t MemoryNo, std::string_view IPStr) {
  auto fill = [&]() -> Filled {
    if (MemoryNo < 0 || MemoryNo > kMaxMemoryNo) return Refusal::BufferKept;
    return link::Request{
        {static_cast<std::uint8_t>(MemoryNo >> 8), static_cast<std::uint8_t>(MemoryNo & 0xFF)}};
  };
  auto decode = [this](const link::Answer& answer) {
    const auto data = [&](int j) { return answer.Data(j); };
    const std::uint8_t recordType = data(1);
    answers_(1) = Variant::Byte(recordType);
    answers_(2) = Variant::Text("");
    auto& enc = encoding::Encoding();
    encoding::BuildScaleToPcTable(enc);
    if (recordType == kProduct || recordType == kProductType1) {
      std::string name;  // kept untrimmed: the blanks that pad it come back as spaces
      for (int j = kNameFirst; j <= kNameLast; ++j) name += encoding::ScaleCodeToText(enc, data(j));
      answers_(2) = Variant::Text(std::move(name));
      answers_(1) = Variant::Integer(kProduct);
      answers_(6) = Variant::Integer(static_cast<std::int16_t>(recordType - kProduct));
    }
    answers_(3) = Variant::Single(SingleSum(answer, 17, 3));
    answers_(4) = Variant::Single(SingleSum(answer, 20, 4));
    answers_(5) = Variant::Single(SingleSum(answer, 24, 4));
    return true;
  };
  return RunCommand(IPStr, link::Command::ReadDirectMemory, Guard::Full, fill, decode);
}

}  // namespace scalelink
