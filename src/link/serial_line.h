#pragma once
// What a scale on a half-duplex serial line needs from the PC that talks to it: the line's
// settings and the timings around every request. Both drivers of the line, the control's serial
// transport and the engine's serial session, talk to the scale by these.
#include <cstdint>

namespace scalelink::link {

inline constexpr const char* kSlowLine = "9600,n,8,1";    // NetWork False
inline constexpr const char* kFastLine = "115200,n,8,1";  // NetWork True
// Bits a character takes on the line at those settings: start, eight data, stop.
inline constexpr int kLineBitsPerCharacter = 10;

inline constexpr const char* LineSettings(bool fast) {
  return fast ? kFastLine : kSlowLine;
}

// A character heard more recently than this: the scale is still talking, the line is busy.
inline constexpr std::int32_t kLineBusyMs = 40;
// After dropping RTS the line settles for more than this before the first character.
inline constexpr double kSettleMs = 50;
// A line that has not settled this long after the exchange began is busy.
inline constexpr std::int64_t kMaxSettleMs = 1000;
// The scale's receiver takes the request one character at a time, this far apart.
inline constexpr std::int64_t kCharacterGapMs = 10;
// After the last character has left the port, before raising RTS to listen.
inline constexpr std::int64_t kTurnaroundMs = 1;
// Added to the command's time before the first answer character has arrived.
inline constexpr float kFirstCharacterMarginMs = 60 + 10;
// Added to every quiet-time limit.
inline constexpr double kQuietMarginMs = 40;

}  // namespace scalelink::link
