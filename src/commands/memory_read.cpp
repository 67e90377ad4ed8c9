// Reading one product memory back into the answer slots.
#include <string>

#include "commands/command_values.h"
#include "control/scale_control.h"
#include "encoding/conversions.h"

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

commands::Filled commands::FillReadDirectMemory(std::int16_t MemoryNo) {
  if (MemoryNo < 0 || MemoryNo > kMaxMemoryNo) return Refusal::BufferKept;
  return link::Request{
      {static_cast<std::uint8_t>(MemoryNo >> 8), static_cast<std::uint8_t>(MemoryNo & 0xFF)}};
}

bool commands::DecodeReadDirectMemory(const link::Answer& answer, AnswerSlots& answers,
                                      encoding::EncodingState& tables) {
  const auto data = [&](int j) { return answer.Data(j); };
  const std::uint8_t recordType = data(1);
  answers(1) = Variant::Byte(recordType);
  answers(2) = Variant::Text("");
  encoding::BuildScaleToPcTable(tables);
  if (recordType == kProduct || recordType == kProductType1) {
    std::string name;  // kept untrimmed: the blanks that pad it come back as spaces
    for (int j = kNameFirst; j <= kNameLast; ++j)
      name += encoding::ScaleCodeToText(tables, data(j));
    answers(2) = Variant::Text(std::move(name));
    answers(1) = Variant::Integer(kProduct);
    answers(6) = Variant::Integer(static_cast<std::int16_t>(recordType - kProduct));
  }
  answers(3) = Variant::Single(SingleSum(answer, 17, 3));
  answers(4) = Variant::Single(SingleSum(answer, 20, 4));
  answers(5) = Variant::Single(SingleSum(answer, 24, 4));
  return true;
}

bool ZelvorScaleOCX3::ReadDirectMemory(std::int16_t MemoryNo, std::string_view IPStr) {
  auto fill = [&] { return commands::FillReadDirectMemory(MemoryNo); };
  auto decode = [this](const link::Answer& answer) {
    return commands::DecodeReadDirectMemory(answer, answers_, encoding::Encoding());
  };
  return RunCommand(IPStr, commands::kReadDirectMemory, fill, decode);
}

}  // namespace scalelink
