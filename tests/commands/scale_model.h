#pragma once
// A scale that keeps what it is told: it stores the payload of every write and answers every read
// from what it holds, so a write followed by a read shows what really crossed the wire.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/frame_layout.h"
#include "link/scale_frames.h"

namespace scalelink::testing {

class ScaleModel {
 public:
  static constexpr std::uint8_t kBlank = 44;
  static constexpr std::size_t kRecord = 27;  // bytes of one product memory
  using Record = std::array<std::uint8_t, kRecord>;

  ScaleModel() { description.fill(kBlank); }

  // The payload bytes a request announces in its length byte.
  static std::vector<std::uint8_t> Payload(const std::string& request) {
    std::vector<std::uint8_t> payload;
    const int n = request.size() > 3 ? static_cast<std::uint8_t>(request[3]) : 0;
    for (int j = 1; j <= n; ++j) {
      const auto at = static_cast<std::size_t>(link::PayloadPosition(j) - 1);
      payload.push_back(at < request.size() ? static_cast<std::uint8_t>(request[at]) : 0);
    }
    return payload;
  }

  // Copies payload bytes from.. into `into`, as far as both reach.
  template <std::size_t N>
  static void Store(const std::vector<std::uint8_t>& p, std::size_t from,
                    std::array<std::uint8_t, N>& into) {
    for (std::size_t i = from; i < p.size() && i - from < N; ++i) into[i - from] = p[i];
  }

  std::string operator()(const std::string& request) {
    if (silent || request.size() < 5) return {};
    auto p = Payload(request);
    p.resize(std::max<std::size_t>(p.size(), 2));  // memory number and flag bytes always exist
    auto ack = [] { return link::testkit::ScaleFrame(170, {}); };
    auto answer = [](std::uint8_t code, auto bytes) {
      return link::testkit::ScaleFrame(code, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    };
    switch (static_cast<std::uint8_t>(request[2])) {
      case 7:
        Store(p, 0, description);
        return ack();
      case 8:
        return answer(9, description);
      case 10:
        invoice = {p[0], p[1], 0, 0};
        return ack();
      case 11:
        return answer(12, invoice);
      case 13:
      case 14:
        lock = request[2] == 13 ? 170 : 0;
        return ack();
      case 15:
        return answer(16, identity);
      case 17:
        Store(p, 0, identity);
        return ack();
      case 18:
        Store(p, 0, clock);
        return ack();
      case 19:
        return ack();
      case 21: {
        Record& r = memories[p[0] * 256 + p[1]];
        Store(p, 2, r);  // a short write keeps the two totals
        return ack();
      }
      case 22:
        return answer(23, memories[p[0] * 256 + p[1]]);
      case 24:
        return answer(25, display);
      case 26:
        pavilion = {p[0], p[1]};
        return ack();
      case 27:
        access = p[0];
        return ack();
      case 28:
        return answer(29, clock);
      case 31:
        ++erased;
        return ack();
      case 32:
        ++defaults;
        return ack();
      case 33:
        return answer(34, std::array<std::uint8_t, 4>{lock, 0, 0, 0});
      case 35:
        return answer(36, std::array<std::uint8_t, 4>{});
      case 37:
        return answer(38, version);
      default:
        return {};
    }
  }

  bool silent = false;
  std::array<std::uint8_t, 12> identity{};  // identity block, data bytes 1..12
  std::array<std::uint8_t, 8> version{};
  std::array<std::uint8_t, 8> clock{};  // minute, hour, day, month, year - 1300, 0, 0, 0
  std::array<std::uint8_t, 96> description{};
  std::array<std::uint8_t, 4> invoice{};
  std::array<std::uint8_t, 2> pavilion{};
  std::uint8_t lock = 0;
  std::uint8_t access = 0;
  std::map<int, Record> memories;
  std::array<std::uint8_t, 20> display{};
  int erased = 0;
  int defaults = 0;
};

}  // namespace scalelink::testing
