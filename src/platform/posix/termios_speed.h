#pragma once
// Line speeds a POSIX terminal takes; shared by the serial port and the pseudo-terminal pair.
#include <termios.h>

namespace scalelink::platform::detail {

// The termios code of a baud rate, or B0 when the terminal cannot take it.
speed_t SpeedCode(int baud);
// The baud rate of a termios code, or 0.
int BaudOf(speed_t code);

}  // namespace scalelink::platform::detail
