// A snapshot of the scale's display, handed on bit by bit; the control does not interpret it.
#include "commands/command_values.h"
#include "control/scale_control.h"

namespace scalelink {

namespace {

constexpr int kDisplayBytes = 16;
constexpr std::size_t kNumberSlot = 8 * kDisplayBytes + 1;  // after one slot per display bit

}  // namespace

bool commands::DecodeReadDisplay(const link::Answer& answer, AnswerSlots& answers) {
  const auto data = [&](int j) { return answer.Data(j); };
  std::size_t slot = 1;
  for (int d = 1; d <= kDisplayBytes; ++d) {
    for (int bit = 7; bit >= 0; --bit, ++slot) {
      const int value = (data(d) >> bit) & 1;
      // The lowest bit of every byte is handed on as an integer, the others as doubles.
      answers(slot) =
          bit == 0 ? Variant::Integer(static_cast<std::int16_t>(value)) : Variant::Double(value);
    }
  }
  answers(kNumberSlot) = Variant::Single(static_cast<float>(256 * data(17) + data(18)));
  return true;
}

bool ZelvorScaleOCX3::ReadDisplay(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadDisplay, nullptr, [this](const link::Answer& answer) {
    return commands::DecodeReadDisplay(answer, answers_);
  });
}

}  // namespace scalelink
