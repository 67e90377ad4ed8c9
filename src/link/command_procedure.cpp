// The calling convention every command procedure follows around its exchange.
#include <stdexcept>

#include "control/scale_control.h"
#include "link/link_state.h"

namespace scalelink {

namespace {

// Marks the thread's link busy for one command and puts back what it found: a command that a
// host starts from inside another command's wait must not clear the outer command's mark, or
// the activation timer would start a pass in the middle of the outer exchange.
class BusyMark {
 public:
  explicit BusyMark(link::LinkState& link) : link_(link), previous_(link.CommandBusy) {
    link_.CommandBusy = true;
  }
  ~BusyMark() { link_.CommandBusy = previous_; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  link::LinkState& link_;
  bool previous_;
};

}  // namespace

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
  BusyMark busy(link);
  link.CurrentIP = ip;
  if (fill && !fill()) {
    errNumber_ = ErrArgument;
    return false;
  }
  switch (connectionType_) {
    case LAN:
      TransactLan(ip, row);
      break;
    case RS232:
      throw std::logic_error("the serial transport is not available in this build");
    default:
      return false;  // no transport: nothing sent, ErrNumber kept
  }
  if (!link.AnswerOk) return false;
  return decode ? decode() : true;
}

}  // namespace scalelink
