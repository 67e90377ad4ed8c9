/*
 * Keeps a copy of an answer frame and reads its payload by payload number, so decoding does not
 * touch the link's shared buffers.
 */
#include "link/command_io.h"

#include <stdexcept>
#include <string>

#include "link/frame_layout.h"

namespace scalelink::link {

Answer::Answer(const Slots<std::uint8_t, kBufferSize>& frame, std::uint8_t saleRecordCount)
    : frame_(frame), saleRecordCount_(saleRecordCount) {}

Answer::Answer(std::string_view frame, std::uint8_t saleRecordCount)
    : saleRecordCount_(saleRecordCount) {
  // Slots are numbered from 1; char i of the text fills slot i + 1.
  for (std::size_t i = 0; i < frame.size() && i < kBufferSize; ++i) {
    frame_(i + 1) = static_cast<std::uint8_t>(frame[i]);
  }
}

std::uint8_t Answer::Data(int j) const {
  // Below 1 the position formula would land in the header.
  if (j < 1) throw std::out_of_range("payload byte " + std::to_string(j) + " does not exist");
  return frame_(static_cast<std::size_t>(PayloadPosition(j)));
}

}  // namespace scalelink::link
