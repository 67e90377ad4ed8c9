#pragma once
// Builds sale frames for tests: header, then payload bytes at their frame positions. Check
// bytes are left 0; the decoder never reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "link/frame_layout.h"

namespace scalelink::sales::test {

inline std::string SaleFrame(std::uint8_t repeat, std::uint8_t length,
                             const std::vector<std::uint8_t>& data) {
  std::string frame(link::FrameLength(static_cast<int>(data.size())), '\0');
  frame[1] = static_cast<char>(repeat);
  frame[2] = 20;
  frame[3] = static_cast<char>(length);
  for (std::size_t j = 1; j <= data.size(); ++j) {
    frame[link::PayloadPosition(static_cast<int>(j)) - 1] = static_cast<char>(data[j - 1]);
  }
  return frame;
}

// The worked sale: sold by weight, memory 298, 09:30 on 1391/03/14, invoice 332, price 66036,
// weight 1000.
inline const std::vector<std::uint8_t> kWorkedSale = {42, 121, 53, 78, 149, 76, 1, 244, 3, 232};

}  // namespace scalelink::sales::test
