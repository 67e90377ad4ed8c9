#include "link/frame_joiner.h"

#include <algorithm>

#include "link/frame.h"

namespace scalelink::link {

namespace {

constexpr std::size_t kHeader = static_cast<std::size_t>(FrameLength(0));
constexpr std::size_t kGroup = 5;

}  // namespace

std::string Describe(const DroppedPiece& piece) {
  const std::string what =
      " (code " + std::to_string(piece.Code) + ", " + std::to_string(piece.Bytes) + " bytes)";
  switch (piece.Reason) {
    case DropReason::TooLong:
      return "a header announcing more than any frame holds" + what;
    case DropReason::BadCheck:
      return "a frame with a bad check byte" + what;
    case DropReason::CutOff:
      return "a frame cut off by the line turning to send" + what;
    case DropReason::Incomplete:
      break;
  }
  return "a frame left incomplete for " + std::to_string(kPieceWaitMs) + " ms" + what;
}

std::string Describe(Verdict verdict) {
  switch (verdict) {
    case Verdict::TooManyDrops:
      return std::to_string(kHostileDropsInARow) + " frames dropped in a row";
    case Verdict::NoFrames:
      return std::to_string(kHostileNoFrameMs) + " ms of bytes that formed no frame";
    case Verdict::Keep:
      break;
  }
  return "nothing wrong";
}

JoinResult FrameJoiner::Arrive(std::string_view bytes, std::int64_t nowMs) {
  nowMs = std::max(nowMs, lastMs_);
  lastMs_ = nowMs;
  JoinResult out;
  ExpireAt(nowMs, out);
  if (FreshStartWins(bytes, nowMs)) AbandonPiece(out);
  stats_.BytesIn += bytes.size();
  Feed(bytes, nowMs, out);
  return out;
}

void FrameJoiner::Feed(std::string_view bytes, std::int64_t nowMs, JoinResult& out) {
  for (const char c : bytes) {
    Append(static_cast<std::uint8_t>(c), nowMs);
    Scan(out);
  }
}

// A piece waits for its rest and an arrival comes. Mostly it is the rest. But a scale whose frame
// was cut short goes on with a fresh frame, and its first bytes may fit where the missing ones
// were (a frame begins with 0, the check byte of a group of zeros; a header verifies as a group):
// joined, the fresh frame would be lost and its groups read as frames of their own. So once
// joining has settled the piece, the arrival starts afresh (and the piece is dropped) when alone
// it is whole, verified frames while joining is not: it drops bytes, throws away more than the
// piece's own, or leaves a piece begun inside the arrival; or, for a piece whose time ran out,
// when joining reads the arrival as more frames (groups read as headers make short frames).
// Tried only on what one scale sends at once, so a flood costs no more than before.
bool FrameJoiner::FreshStartWins(std::string_view bytes, std::int64_t nowMs) const {
  if (verified_ == 0 || bytes.empty() || bytes.size() > 2 * kCapacity) return false;
  FrameJoiner joined = *this;
  JoinResult asRest;
  // The waiting piece itself may take bytes of both sides; anything else that does was found in
  // the piece's broken bytes.
  joined.pieceAt_ = front_;
  joined.arrivalAt_ = front_ + Pending();
  joined.Feed(bytes, nowMs, asRest);
  if (joined.front_ == front_) return false;  // the arrival is all the piece's, and more may come
  // A late piece is read to its end by its own length and thrown away: those bytes are its own.
  const std::size_t own = late_ ? need_ : 0;
  // Within its time a piece's rest may come with the start of the next frame, as good frames cut
  // anywhere do; only a late piece must leave nothing begun.
  const bool joinsWhole = asRest.Dropped.empty() && asRest.DiscardedBytes <= own &&
                          (joined.Pending() == 0 || !late_) && !joined.straddled_;
  if (joinsWhole && !late_) return false;
  FrameJoiner fresh;
  JoinResult alone;
  fresh.Feed(bytes, nowMs, alone);
  const bool aloneWhole = !alone.Frames.empty() && alone.Dropped.empty() &&
                          alone.DiscardedBytes == 0 && fresh.Pending() == 0;
  return aloneWhole && (!joinsWhole || alone.Frames.size() < asRest.Frames.size());
}

// Drops the waiting piece as incomplete (once: a late one was reported when its time ran out).
void FrameJoiner::AbandonPiece(JoinResult& out) {
  if (!late_) Report(DropReason::Incomplete, Pending(), out);
  late_ = false;
  const std::size_t held = Pending();
  out.DiscardedBytes += held;
  stats_.BytesDiscarded += held;
  Consume(held);
}

JoinResult FrameJoiner::Expire(std::int64_t nowMs) {
  nowMs = std::max(nowMs, lastMs_);
  lastMs_ = nowMs;
  JoinResult out;
  ExpireAt(nowMs, out);
  return out;
}

JoinResult FrameJoiner::CutOff() {
  JoinResult out;
  if (Pending() > 0 && !late_) {
    out.Dropped.push_back(DroppedPiece{DropReason::CutOff, Pending(),
                                       Pending() > 2 ? At(2) : std::uint8_t{0}, times_[begin_]});
    ++stats_.FramesDropped;
  }
  out.DiscardedBytes = Pending();
  const JoinerStats stats = stats_;
  const std::int64_t lastMs = lastMs_;
  *this = FrameJoiner{};
  stats_ = stats;
  lastMs_ = lastMs;
  stats_.BytesDiscarded += out.DiscardedBytes;
  return out;
}

std::optional<std::int64_t> FrameJoiner::Deadline() const {
  if (Pending() == 0 || late_) return std::nullopt;
  return times_[begin_] + kPieceWaitMs;
}

bool FrameJoiner::GroupVerifies(std::size_t start) const {
  return FrameChecksum(At(start), At(start + 1), At(start + 2), At(start + 3)) == At(start + 4);
}

void FrameJoiner::Append(std::uint8_t byte, std::int64_t nowMs) {
  // Scan leaves at most one unfinished frame, shorter than kCapacity, so compacting makes room.
  if (end_ == kCapacity) {
    std::copy(bytes_.begin() + begin_, bytes_.begin() + end_, bytes_.begin());
    std::copy(times_.begin() + begin_, times_.begin() + end_, times_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  bytes_[end_] = byte;
  times_[end_] = nowMs;
  ++end_;
}

// Verifies what is held from the front, one header or group at a time as its bytes are there,
// and hands out every frame that is whole. After anything that fails it moves on by one byte: a
// real frame may begin inside what only looked like a header, as after garbage.
void FrameJoiner::Scan(JoinResult& out) {
  while (true) {
    const std::size_t held = Pending();
    if (verified_ == 0) {
      if (held < kHeader) return;
      if (banned_[Slot(front_)] || !GroupVerifies(0)) {
        late_ = false;  // a late piece that was never a frame: nothing more to read of it
        Discard(1, out);
        continue;
      }
      const int n = At(3);
      if (n > kMaxJoinedPayload) {
        if (!late_) Report(DropReason::TooLong, kHeader, out);
        late_ = false;
        Discard(1, out);
        continue;
      }
      verified_ = kHeader;
      need_ = static_cast<std::size_t>(FrameLength(n));
    }
    bool bad = false;
    while (verified_ < need_ && held >= verified_ + kGroup) {
      if (!GroupVerifies(verified_)) {
        bad = true;
        break;
      }
      verified_ += kGroup;
    }
    if (bad) {
      if (!late_) Report(DropReason::BadCheck, verified_ + kGroup, out);
      late_ = false;
      BanGroupsOfFront();
      Discard(1, out);
      continue;
    }
    if (verified_ < need_) return;

    if (late_) {
      late_ = false;
      Discard(need_, out);
      continue;
    }
    if (front_ != pieceAt_ && front_ < arrivalAt_ && front_ + need_ > arrivalAt_) straddled_ = true;
    out.Frames.emplace_back(reinterpret_cast<const char*>(bytes_.data() + begin_), need_);
    ++stats_.Frames;
    dropsInARow_ = 0;
    noFrameSince_.reset();
    Consume(need_);
  }
}

void FrameJoiner::Report(DropReason reason, std::size_t extent, JoinResult& out) {
  out.Dropped.push_back(DroppedPiece{reason, std::min(extent, Pending()),
                                     Pending() > 2 ? At(2) : std::uint8_t{0}, times_[begin_]});
  ++stats_.FramesDropped;
  // Only a drop that counts casts a shadow: one found in a shadow must not stretch it over
  // fresh data behind it.
  if (shadow_ > 0) return;
  shadow_ = extent;
  if (++dropsInARow_ >= kHostileDropsInARow && verdict_ == Verdict::Keep) {
    verdict_ = Verdict::TooManyDrops;
  }
}

void FrameJoiner::BanGroupsOfFront() {
  for (std::size_t at = kGroup; at < need_; at += kGroup) banned_.set(Slot(front_ + at));
}

void FrameJoiner::Consume(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) banned_.reset(Slot(front_ + i));
  begin_ += count;
  front_ += count;
  shadow_ = shadow_ > count ? shadow_ - count : 0;
  verified_ = need_ = 0;
  if (begin_ == end_) begin_ = end_ = 0;
}

void FrameJoiner::Discard(std::size_t count, JoinResult& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t at = times_[begin_ + i];
    if (!noFrameSince_) noFrameSince_ = at;
    if (at - *noFrameSince_ >= kHostileNoFrameMs && verdict_ == Verdict::Keep) {
      verdict_ = Verdict::NoFrames;
    }
  }
  out.DiscardedBytes += count;
  stats_.BytesDiscarded += count;
  Consume(count);
}

void FrameJoiner::ExpireAt(std::int64_t nowMs, JoinResult& out) {
  const std::optional<std::int64_t> deadline = Deadline();
  if (!deadline || nowMs < *deadline) return;
  Report(DropReason::Incomplete, Pending(), out);
  late_ = true;
}

}  // namespace scalelink::link
