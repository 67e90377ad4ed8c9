// The calling convention every command procedure follows around its exchange.
#include <optional>

#include "control/scale_control.h"
#include "link/link_state.h"
#include "values/scoped.h"

namespace scalelink {

bool ZelvorScaleOCX3::RunCommand(std::string_view IPStr, std::uint8_t row, Guard guard,
                                 const std::function<bool()>& fill,
                                 const std::function<bool()>& decode) {
  auto& link = link::Link();
  const std::string ip(IPStr);  // private copy: a handler may change what IPStr points at
  if (guard != Guard::None && link.PollingActive) {
    errNumber_ = ErrPollingPending;
    return false;
  }
  const bool saleBlocks = (guard == Guard::Full && ip == link.SaleIP) || guard == Guard::AnySale;
  if (saleBlocks && link.SaleInProgress) {
    errNumber_ = ErrSaleInProgress;
    return false;
  }

  // Re-activations that waited for an exchange to end go first, before this command's own
  // exchange clears the answers they would otherwise overwrite.
  DrainReactivations();

  // Sales that arrived during this command wait for it to end, then get their re-activation.
  struct AtEnd {
    ZelvorScaleOCX3& control;
    ~AtEnd() {
      if (link::Link().ExchangeDepth == 0) control.ScheduleReactivations();
    }
  } atEnd{*this};
  // Marks the link busy and puts back what it found: a command that runs inside another command's
  // wait must not clear the outer command's mark, or the activation timer would start a pass in
  // the middle of the outer exchange.
  ScopedValue busy(link.CommandBusy, true);
  // A command inside another exchange's wait (a host's event handler may command another scale)
  // puts that exchange back when it ends: without it the waiting exchange would take the inner
  // command's answer as its own scale's, or refuse its own scale's answer.
  std::optional<ScopedValue<link::Exchange>> outer;
  if (link.ExchangeDepth > 0) outer.emplace(link.InFlight);
  link.InFlight.CurrentIP = ip;
  if (fill && !fill()) {
    errNumber_ = ErrArgument;
    return false;
  }
  link::Transport* transport = TransportFor(connectionType_);
  if (transport == nullptr) return false;  // no transport: nothing sent, ErrNumber kept
  errNumber_ = ErrNumberOf(transport->Transact(ip, row));
  if (!link.InFlight.AnswerOk) return false;
  return decode ? decode() : true;
}

}  // namespace scalelink
