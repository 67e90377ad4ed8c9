#include "hall/sale_intake.h"

#include <algorithm>
#include <utility>

#include "hall/solar_date.h"

namespace scalelink::hall {

SaleIntake::SaleIntake(SaleStore& store, Hooks hooks)
    : store_(store), hooks_(std::move(hooks)), nextDelivery_(store.NextDelivery()) {}

void SaleIntake::TakeSale(const SaleValues& sale, int reportSize) {
  // A sale of another scale while a report is open ends that report where it is; the control
  // never interleaves reports, so this only guards against losing what came.
  if (open_ && !open_->Sales.empty() && open_->Sales.front().IP != sale.IP) Close();
  if (!open_) open_ = Report{};
  open_->Sales.push_back(sale);
  Count(reportSize);
}

void SaleIntake::SkipSale(int reportSize) {
  if (!open_) open_ = Report{};
  Count(reportSize);
}

void SaleIntake::Count(int reportSize) {
  if (++openSeen_ == 1) openSize_ = std::max(reportSize, 1);
  if (openSeen_ < openSize_) return;
  openSeen_ = 0;
  Report report = *std::exchange(open_, std::nullopt);
  if (!report.Sales.empty()) Deliver(std::move(report));
}

void SaleIntake::TakeReport(const std::vector<SaleValues>& sales) {
  Close();
  if (!sales.empty()) Deliver(Report{sales, "", 0});
}

void SaleIntake::Deliver(Report report) {
  report.ReceivedAt = UtcNow();
  report.Delivery = nextDelivery_++;
  if (!held_.empty()) {
    held_.push_back(std::move(report));  // behind the ones waiting, to keep their order
    Flush();
    return;
  }
  try {
    Commit(report);
  } catch (const StoreError& e) {
    held_.push_back(std::move(report));
    hooks_.refused(e.what());
  }
}

void SaleIntake::Flush() {
  if (held_.empty()) return;
  while (!held_.empty()) {
    try {
      Commit(held_.front());
    } catch (const StoreError& e) {
      hooks_.refused(e.what());
      return;
    }
    held_.pop_front();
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

void SaleIntake::Close() {
  openSeen_ = 0;
  if (!open_) return;
  Report report = *std::exchange(open_, std::nullopt);
  if (!report.Sales.empty()) Deliver(std::move(report));
}

void SaleIntake::Finish() {
  Close();
  Flush();
}

std::size_t SaleIntake::Held() const {
  std::size_t n = 0;
  for (const Report& report : held_) n += report.Sales.size();
  return n;
}

SaleIntake::Unstored SaleIntake::HeldSales() {
  Unstored out;
  for (const Report& report : held_) {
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
