#pragma once
// A half-duplex line that hears the PC: the characters of a request come back while the PC
// writes them (the line's driver drops those), and the last one may come back once the PC has
// turned to listen, just ahead of the answer, or not at all. The first character heard then,
// when it is that one, is the echo or the first byte of what the scale sends, and only the
// frames that follow tell which. The guard reads on in both ways, each with its own receiver,
// and keeps the one that makes whole frames of the scale's sending first. No I/O and no clock.
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/session_receiver.h"

namespace scalelink::engine {

class EchoGuard {
 public:
  // The request is out and its answer awaited by the receiver. heard: what the line brought
  // while the request was written. When it ends in all of the request but its last character,
  // the line echoes, and that character may come back first.
  void Listen(std::string_view request, std::string_view heard);

  // In place of receiver.Arrive(): what the line brought. While the two readings run, the
  // receiver holds the one taken for now (the held character was the echo) and the guard the
  // other; the receiver is given the other's state when that one wins.
  Reception Arrive(SessionReceiver& receiver, std::string_view bytes, std::int64_t nowMs);
  // In place of receiver.Expire().
  Reception Expire(SessionReceiver& receiver, std::int64_t nowMs);

  // The exchange has ended: the reading taken for now is the one kept.
  void Forget();
  bool Undecided() const { return withEcho_.has_value(); }

 private:
  std::optional<char> owed_;                 // the echo that may come first
  std::optional<SessionReceiver> withEcho_;  // the reading in which it was the scale's own byte
};

}  // namespace scalelink::engine
