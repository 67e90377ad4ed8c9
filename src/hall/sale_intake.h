#pragma once
// The collector's intake: reports into the store, a report at a time and in the order they came.
// The control raises a report's sales one after another and re-activates the scale only after
// the last, so the report is committed at its last sale: before the scale is told to move on,
// and never half. When the store refuses a write the reports are held in memory, in order, and
// offered again; while any are held the collector asks no scale to move on.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hall/hall_status.h"
#include "hall/sale_store.h"

namespace scalelink::hall {

class SaleIntake {
 public:
  struct Hooks {
    std::function<void(const std::string&)> onEvent;     // "sale ...", "duplicate ..."
    std::function<ScaleView&(const std::string&)> view;  // the status row of a scale
    // The store refused (the reason) with sales now held; called on every refusal.
    std::function<void(const std::string&)> refused;
    std::function<void()> written;  // everything held has been written
  };
  SaleIntake(SaleStore& store, Hooks hooks);

  // One sale of a report of reportSize sales, as the control raises them one after another.
  void TakeSale(const SaleValues& sale, int reportSize);
  // A sale event that could not be read: it still counts towards its report's end.
  void SkipSale(int reportSize);
  // A whole report (its sales in order).
  void TakeReport(const std::vector<SaleValues>& sales);
  // Offers the held reports to the store again.
  void Flush();
  // Hands over a report whose sales stopped coming, then flushes.
  void Finish();

  // Sales held in memory, in reports the store has not taken.
  std::size_t Held() const;
  // What was never stored, at a stop.
  struct Unstored {
    std::vector<std::string> Csv;   // the columns of kCsvColumns, a line per sale
    std::size_t AlreadyStored = 0;  // held sales left out: resends of sales the store has
  };
  Unstored HeldSales();
  std::int64_t Stored() const { return stored_; }
  std::int64_t Duplicates() const { return duplicates_; }

 private:
  void Deliver(Report report);
  void Commit(const Report& report);

  SaleStore& store_;
  Hooks hooks_;
  std::int64_t nextDelivery_ = 1;
  void Count(int reportSize);
  void Close();  // hands over the open report as it is

  std::optional<Report> open_;  // the report whose sales are still coming
  int openSize_ = 0;
  int openSeen_ = 0;  // its sales so far, unreadable ones included
  std::deque<Report> held_;
  std::int64_t stored_ = 0;
  std::int64_t duplicates_ = 0;
};

}  // namespace scalelink::hall
