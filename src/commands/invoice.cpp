// The scale's running invoice number, and its identification and pavilion numbers.
#include <cmath>
#include <limits>

#include "commands/command_values.h"
#include "control/scale_control.h"

namespace scalelink {

namespace {

constexpr float kMaxFactorNumber = 2000;

}  // namespace

commands::Filled commands::FillWriteFactorNumber(float FactorNumber) {
  // Written this way round so that NaN is refused too.
  if (!(FactorNumber >= 0 && FactorNumber <= kMaxFactorNumber)) return Refusal::BufferCleared;
  // Nearest whole number, halves to the even neighbour (the default rounding mode).
  const auto number = static_cast<unsigned>(std::nearbyint(FactorNumber));
  return link::Request{
      {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number & 0xFF)}};
}

bool commands::DecodeReadFactorNumber(const link::Answer& answer, AnswerSlots& answers) {
  const int number = 256 * answer.Data(1) + answer.Data(2);
  // A number beyond the 16-bit range goes out as a 32-bit integer rather than wrapped negative.
  answers(1) = number <= std::numeric_limits<std::int16_t>::max()
                   ? Variant::Integer(static_cast<std::int16_t>(number))
                   : Variant::Long(number);
  return true;
}

commands::Filled commands::FillWritePavilionNumber(std::uint8_t IDNo, std::uint8_t PavilionNo) {
  return link::Request{{IDNo, PavilionNo}};
}

bool ZelvorScaleOCX3::WriteFactorNumber(float FactorNumber, std::string_view IPStr) {
  auto fill = [&] { return commands::FillWriteFactorNumber(FactorNumber); };
  return RunCommand(IPStr, commands::kWriteFactorNumber, fill, nullptr);
}

bool ZelvorScaleOCX3::ReadFactorNumber(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadFactorNumber, nullptr,
                    [this](const link::Answer& answer) {
                      return commands::DecodeReadFactorNumber(answer, answers_);
                    });
}

bool ZelvorScaleOCX3::WritePavilionNumber(std::uint8_t IDNo, std::uint8_t PavilionNo,
                                          std::string_view IPStr) {
  auto fill = [&] { return commands::FillWritePavilionNumber(IDNo, PavilionNo); };
  return RunCommand(IPStr, commands::kWritePavilionNumber, fill, nullptr);
}

}  // namespace scalelink
