// Live weight: the scale's current reading as a 24-bit count.
#include "commands/command_values.h"
#include "control/scale_control.h"

namespace scalelink {

bool commands::DecodeReadWeight(const link::Answer& answer, AnswerSlots& answers) {
  answers(1) = Variant::Double(65536.0 * answer.Data(1) + 256.0 * answer.Data(2) + answer.Data(3));
  return true;
}

bool ZelvorScaleOCX3::ReadWeight(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadWeight, nullptr, [this](const link::Answer& answer) {
    return commands::DecodeReadWeight(answer, answers_);
  });
}

}  // namespace scalelink
