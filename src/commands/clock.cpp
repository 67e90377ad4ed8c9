// The scale's clock and Solar Hijri calendar; the year travels as its offset from 1300.
#include <cstdio>
#include <string>

#include "commands/command_values.h"
#include "control/scale_control.h"
#include "encoding/conversions.h"

namespace scalelink {

namespace {

constexpr int kYearBase = 1300;
// The sale record stores the year in a field that holds only these years.
constexpr std::int16_t kFirstYear = 1386;
constexpr std::int16_t kLastYear = 1401;

// Minutes 1..59 of hours 0..23, and midnight written as 24:00. Minute 0 of any other hour is
// refused: the scales do not take it.
bool TimeAccepted(std::uint8_t minute, std::uint8_t hour) {
  if (hour == 24 && minute == 0) return true;
  return minute >= 1 && minute <= 59 && hour <= 23;
}

// Only a day beyond the month's length is refused; day 0 is left to the scale.
bool DateAccepted(std::uint8_t day, std::uint8_t month, std::int16_t year) {
  return month <= 12 && year >= kFirstYear && year <= kLastYear &&
         day <= encoding::DaysInMonth(month, year);
}

// At least `digits` digits, with leading zeros.
std::string Padded(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", digits, value);
  return text;
}

}  // namespace

commands::Filled commands::FillWriteClockDate(std::uint8_t CurrentMin, std::uint8_t CurrentHour,
                                              std::uint8_t CurrentDay, std::uint8_t CurrentMonth,
                                              std::int16_t CurrentYear) {
  if (!TimeAccepted(CurrentMin, CurrentHour)) return Refusal::BufferKept;
  if (!DateAccepted(CurrentDay, CurrentMonth, CurrentYear)) return Refusal::BufferKept;
  return link::Request{{CurrentMin, CurrentHour, CurrentDay, CurrentMonth,
                        static_cast<std::uint8_t>(CurrentYear - kYearBase)}};
}

bool commands::DecodeReadClockDate(const link::Answer& answer, AnswerSlots& answers) {
  const auto data = [&](int j) { return int{answer.Data(j)}; };
  answers(1) = Variant::Text(Padded(data(2), 2) + ":" + Padded(data(1), 2));
  answers(2) = Variant::Text(Padded(kYearBase + data(5), 4) + "/" + Padded(data(4), 2) + "/" +
                             Padded(data(3), 2));
  return true;
}

bool ZelvorScaleOCX3::WriteClockDate(std::uint8_t CurrentMin, std::uint8_t CurrentHour,
                                     std::uint8_t CurrentDay, std::uint8_t CurrentMonth,
                                     std::int16_t CurrentYear, std::string_view IPStr) {
  auto fill = [&] {
    return commands::FillWriteClockDate(CurrentMin, CurrentHour, CurrentDay, CurrentMonth,
                                        CurrentYear);
  };
  return RunCommand(IPStr, commands::kWriteClockDate, fill, nullptr);
}

bool ZelvorScaleOCX3::ReadClockDate(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadClockDate, nullptr, [this](const link::Answer& answer) {
    return commands::DecodeReadClockDate(answer, answers_);
  });
}

}  // namespace scalelink
