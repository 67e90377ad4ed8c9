#pragma once
// What the settings parser asks of the platform's serial backend; not for use outside platform/.

namespace scalelink::platform::detail {

// Whether the platform's serial line can run at this baud rate.
bool BaudSupported(int baud);

}  // namespace scalelink::platform::detail
