#pragma once
// Sale records for tests, as a scale stores them.
#include <cstdint>
#include <vector>

#include "sales/sale_decoder.h"

namespace scalelink::sales::test {

// The worked sale: sold by weight, memory 298, 09:30 on 1391/03/14, invoice 332, price 66036,
// weight 1000.
inline SaleRecord WorkedSale() {
  SaleRecord s;
  s.Vazni = true;
  s.Memory = 298;
  s.Hour = 9;
  s.Minute = 30;
  s.Year = 1391;
  s.Month = 3;
  s.Day = 14;
  s.FactorNo = 332;
  s.Price = 66036;
  s.Weight = 1000;
  return s;
}

// A sale its invoice number tells apart: sold by weight, 09:30 on 1401/09/21, memory
// invoice % 1024, price 1000 + invoice, weight 250.
inline SaleRecord NumberedSale(std::uint16_t invoice) {
  SaleRecord s;
  s.Vazni = true;
  s.Memory = static_cast<std::uint16_t>(invoice % 1024);
  s.Hour = 9;
  s.Minute = 30;
  s.Year = 1401;
  s.Month = 9;
  s.Day = 21;
  s.FactorNo = invoice;
  s.Price = 1000u + invoice;
  s.Weight = 250;
  return s;
}

// count numbered sales from invoice first on.
inline std::vector<SaleRecord> NumberedSales(std::uint16_t first, int count) {
  std::vector<SaleRecord> sales;
  for (int i = 0; i < count; ++i)
    sales.push_back(NumberedSale(static_cast<std::uint16_t>(first + i)));
  return sales;
}

}  // namespace scalelink::sales::test
