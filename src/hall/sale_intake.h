#pragma once
// The collector's intake: reports into the store, a report at a time and in the order they came,
// each in one transaction. A report is durable once committed (or found to be a resend of stored
// sales); only then may its scale be told to move on, which the caller learns through the
// report's own callback. When the store refuses a write the reports are held in memory, in
// order, and offered again; their callbacks follow, in order, once they are written.
#include <cstdint>
#include <deque>
#include <functional>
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

  // A whole report (its sales in order). durable, when given, is called once the report is in
  // the store: at once, or when the held reports before it and it are finally written. A report
  // without sales stores nothing and is durable as soon as the reports before it are.
  void TakeReport(const std::vector<SaleValues>& sales, std::function<void()> durable = {});
  // Offers the held reports to the store again.
  void Flush();
  // Offers the held reports once more (at a stop).
  void Finish() { Flush(); }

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
  struct Waiting {
    Report Taken;
    std::function<void()> Durable;
  };
  void Commit(const Report& report);

  SaleStore& store_;
  Hooks hooks_;
  std::int64_t nextDelivery_ = 1;
  std::deque<Waiting> held_;
  std::int64_t stored_ = 0;
  std::int64_t duplicates_ = 0;
};

}  // namespace scalelink::hall
