#include "hall/sale_selection.h"

#include <stdexcept>

namespace scalelink::hall {

namespace {

// Ends a store's listing early once the limit is reached; the store's own reads have ended by
// the time a row is handed out, so leaving by an exception leaves nothing open.
struct LimitReached {};

}  // namespace

void ParseUntil(const std::string& text, SaleSelection& selection) {
  SaleFilter day;
  ParseSince(text, day);  // the same forms of a day
  if (day.SaleDateFrom) selection.SaleDateUntil = day.SaleDateFrom;
  if (day.ReceivedFrom) selection.ReceivedUntil = day.ReceivedFrom;
}

bool Selected(const SaleSelection& selection, const StoredSale& sale) {
  if (sale.Id <= selection.Filter.AfterId) return false;
  if (selection.SaleDateUntil && sale.SaleDate > *selection.SaleDateUntil) return false;
  if (selection.ReceivedUntil &&
      sale.Arrived.ReceivedAt.substr(0, selection.ReceivedUntil->size()) > *selection.ReceivedUntil)
    return false;
  return true;
}

std::int64_t ForEachSelected(SaleQueries& store, const SaleSelection& selection,
                             const std::function<void(const StoredSale&)>& fn) {
  std::int64_t given = 0;
  if (selection.Limit < 0) throw std::invalid_argument("a negative limit");
  try {
    store.ForEachSale(selection.Filter, [&](const StoredSale& sale) {
      if (!Selected(selection, sale)) return;
      fn(sale);
      if (++given == selection.Limit) throw LimitReached{};
    });
  } catch (const LimitReached&) {
  }
  return given;
}

}  // namespace scalelink::hall
