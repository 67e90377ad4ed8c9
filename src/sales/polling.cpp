// Sales the host collects itself: finding, decoding and marking stored sale frames, and the
// sale-memory read.
#include "commands/command_values.h"
#include "control/scale_control.h"
#include "link/command_table.h"
#include "link/link_state.h"
#include "link/receiver.h"
#include "sales/sale_decoder.h"

namespace scalelink {

// Scans the log from row 1 up to PacketCount and stops at the first row the log does not hold. It
// returns the first sale or acknowledge row not yet marked Consumed, as a double, or 0 when there
// is none. For example, if row 1 is a consumed sale and row 2 an unconsumed acknowledge, the
// result is 2.
double ZelvorScaleOCX3::ISExistNewSalePacket() const {
  const auto& link = link::Link();
  for (std::size_t i = 1; i <= link.PacketCount && link.Log.Has(i); ++i) {
    const auto& record = link.Log(i);
    const bool saleOrAck =
        record.Code == link::kSalePacketCode || record.Code == link::kAcknowledgeCode;
    if (saleOrAck && !record.Consumed) return static_cast<double>(i);
  }
  return 0;
}

// Decodes into the same saleAnswers_ and saleNumber_ that the event path fills, so calls made
// between two reads see the later frame.
std::string ZelvorScaleOCX3::ReadSalePacket(double Index) {
  return sales::ReadSalePacket(link::Link(), Index, saleAnswers_, saleNumber_);
}

void ZelvorScaleOCX3::ChangeToReadState(double Index) {
  link::ChangeToReadState(link::Link(), Index);
}

std::int16_t ZelvorScaleOCX3::Convert(std::string_view msg) {
  return link::Convert(link::Link(), msg);
}

std::int16_t ZelvorScaleOCX3::SaleConvert(std::string_view msg) {
  return sales::SaleConvert(link::Link(), msg);
}

// Runs the sale-memory command against IPStr. The request is built from BeforSale, and any answer
// is accepted: only its sale record count is kept, in saleNumber_.
bool ZelvorScaleOCX3::ReadSaleMemory(bool BeforSale, std::string_view IPStr) {
  auto fill = [BeforSale] { return commands::FillSaleRequest(BeforSale); };
  auto decode = [this](const link::Answer& answer) {
    saleNumber_ = answer.SaleRecordCount();
    return true;
  };
  return RunCommand(IPStr, commands::kReadSaleMemory, fill, decode);
}

}  // namespace scalelink
