#include "hall/sale_intake.h"

#include <algorithm>
#include <utility>

#include "hall/solar_date.h"

namespace scalelink::hall {

SaleIntake::SaleIntake(SaleStore& store, Hooks hooks)
    : store_(store), hooks_(std::move(hooks)), nextDelivery_(store.NextDelivery()) {}

void SaleIntake::TakeReport(const std::vector<SaleValues>& sales, std::function<void()> durable) {
  Waiting report{Report{sales, "", 0}, std::move(durable)};
  if (!sales.empty()) {
    report.Taken.ReceivedAt = UtcNow();
    report.Taken.Delivery = nextDelivery_++;
  }
  if (!held_.empty()) {
    held_.push_back(std::move(report));  // behind the ones waiting, to keep their order
    Flush();
    return;
  }
  if (!sales.empty()) {
    try {
      Commit(report.Taken);
    } catch (const StoreError& e) {
      held_.push_back(std::move(report));
      hooks_.refused(e.what());
      return;
    }
  }
  if (report.Durable) report.Durable();
}

void SaleIntake::Flush() {
  if (held_.empty()) return;
  while (!held_.empty()) {
    if (!held_.front().Taken.Sales.empty()) {
      try {
        Commit(held_.front().Taken);
      } catch (const StoreError& e) {
        hooks_.refused(e.what());
        return;
      }
    }
    const std::function<void()> durable = std::move(held_.front().Durable);
    held_.pop_front();
    // Out of the queue first: what the callback starts may bring a further report.
    if (durable) durable();
  }
  hooks_.written();
}

void SaleIntake::Commit(const Report& report) {
  const ReportResult result = store_.StoreReport(report);
  for (std::size_t k = 0; k < report.Sales.size(); ++k) {
    const SaleValues& sale = report.Sales[k];
    const std::string id = std::to_string(result.SaleIds.at(k));
    ScaleView& view = hooks_.view(sale.IP);
    // A report held while the database refused writes is still dated by its arrival.
    view.LastSeenUtc = std::max(view.LastSeenUtc, report.ReceivedAt);
    if (result.Resend) {
      ++duplicates_;
      ++view.Duplicates;
      hooks_.onEvent("duplicate " + Describe(sale) + " of #" + id);
      continue;
    }
    ++stored_;
    ++view.Sales;
    view.LastSale = ResolveSaleDate(sale.DateStr, report.ReceivedAt) + ' ' + sale.TimeStr +
                    " memory " + std::to_string(sale.Memory) + " price " + Amount(sale.Price) +
                    " weight " + Amount(sale.Weight);
    hooks_.onEvent("sale " + Describe(sale) + " #" + id);
  }
}

std::size_t SaleIntake::Held() const {
  std::size_t n = 0;
  for (const Waiting& report : held_) n += report.Taken.Sales.size();
  return n;
}

SaleIntake::Unstored SaleIntake::HeldSales() {
  Unstored out;
  for (const Waiting& held : held_) {
    const Report& report = held.Taken;
    if (report.Sales.empty()) continue;
    // A resend of stored sales is no lost sale: importing it would count it twice.
    bool stored = false;
    try {
      stored = !store_.FindResend(report).empty();
    } catch (const StoreError&) {
      // The database cannot even be read: the report is shown, as it may be new.
    }
    if (stored) {
      out.AlreadyStored += report.Sales.size();
      continue;
    }
    for (std::size_t k = 0; k < report.Sales.size(); ++k) {
      const Arrival arrival{report.ReceivedAt, report.Delivery, static_cast<int>(k),
                            static_cast<int>(report.Sales.size())};
      out.Csv.push_back(CsvLine(report.Sales[k], arrival));
    }
  }
  return out;
}

}  // namespace scalelink::hall
