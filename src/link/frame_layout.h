#pragma once
// Where payload bytes sit in a frame. Every frame is a five-byte header followed by groups of
// four payload bytes, each group closed by its check byte.
namespace scalelink::link {

// Frame position (from 1) of payload byte j (from 1). Positions 10, 15, 20, ... are check bytes.
constexpr int PayloadPosition(int j) {
  return 5 + j + (j - 1) / 4;
}

// Length in bytes of a frame that announces payloadLength payload bytes; the last group is
// padded to four bytes.
constexpr int FrameLength(int payloadLength) {
  return 5 + 5 * ((payloadLength + 3) / 4);
}

// True when a length byte can announce sale records: whole ten-byte records, at most ten of them.
constexpr bool IsSaleDataLength(int n) {
  return n >= 0 && n % 10 == 0 && n <= 100;
}

static_assert(PayloadPosition(1) == 6 && PayloadPosition(4) == 9 && PayloadPosition(5) == 11);
static_assert(FrameLength(0) == 5 && FrameLength(1) == 10 && FrameLength(21) == 35 &&
              FrameLength(96) == 125);
static_assert(IsSaleDataLength(0) && IsSaleDataLength(100) && !IsSaleDataLength(25) &&
              !IsSaleDataLength(110));

}  // namespace scalelink::link
