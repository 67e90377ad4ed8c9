#pragma once
// A listing of sales as `scalelink sales` and the HTTP API ask for it: the store's own filter
// (from a day on, one scale, after a row) and, on top, an end day and a row limit.
// The extra conditions are applied while the store's rows go by, so every store engine serves
// them the same way.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "hall/sale_store.h"

namespace scalelink::hall {

struct SaleSelection {
  SaleFilter Filter;
  std::optional<std::string> SaleDateUntil;  // "YYYY/MM/DD", the last (resolved) sale date taken
  std::optional<std::string> ReceivedUntil;  // "YYYY-MM-DD", the last day of arrival taken (UTC)
  std::int64_t Limit = 1000;                 // at most this many rows; 0: no limit
};

// --until DATE: the same forms as --since, the day itself included. std::invalid_argument for
// anything else.
void ParseUntil(const std::string& text, SaleSelection& selection);

// True when the sale passes the conditions the store's filter does not hold.
bool Selected(const SaleSelection& selection, const StoredSale& sale);

// The selected sales in the order stored; returns how many were handed out.
std::int64_t ForEachSelected(SaleQueries& store, const SaleSelection& selection,
                             const std::function<void(const StoredSale&)>& fn);

}  // namespace scalelink::hall
