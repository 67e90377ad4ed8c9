#include "link/frame_joiner.h"

#include <algorithm>

#include "link/frame.h"

namespace scalelink::link {

namespace {

constexpr std::size_t kHeader = static_cast<std::size_t>(FrameLength(0));
constexpr std::size_t kGroup = 5;

}  // namespace

JoinResult FrameJoiner::Arrive(std::string_view bytes, std::int64_t nowMs) {
  nowMs = std::max(nowMs, lastMs_);
  lastMs_ = nowMs;
  JoinResult out;
  ExpireAt(nowMs, out);
  stats_.BytesIn += bytes.size();
  for (const char c : bytes) {
    Append(static_cast<std::uint8_t>(c), nowMs);
    Scan(out);
  }
  return out;
}

JoinResult FrameJoiner::Expire(std::int64_t nowMs) {
  nowMs = std::max(nowMs, lastMs_);
  lastMs_ = nowMs;
  JoinResult out;
  ExpireAt(nowMs, out);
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
