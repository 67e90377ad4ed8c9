#pragma once
// What the event loop needs from the virtual clock; not for use outside platform/.
#include <cstdint>

namespace scalelink::platform::detail {

// Moves the thread's virtual clock forward to t (no effect on the real clock or backwards).
void AdvanceVirtualClockTo(std::int64_t t);
// How long a wait on the virtual clock blocks for real before it advances time.
int VirtualSettleMs();

}  // namespace scalelink::platform::detail
