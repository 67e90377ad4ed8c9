#pragma once
// Cuts the byte stream of one LAN connection into whole, verified frames. TCP keeps no message
// boundaries: a frame may come in pieces, several frames may come in one read, and a hostile or
// broken peer may send anything. The joiner does no I/O and keeps no clock: the caller hands it
// each arrival with the time it was read, and asks it to give up on a piece when its time is up.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame_layout.h"
#include "link/link_state.h"

namespace scalelink::link {

// A frame must fit the receive buffer, so its length byte may announce at most this many payload
// bytes (the 150-byte frame). The longest frame a scale sends is a full sale report of 130.
constexpr int kMaxJoinedPayload = (static_cast<int>(kBufferSize) / 5 - 1) * 4;
static_assert(FrameLength(kMaxJoinedPayload) == static_cast<int>(kBufferSize) &&
              FrameLength(kMaxJoinedPayload + 1) > static_cast<int>(kBufferSize));

// How long the rest of a frame may take after its first byte arrived.
constexpr std::int64_t kPieceWaitMs = 1000;
// A connection is not worth keeping after this many dropped frames with no good frame between
// them, or after bytes that formed no frame kept coming for this long.
constexpr int kHostileDropsInARow = 3;
constexpr std::int64_t kHostileNoFrameMs = 2000;

enum class DropReason {
  TooLong,     // a header whose length byte announces more than fits the receive buffer
  BadCheck,    // a payload group whose check byte does not verify
  Incomplete,  // the rest of the frame did not come within kPieceWaitMs
  CutOff,      // the stream broke off before the rest came (CutOff())
};

struct DroppedPiece {
  DropReason Reason = DropReason::BadCheck;
  std::size_t Bytes = 0;     // bytes of the piece seen when it was dropped
  std::uint8_t Code = 0;     // its third byte, the code if it was a header (0 for fewer bytes)
  std::int64_t FirstMs = 0;  // when its first byte arrived
  bool operator==(const DroppedPiece&) const = default;
};

// What one call produced, in stream order within each list.
struct JoinResult {
  std::vector<std::string> Frames;    // whole frames, every check byte verified
  std::vector<DroppedPiece> Dropped;  // for the log: never decoded, never answered
  std::size_t DiscardedBytes = 0;     // bytes thrown away that were part of no frame
};

struct JoinerStats {
  std::size_t Frames = 0;          // frames handed out
  std::size_t FramesDropped = 0;   // pieces dropped, for any reason
  std::size_t BytesDiscarded = 0;  // bytes that were part of no frame handed out
  std::size_t BytesIn = 0;         // bytes received
};

enum class Verdict {
  Keep,
  TooManyDrops,  // kHostileDropsInARow dropped frames without a good one between them
  NoFrames,      // kHostileNoFrameMs of bytes that formed no frame
};

// Words for the host's notices: what was dropped, and why a connection is closed.
std::string Describe(const DroppedPiece& piece);
std::string Describe(Verdict verdict);

class FrameJoiner {
 public:
  // The capacity: one piece of at most one frame is ever held.
  static constexpr std::size_t kCapacity = kBufferSize;

  // Takes the bytes of one arrival, read at nowMs. A waiting piece whose time is up is dropped
  // first, so it is never joined with what came much later. Times must not go backwards; an
  // earlier time is taken as the latest one seen.
  JoinResult Arrive(std::string_view bytes, std::int64_t nowMs);

  // Drops the waiting piece when nowMs is at or past Deadline(): it is reported at once, and its
  // late rest, as long as its own length byte says, is thrown away when it comes, so it is not
  // mistaken for frames. Call it from a timer.
  JoinResult Expire(std::int64_t nowMs);

  // The stream breaks off here: on a half-duplex line the PC is about to talk, and the rest of a
  // waiting piece can no longer come. The piece is dropped (reported unless it was reported
  // late already) and what comes next starts afresh, as on a new stream; the stats are kept.
  JoinResult CutOff();

  // When the waiting piece runs out of time; nothing while no piece is waited for.
  std::optional<std::int64_t> Deadline() const;

  // Sticky: once a connection has earned closing it stays so until Reset.
  Verdict GetVerdict() const { return verdict_; }
  bool ShouldClose() const { return verdict_ != Verdict::Keep; }

  // Bytes held for the piece that is not whole yet; always below kCapacity.
  std::size_t Pending() const { return end_ - begin_; }
  const JoinerStats& Stats() const { return stats_; }

  // Forgets everything: for a new connection.
  void Reset() { *this = FrameJoiner{}; }

 private:
  std::uint8_t At(std::size_t i) const { return bytes_[begin_ + i]; }
  std::size_t Slot(std::uint64_t position) const { return position % kBanSpan; }
  bool GroupVerifies(std::size_t start) const;
  void Append(std::uint8_t byte, std::int64_t nowMs);
  void Scan(JoinResult& out);
  void Report(DropReason reason, std::size_t extent, JoinResult& out);
  void BanGroupsOfFront();
  void Consume(std::size_t count);                   // off the front, handed out or not
  void Discard(std::size_t count, JoinResult& out);  // off the front, part of no frame
  void ExpireAt(std::int64_t nowMs, JoinResult& out);
  void Feed(std::string_view bytes, std::int64_t nowMs, JoinResult& out);
  bool FreshStartWins(std::string_view bytes, std::int64_t nowMs) const;
  void AbandonPiece(JoinResult& out);

  // Positions are counted over the whole stream; kBanSpan exceeds the farthest a ban reaches
  // beyond the front, so a slot is never claimed by two live positions.
  static constexpr std::size_t kBanSpan = 256;
  static_assert(kBanSpan > kCapacity);

  std::array<std::uint8_t, kCapacity> bytes_{};
  std::array<std::int64_t, kCapacity> times_{};  // when each held byte arrived
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t front_ = 0;  // stream position of the first held byte
  // Of the piece at the front: bytes whose header and groups verified (0: header not checked
  // yet), and the length its header announces.
  std::size_t verified_ = 0;
  std::size_t need_ = 0;
  // The piece at the front ran out of time: it was reported, and is read to its end by its own
  // length byte and thrown away, so its late rest is not mistaken for frames.
  bool late_ = false;
  // Positions where a group of a dropped frame sits. Every group verifies the way a header does,
  // so without this the rest of a broken frame would come out as frames of its own.
  std::bitset<kBanSpan> banned_;
  // Bytes at the front that belonged to a piece already dropped. A header found among them is
  // the same bad data seen again, so its drop does not count once more toward closing.
  std::size_t shadow_ = 0;
  int dropsInARow_ = 0;
  // When the first byte that became part of no frame since the last frame arrived.
  std::optional<std::int64_t> noFrameSince_;
  // Only while FreshStartWins tries joining on a copy: where the waiting piece and the arrival
  // begin in the stream, and whether a frame other than the piece took bytes from both sides.
  std::uint64_t pieceAt_ = 0;
  std::uint64_t arrivalAt_ = 0;
  bool straddled_ = false;
  std::int64_t lastMs_ = std::numeric_limits<std::int64_t>::min();
  Verdict verdict_ = Verdict::Keep;
  JoinerStats stats_;
};

}  // namespace scalelink::link
