#pragma once
// What the engines' stores share: the meaning of a filter and the order of totals.
#include <string>
#include <vector>

#include "hall/sale_store.h"

namespace scalelink::hall {

// A filter's conditions on table `sales s`: "s.column >= " or "s.column = ", each to be
// followed by the engine's placeholder for its value.
struct FilterTerm {
  const char* Condition;
  std::string Value;
};
std::vector<FilterTerm> FilterTerms(const SaleFilter& filter);

// " WHERE a AND b" (or "") from the terms, each given its placeholder by the engine.
template <class Placeholder>
std::string WhereClause(const std::vector<FilterTerm>& terms, Placeholder placeholder) {
  std::string where;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    where += (i == 0 ? " WHERE " : " AND ") + std::string(terms[i].Condition) + placeholder(i);
  }
  return where;
}

// By hall, then IPv4 by its number, anything else after it by text.
void SortTotals(std::vector<ScaleTotals>& totals);

}  // namespace scalelink::hall
