// EEPROM maintenance: erase the scale's memory, or load its defaults. Unlike the other commands
// these wait for a pending activation pass instead of refusing, so a host need not retry them.
#include <string>

#include "control/scale_control.h"
#include "link/command_table.h"
#include "link/link_state.h"

namespace scalelink {

bool ZelvorScaleOCX3::RunMaintenance(std::string_view IPStr, std::uint8_t row) {
  auto& link = link::Link();
  const std::string ip(IPStr);  // private copy: a handler may change what IPStr points at

  // Wait for a pass that is due and can still run; one that cannot run before this call returns
  // (a busy command or the pass itself lies beneath it, or no timer will tick) is refused as the
  // other commands refuse it, rather than waited for for ever.
  WaitForDuePass();
  if (link.PollingActive) {
    errNumber_ = ErrPollingPending;
    return false;
  }

  // A scale's sale is announced only while its announcement runs, and that announcement is
  // suspended beneath this call (the host called us from its event, or from a wait inside it).
  // It cannot end while we wait, so refuse as every other command does.
  if (link.SaleInProgress && link.SaleIP == ip) {
    errNumber_ = ErrSaleInProgress;
    return false;
  }
  return RunCommand(ip, row, Guard::Full, nullptr, nullptr);
}

bool ZelvorScaleOCX3::EraseE2prom(std::string_view IPStr) {
  return RunMaintenance(IPStr, link::Command::EraseE2prom);
}

bool ZelvorScaleOCX3::DefaultEErom(std::string_view IPStr) {
  return RunMaintenance(IPStr, link::Command::DefaultEErom);
}

}  // namespace scalelink
