// Live weight: the scale's current reading as a 24-bit count.
#include "control/scale_control.h"
#include "link/command_table.h"
#include "link/link_state.h"

namespace scalelink {

bool ZelvorScaleOCX3::ReadWeight(std::string_view IPStr) {
  auto decode = [this] {
    const auto& answer = link::Link().ReceiveBuffer;
    answers_(1) = Variant::Double(65536.0 * answer(6) + 256.0 * answer(7) + answer(8));
    return true;
  };
  return RunCommand(IPStr, link::Command::ReadWeight, Guard::Full, nullptr, decode);
}

}  // namespace scalelink
