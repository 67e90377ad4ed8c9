// Delivery of sale reports to the host: one ReceiveSalePacket event per sale, then the scale is
// activated again so it moves on to its next report.
#include "control/scale_control.h"
#include "link/link_state.h"
#include "link/receiver.h"
#include "platform/container.h"
#include "sales/sale_decoder.h"
#include "values/scoped.h"

namespace scalelink {

void ZelvorScaleOCX3::AnnounceSalePacket(std::size_t row) {
  // A copy: a host handler's own command can overwrite the row while the events run.
  const link::PacketRecord record = link::Link().Log(row);
  DeliverSale(row, record);
}

void ZelvorScaleOCX3::DeliverSale(std::size_t row, const link::PacketRecord& record) {
  auto& link = link::Link();
  // Put back as found however the announcement ends: one can run inside another's re-activation.
  ScopedValue inProgress(link.SaleInProgress, true);
  ScopedValue saleIp(link.SaleIP, record.IP);

  const std::optional<std::string> ip =
      sales::DecodeSalePacket(link, record, saleAnswers_, saleNumber_);
  if (ip) {
    for (int k = 0; k < link.InFlight.SaleRecordCount; ++k)
      RaiseSaleEvent(sales::SaleEventArgs(saleAnswers_, k, *ip));
  }
  ClearSaleAnswers();
  // Only the stored message this report came from is marked: a row that a newer message has
  // taken over meanwhile stays unread.
  if (link.Log.Has(row)) {
    auto& stored = link.Log(row);
    if (stored.Data == record.Data && stored.IP == record.IP) stored.Consumed = true;
  }
  ReactivateAfterSale(ip.value_or(std::string()));
}

void ZelvorScaleOCX3::RaiseSaleEvent(const std::vector<Variant>& args) {
  if (site_) platform::RaiseEventSafely(*site_, "ReceiveSalePacket", args);
}

}  // namespace scalelink
