#pragma once
// Frames as a scale sends them, for feeding the receive path in tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/frame.h"

namespace scalelink::link::testkit {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Header (address 0, second byte b2, code, payload length, check) and the payload in groups of
// four plus their check byte, the last group padded with zeros. lengthByte overrides position 4.
inline std::string ScaleFrame(std::uint8_t code, const std::vector<std::uint8_t>& payload,
                              std::uint8_t b2 = 0, int lengthByte = -1) {
  const auto n = static_cast<std::uint8_t>(lengthByte < 0 ? payload.size() : lengthByte);
  std::string frame = Bytes({0, b2, code, n, FrameChecksum(0, b2, code, n)});
  for (std::size_t g = 0; g < payload.size(); g += 4) {
    std::uint8_t group[4] = {};
    for (std::size_t k = 0; k < 4 && g + k < payload.size(); ++k) group[k] = payload[g + k];
    for (std::uint8_t b : group) frame.push_back(static_cast<char>(b));
    frame.push_back(static_cast<char>(FrameChecksum(group[0], group[1], group[2], group[3])));
  }
  return frame;
}

// A sale packet with one 10-byte record: 20 bytes, length byte 10.
inline std::string SalePacket(std::uint8_t repeat) {
  return ScaleFrame(20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, repeat);
}

}  // namespace scalelink::link::testkit
