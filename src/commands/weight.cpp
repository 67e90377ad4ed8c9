// Live weight: the scale's current reading as a 24-bit count.
#include "control/scale_control.h"
#include "link/command_table.h"

namespace scalelink {

bool ZelvorScaleOCX3::ReadWeight(std::string_view IPStr) {
  auto decode = [this](const link::Answer& answer) {
    answers_(1) =
        Variant::Double(65536.0 * answer.Data(1) + 256.0 * answer.Data(2) + answer.Data(3));
    return true;
  };
  return RunCommand(IPStr, link::Command::ReadWeight, Guard::Full, nullptr, decode);
}

}  // namespace scalelink
