#pragma once
// The collector's intake: the sales of each report into the store, in the order they came. When
// the store refuses a write the sales are held in memory, in order, and offered again; while any
// are held the intake says so, and the collector asks no scale to move on.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
  // A whole report; each is a delivery of its own.
  void TakeReport(const std::vector<SaleValues>& report);
  // Offers the held sales to the store again.
  void Flush();

  std::size_t Held() const { return held_.size(); }
  // The held sales as CSV lines (the columns of kCsvColumns).
  std::vector<std::string> HeldCsv() const;
  std::int64_t Stored() const { return stored_; }
  std::int64_t Duplicates() const { return duplicates_; }

 private:
  struct Report {
    std::string IP;
    int Size = 0;
    int Seen = 0;
    std::int64_t Delivery = 0;
  };
  Arrival Arrive(const SaleValues& sale, int reportSize);
  void Accept(const SaleValues& sale, const Arrival& arrival);
  void Commit(const SaleValues& sale, const Arrival& arrival);
  void Stored(const SaleValues& sale, std::int64_t id, const std::string& note = "");

  SaleStore& store_;
  Hooks hooks_;
  std::int64_t nextDelivery_ = 1;
  std::optional<Report> report_;
  std::deque<std::pair<SaleValues, Arrival>> held_;
  std::int64_t stored_ = 0;
  std::int64_t duplicates_ = 0;
};

}  // namespace scalelink::hall
