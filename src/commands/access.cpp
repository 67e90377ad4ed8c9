// The manager lock and the access flags that say which settings a scale lets its user change.
#include <array>
#include <optional>
#include <stdexcept>

#include "commands/command_values.h"
#include "control/scale_control.h"

namespace scalelink {

namespace {

// What the scale reports in its first data byte while the manager lock is on.
constexpr std::uint8_t kLockOn = 170;

std::optional<bool> FlagOf(double value) {
  if (value == 0) return false;
  if (value == 1) return true;
  return std::nullopt;
}

// A variant flag compared with 0 and 1 as an automation host would: a number (a Boolean as -1
// or 0) by its value, text by the number it reads as. Text that is no number is neither.
std::optional<bool> FlagOf(const Variant& value) {
  try {
    return FlagOf(value.AsDouble());
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

bool commands::DecodeReadManagerLock(const link::Answer& answer, AnswerSlots& answers) {
  answers(1) = Variant::Boolean(answer.Data(1) == kLockOn);
  return true;
}

commands::Filled commands::FillWriteAccessCode(std::uint8_t IDAcc, std::uint8_t BoudRate,
                                               std::uint8_t RenameMemoryAcc,
                                               std::uint8_t RenameShopNameAcc,
                                               const Variant& ChangeClockDateAcc,
                                               const Variant& ChangeDivisionAcc) {
  // Bit k of the flags byte is flag k, in the order of the arguments.
  const std::array<std::optional<bool>, 6> flags = {
      FlagOf(IDAcc),
      FlagOf(BoudRate),
      FlagOf(RenameMemoryAcc),
      FlagOf(RenameShopNameAcc),
      FlagOf(ChangeClockDateAcc),
      FlagOf(ChangeDivisionAcc),
  };
  std::uint8_t byte = 0;
  for (std::size_t k = 0; k < flags.size(); ++k) {
    if (!flags[k]) return Refusal::BufferKept;
    if (*flags[k]) byte |= static_cast<std::uint8_t>(1u << k);
  }
  return link::Request{{byte}};
}

bool ZelvorScaleOCX3::ManagerLockOn(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kManagerLockOn, nullptr, nullptr);
}

bool ZelvorScaleOCX3::ManagerLockOff(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kManagerLockOff, nullptr, nullptr);
}

bool ZelvorScaleOCX3::ReadManagerLock(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadManagerLock, nullptr, [this](const link::Answer& answer) {
    return commands::DecodeReadManagerLock(answer, answers_);
  });
}

bool ZelvorScaleOCX3::WriteAccessCode(std::uint8_t IDAcc, std::uint8_t BoudRate,
                                      std::uint8_t RenameMemoryAcc, std::uint8_t RenameShopNameAcc,
                                      const Variant& ChangeClockDateAcc, Variant& ChangeDivisionAcc,
                                      std::string_view IPStr) {
  auto fill = [&] {
    return commands::FillWriteAccessCode(IDAcc, BoudRate, RenameMemoryAcc, RenameShopNameAcc,
                                         ChangeClockDateAcc, ChangeDivisionAcc);
  };
  return RunCommand(IPStr, commands::kWriteAccessCode, fill, nullptr);
}

}  // namespace scalelink
