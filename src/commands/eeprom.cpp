// EEPROM maintenance: erase the scale's memory, or load its defaults. Unlike the other commands
// these wait for a pending activation pass instead of refusing, so a host need not retry them.
#include "commands/command_values.h"
#include "control/scale_control.h"

namespace scalelink {

bool ZelvorScaleOCX3::EraseE2prom(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kEraseE2prom, nullptr, nullptr);
}

bool ZelvorScaleOCX3::DefaultEErom(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kDefaultEErom, nullptr, nullptr);
}

}  // namespace scalelink
