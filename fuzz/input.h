#pragma once
// What every fuzz target shares: reading its input as a few choices and length-prefixed pieces of
// text, writing inputs of that shape (for the seed corpora), and stating an invariant that must
// hold whatever the input was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "link/command_table.h"
#include "link/link_state.h"

namespace scalelink::fuzz {

// A broken invariant is a crash: libFuzzer keeps the input that caused it.
[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, file, line);
  std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? void() : ::scalelink::fuzz::Broken(#cond, __FILE__, __LINE__))

// A piece's length is one byte; 255 says two more bytes (big-endian) hold it.
constexpr std::uint8_t kLongPiece = 255;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  // Past the end every read gives zeros and empty text.
  std::uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  std::uint16_t Word() {
    const unsigned hi = Byte();
    return static_cast<std::uint16_t>(hi << 8 | Byte());
  }
  // A length, then that many bytes (or as many as remain).
  std::string Piece() {
    std::size_t n = Byte();
    if (n == kLongPiece) n = Word();
    n = std::min(n, static_cast<std::size_t>(end_ - p_));
    std::string text(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return text;
  }
  std::string Rest() {
    std::string text(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_));
    p_ = end_;
    return text;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// The writing side of Input, for seeds.
inline void AppendByte(std::string& out, int b) {
  out.push_back(static_cast<char>(b));
}
inline void AppendPiece(std::string& out, std::string_view text) {
  if (text.size() < kLongPiece) {
    AppendByte(out, static_cast<int>(text.size()));
  } else {
    AppendByte(out, kLongPiece);
    AppendByte(out, static_cast<int>(text.size() >> 8));
    AppendByte(out, static_cast<int>(text.size() & 0xFF));
  }
  out.append(text);
}

// A new LinkState costs about a millisecond under the sanitizers (its 1000-row log), a thousand
// times what a target does with it. So a target keeps one and puts it back as new before every
// input: every field as a new one has it (command table built), the log's rows cleared as far as
// the last input counted them, and the log made anew only when that input made it grow.
class FreshLinkState {
 public:
  link::LinkState& Next() {
    link::PacketLog log = std::move(state_.Log);
    std::vector<link::ScaleEntry> table = std::move(state_.ScaleTable);
    // Rows 1 and 2 may be written on the LAN with PacketCount back at 1.
    const std::size_t used = std::max<std::size_t>(state_.PacketCount, 2);
    state_ = Blank();
    if (log.Rows() != link::PacketLog::kInitialRows) {
      log = link::PacketLog();
    } else {
      for (std::size_t r = 1; r <= used; ++r) log(r) = link::PacketRecord{};
    }
    if (table.size() != link::kMaxScales + 1) table.assign(link::kMaxScales + 1, {});
    state_.Log = std::move(log);
    state_.ScaleTable = std::move(table);  // no target writes it
    return state_;
  }

 private:
  // A new state without its two big tables, cheap to copy.
  static const link::LinkState& Blank() {
    static const link::LinkState blank = [] {
      link::LinkState s;
      link::BuildCommandTable(s);
      [[maybe_unused]] link::PacketLog log = std::move(s.Log);
      [[maybe_unused]] std::vector<link::ScaleEntry> table = std::move(s.ScaleTable);
      return s;
    }();
    return blank;
  }
  link::LinkState state_ = Blank();
};

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, at most
// U+10FFFF.
inline bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      n = 1;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
    } else {
      return false;
    }
    c = b & (0x3F >> n);
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace scalelink::fuzz
