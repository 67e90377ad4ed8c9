// EEPROM maintenance: erase the scale's memory, or load its defaults. Unlike the other commands
// these wait for a pending activation pass instead of refusing, so a host need not retry them.
#include "control/scale_control.h"
#include "link/command_table.h"

namespace scalelink {

bool ZelvorScaleOCX3::EraseE2prom(std::string_view IPStr) {
  return RunCommand(IPStr, link::Command::EraseE2prom, Guard::AfterDuePass, nullptr, nullptr);
}

bool ZelvorScaleOCX3::DefaultEErom(std::string_view IPStr) {
  return RunCommand(IPStr, link::Command::DefaultEErom, Guard::AfterDuePass, nullptr, nullptr);
}

}  // namespace scalelink
