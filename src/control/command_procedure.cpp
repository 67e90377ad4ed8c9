// The calling convention every command procedure follows around its exchange.
#include <optional>
#include <variant>

#include "control/scale_control.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "values/scoped.h"

namespace scalelink {

ZelvorScaleOCX3::AroundExchange::AroundExchange(ZelvorScaleOCX3& control)
    : control_(control), busy_(link::Link().CommandBusy, true) {
  // Re-activations that wait for an exchange to end are not sent first: each may wait out a
  // silent scale, and the host's command would wait for all of them. They follow at the loop's
  // next turn.
  // A command inside another exchange's wait (a host's event handler may command another scale)
  // puts that exchange back when it ends: without it the waiting exchange would take the inner
  // command's answer as its own scale's, or refuse its own scale's answer.
  auto& link = link::Link();
  if (link.ExchangeDepth > 0) outer_.emplace(link.InFlight);
}

ZelvorScaleOCX3::AroundExchange::~AroundExchange() {
  // Sales that arrived during the exchange waited for it to end: now they get their
  // re-activation.
  if (link::Link().ExchangeDepth == 0) control_.ScheduleReactivations();
}

bool ZelvorScaleOCX3::RunCommand(std::string_view IPStr, std::uint8_t row, Guard guard,
                                 const std::function<Filled()>& fill,
                                 const std::function<bool(const link::Answer&)>& decode) {
  auto& link = link::Link();
  const std::string ip(IPStr);  // private copy: a handler may change what IPStr points at
  if (guard == Guard::AfterDuePass) WaitForDuePass();
  if (guard != Guard::None && link.PollingActive) {
    errNumber_ = ErrPollingPending;
    return false;
  }
  // Maintenance waits for a due pass but not for this scale's sale: the sale's announcement is
  // suspended beneath this call (the host called us from its event, or from a wait inside it)
  // and cannot end while we wait.
  const bool thisScale = guard == Guard::Full || guard == Guard::AfterDuePass;
  const bool saleBlocks = (thisScale && ip == link.SaleIP) || guard == Guard::AnySale;
  if (saleBlocks && link.SaleInProgress) {
    errNumber_ = ErrSaleInProgress;
    return false;
  }

  AroundExchange around(*this);
  link.InFlight.CurrentIP = ip;
  if (fill) {
    const Filled filled = fill();
    if (const auto* refusal = std::get_if<Refusal>(&filled)) {
      if (*refusal == Refusal::BufferCleared) link::ClearSendBuffer(link);
      errNumber_ = ErrArgument;
      return false;
    }
    link::LayRequest(link, row, std::get<link::Request>(filled));
  }
  link::Transport* transport = TransportFor(connectionType_);
  if (transport == nullptr) return false;  // no transport: nothing sent, ErrNumber kept
  errNumber_ = ErrNumberOf(transport->Transact(ip, row));
  if (!link.InFlight.AnswerOk) return false;
  if (!decode || decode(link::Answer(link.ReceiveBuffer, link.InFlight.SaleRecordCount))) {
    return true;
  }
  // An answer that arrived whole but whose content makes no sense is not taken.
  errNumber_ = ErrBadContent;
  link.InFlight.AnswerOk = false;
  return false;
}

}  // namespace scalelink
