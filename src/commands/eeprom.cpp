// EEPROM maintenance: erase the scale's memory, or load its defaults. Unlike the other commands
// these wait for a pending activation pass instead of refusing, so a host need not retry them.
#include <string>

#include "control/scale_control.h"
#include "link/command_table.h"
#include "link/link_state.h"
#include "platform/event_loop.h"

namespace scalelink {

bool ZelvorScaleOCX3::RunMaintenance(std::string_view IPStr, std::uint8_t row) {
  auto& link = link::Link();
  const std::string ip(IPStr);  // private copy: a handler may change what IPStr points at

  // Everything runs on this thread, so an exchange that is running now lies beneath this call:
  // the pass cannot start or finish before we return, and waiting for it would never end.
  if (link.PollingActive && link.CommandBusy) {
    errNumber_ = ErrPollingPending;
    return false;
  }
  // The pass is deferred: the next tick runs it once no command is exchanging. Block in the
  // event loop until then, letting every other event run.
  platform::EventLoop::Current().RunUntil([&link] { return !link.PollingActive; },
                                          platform::kNoDeadline);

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
