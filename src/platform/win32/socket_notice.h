#pragma once
// What the Win32 loop tells the sockets beyond readiness bits; not for use outside platform/.
#include <system_error>

namespace scalelink::platform::detail {

// The error carried by the socket notification being dispatched (0: none). A failed connection
// is reported this way; the socket's own error option may already be clear by then.
int SocketNoticeError();

// A Winsock error as the portable condition where there is one (address in use, refused, ...),
// so callers compare with std::errc on both platforms; else as a system error.
std::error_code WinsockError(int code);

}  // namespace scalelink::platform::detail
