#include "hall/sale_intake.h"

#include <algorithm>
#include <utility>

namespace scalelink::hall {

SaleIntake::SaleIntake(SaleStore& store, Hooks hooks)
    : store_(store), hooks_(std::move(hooks)), nextDelivery_(store.NextDelivery()) {}

void SaleIntake::TakeSale(const SaleValues& sale, int reportSize) {
  Accept(sale, Arrive(sale, reportSize));
}

void SaleIntake::TakeReport(const std::vector<SaleValues>& report) {
  report_.reset();  // every report is a delivery of its own
  for (const SaleValues& sale : report) TakeSale(sale, static_cast<int>(report.size()));
}

Arrival SaleIntake::Arrive(const SaleValues& sale, int reportSize) {
  if (!report_ || report_->IP != sale.IP || report_->Seen >= report_->Size) {
    report_ = Report{sale.IP, std::max(reportSize, 1), 0, nextDelivery_++};
  }
  Arrival arrival;
  arrival.ReceivedAt = UtcNow();
  arrival.Delivery = report_->Delivery;
  arrival.Position = report_->Seen++;
  arrival.ReportSize = report_->Size;
  return arrival;
}

void SaleIntake::Accept(const SaleValues& sale, const Arrival& arrival) {
  if (!held_.empty()) {
    held_.emplace_back(sale, arrival);  // behind the ones waiting, to keep their order
    Flush();
    return;
  }
  try {
    Commit(sale, arrival);
  } catch (const StoreError& e) {
    held_.emplace_back(sale, arrival);
    hooks_.refused(e.what());
  }
}

void SaleIntake::Flush() {
  if (held_.empty()) return;
  while (!held_.empty()) {
    try {
      Commit(held_.front().first, held_.front().second);
    } catch (const StoreError& e) {
      hooks_.refused(e.what());
      return;
    }
    held_.pop_front();
  }
  hooks_.written();
}

void SaleIntake::Commit(const SaleValues& sale, const Arrival& arrival) {
  const StoreResult result = store_.Insert(sale, arrival);
  for (const StoredSale& promoted : result.Promoted) {
    --duplicates_;
    --hooks_.view(promoted.Sale.IP).Duplicates;
    Stored(promoted.Sale, promoted.Id, " (its report is not a resend after all)");
  }
  if (!result.Duplicate) return Stored(sale, result.SaleId);
  ++duplicates_;
  ++hooks_.view(sale.IP).Duplicates;
  hooks_.onEvent("duplicate " + Describe(sale) + " of #" + std::to_string(result.SaleId));
}

void SaleIntake::Stored(const SaleValues& sale, std::int64_t id, const std::string& note) {
  ++stored_;
  ScaleView& view = hooks_.view(sale.IP);
  ++view.Sales;
  view.LastSale = sale.DateStr + ' ' + sale.TimeStr + " memory " + std::to_string(sale.Memory) +
                  " price " + Amount(sale.Price) + " weight " + Amount(sale.Weight);
  hooks_.onEvent("sale " + Describe(sale) + " #" + std::to_string(id) + note);
}

std::vector<std::string> SaleIntake::HeldCsv() const {
  std::vector<std::string> lines;
  for (const auto& [sale, arrival] : held_) lines.push_back(CsvLine(sale, arrival));
  return lines;
}

}  // namespace scalelink::hall
