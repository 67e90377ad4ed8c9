#pragma once
// What a command hands the link and gets back, as values: the request payload its arguments make,
// and a copy of the answer frame. Filling and decoding then need neither the shared buffers nor a
// socket; the link alone lays a request into SendBuffer and takes the answer from ReceiveBuffer.
#include <cstdint>
#include <string_view>
#include <vector>

#include "link/link_state.h"
#include "values/slots.h"

namespace scalelink::link {

// The payload bytes of a request, before their check bytes.
struct Request {
  std::vector<std::uint8_t> Payload;
  // The command row announces this payload's length: a command whose request length varies
  // (the memory write, with or without its two totals) sets its row before every exchange.
  bool SetsRowLength = false;
};

// An accepted answer frame, read in payload numbering.
class Answer {
 public:
  Answer(const Slots<std::uint8_t, kBufferSize>& frame, std::uint8_t saleRecordCount);
  // A frame as raw bytes (one char per byte); bytes beyond the buffer's size are left out.
  explicit Answer(std::string_view frame, std::uint8_t saleRecordCount = 0);

  // Payload byte j (from 1), skipping the check bytes. Throws std::out_of_range for j below 1 or
  // beyond the buffer.
  std::uint8_t Data(int j) const;
  // Sale records the scale announced with its answer to a sale-memory request.
  std::uint8_t SaleRecordCount() const { return saleRecordCount_; }

 private:
  Slots<std::uint8_t, kBufferSize> frame_;
  std::uint8_t saleRecordCount_ = 0;
};

}  // namespace scalelink::link
