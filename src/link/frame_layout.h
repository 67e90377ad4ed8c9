#pragma once

namespace scalelink::link {

// Frame position of payload byte j (counted from 1): every fifth position holds a check byte.
constexpr int PayloadPosition(int j) {
  return 5 + j + (j - 1) / 4;
}

// Total length of a frame that carries n payload bytes: header plus whole five-byte groups.
constexpr int FrameLength(int payloadLength) {
  return 5 + 5 * ((payloadLength + 3) / 4);
}

}  // namespace scalelink::link
