#pragma once
// Fixed arrays numbered from 1, as every buffer, slot table and log of the link is.
// Access outside 1..N throws std::out_of_range instead of touching memory it does not own.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace scalelink {

template <class T, std::size_t N>
class Slots {
 public:
  static constexpr std::size_t kSize = N;

  T& operator()(std::size_t i) { return items_[Index(i)]; }
  const T& operator()(std::size_t i) const { return items_[Index(i)]; }

  // Unchecked-free helpers for loops that already know their bounds.
  static constexpr bool InRange(std::size_t i) { return i >= 1 && i <= N; }
  void Fill(const T& value) { items_.fill(value); }
  // Sets positions first..last (clipped to 1..N) to value.
  void Fill(std::size_t first, std::size_t last, const T& value) {
    for (std::size_t i = first < 1 ? 1 : first; i <= last && i <= N; ++i) items_[i - 1] = value;
  }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  bool operator==(const Slots&) const = default;

 private:
  static std::size_t Index(std::size_t i) {
    if (!InRange(i)) {
      throw std::out_of_range("slot " + std::to_string(i) + " outside 1.." + std::to_string(N));
    }
    return i - 1;
  }
  std::array<T, N> items_{};
};

}  // namespace scalelink
