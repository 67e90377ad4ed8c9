#include "link/link_state.h"

#include <stdexcept>

namespace scalelink::link {

namespace {
// Growth step once the log is full: large enough that appends rarely reallocate.
constexpr std::size_t kGrowthRows = 10000;
}  // namespace

PacketRecord& PacketLog::operator()(std::size_t row) {
  if (!Has(row))
    throw std::out_of_range("packet log row " + std::to_string(row) + " does not exist");
  return rows_[row - 1];
}

const PacketRecord& PacketLog::operator()(std::size_t row) const {
  if (!Has(row))
    throw std::out_of_range("packet log row " + std::to_string(row) + " does not exist");
  return rows_[row - 1];
}

PacketRecord& PacketLog::Grow(std::size_t row) {
  if (row == 0) throw std::out_of_range("packet log rows are numbered from 1");
  if (row > rows_.size()) rows_.resize((row / kGrowthRows + 1) * kGrowthRows);
  return rows_[row - 1];
}

namespace {
LinkState& ThreadLinkState() {
  thread_local LinkState state;
  return state;
}
}  // namespace

LinkState& Link() {
  // A plain pointer needs no initialization guard: every access after the first is one load.
  thread_local LinkState* state = nullptr;
  if (state == nullptr) state = &ThreadLinkState();
  return *state;
}

}  // namespace scalelink::link
