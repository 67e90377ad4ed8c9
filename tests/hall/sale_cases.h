/*
 * Builds fixed sample sales and reports for the store tests, with defaults, so a test names only
 * the invoice, IP, delivery or time it varies.
 */
#pragma once
// Sales and reports for the store tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hall/sale_store.h"

namespace scalelink::hall {

// Only the invoice and IP can be varied; every other field of the sale is fixed.
inline SaleValues Sale(std::int16_t invoice = 12, std::string ip = "127.0.0.2") {
  return SaleValues{1, "1401/09/21", "09:30", 298, invoice, 66036, 1000, std::move(ip), 0};
}

inline Report Of(std::vector<SaleValues> sales, std::int64_t delivery = 1,
                 std::string when = "2024-03-20T10:00:00.000Z") {
  return Report{std::move(sales), std::move(when), delivery};
}

}  // namespace scalelink::hall
