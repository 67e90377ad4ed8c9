// Joining the byte stream of one LAN connection into frames, under any bytes in any splits at any
// pace. Whatever comes in, every frame handed out verifies and is as long as its own length byte
// says, the joiner never holds more than one frame's worth, and every byte is handed out, thrown
// away or still held. A stream of good frames, split anywhere and delivered briskly, comes out
// as exactly those frames.
//
// Input: a mode byte. Bit 0 clear, any bytes: then arrivals, each a meta byte (bit 0: the timer
// fires first; bits 1-7: milliseconds passed, times 20) and a piece. Bit 0 set, good frames: a
// count, then per frame its code, second byte, length byte (modulo what fits) and payload, then
// the sizes of the arrivals that carry the stream, a few milliseconds apart.
#include <string>
#include <vector>

#include "input.h"
#include "link/frame.h"
#include "link/frame_joiner.h"
#include "link/frame_layout.h"

namespace scalelink::fuzz {
namespace {

using namespace link;

class Checked {
 public:
  void Arrive(const std::string& bytes, std::int64_t nowMs) {
    fed_ += bytes.size();
    Check(joiner_.Arrive(bytes, nowMs));
  }
  void Expire(std::int64_t nowMs) {
    Check(joiner_.Expire(nowMs));
    const auto deadline = joiner_.Deadline();
    FUZZ_CHECK(!deadline || *deadline > nowMs);
  }
  const FrameJoiner& Joiner() const { return joiner_; }
  const std::vector<std::string>& Frames() const { return frames_; }
  std::size_t Dropped() const { return dropped_; }
  std::size_t Discarded() const { return discarded_; }

 private:
  void Check(const JoinResult& r) {
    for (const std::string& f : r.Frames) {
      FUZZ_CHECK(f.size() >= 5 && f.size() <= kBufferSize);
      FUZZ_CHECK(FrameChecksValid(f));
      FUZZ_CHECK(static_cast<int>(f.size()) == FrameLength(static_cast<std::uint8_t>(f[3])));
      framed_ += f.size();
      frames_.push_back(f);
    }
    for (const DroppedPiece& d : r.Dropped) FUZZ_CHECK(d.Bytes <= kBufferSize);
    dropped_ += r.Dropped.size();
    discarded_ += r.DiscardedBytes;
    const JoinerStats& s = joiner_.Stats();
    FUZZ_CHECK(joiner_.Pending() < FrameJoiner::kCapacity);
    FUZZ_CHECK(s.Frames == frames_.size() && s.FramesDropped == dropped_);
    FUZZ_CHECK(s.BytesDiscarded == discarded_);
    FUZZ_CHECK(s.BytesIn == fed_ && fed_ == framed_ + discarded_ + joiner_.Pending());
    // Once earned, the verdict stays.
    if (closed_) FUZZ_CHECK(joiner_.ShouldClose());
    closed_ = joiner_.ShouldClose();
  }

  FrameJoiner joiner_;
  std::vector<std::string> frames_;
  std::size_t fed_ = 0, framed_ = 0, dropped_ = 0, discarded_ = 0;
  bool closed_ = false;
};

void AnyBytes(Input& in) {
  Checked c;
  std::int64_t now = 0;
  while (!in.Empty()) {
    const std::uint8_t meta = in.Byte();
    now += (meta >> 1) * 20;
    if (meta & 1) c.Expire(now);
    c.Arrive(in.Piece(), now);
  }
}

void GoodFrames(Input& in) {
  std::vector<std::string> sent;
  std::string stream;
  const int count = 1 + in.Byte() % 8;
  for (int k = 0; k < count; ++k) {
    const std::uint8_t code = in.Byte(), second = in.Byte();
    const int n = in.Byte() % (kMaxJoinedPayload + 1);
    std::vector<std::uint8_t> payload;
    for (int j = 0; j < n; ++j) payload.push_back(in.Byte());
    sent.push_back(BuildFrame(code, payload, second));
    stream += sent.back();
  }
  Checked c;
  std::int64_t now = 0;
  // At most 4 ms between arrivals of at least one byte: no frame of 150 bytes takes 1000 ms.
  for (std::size_t at = 0; at < stream.size();) {
    const std::uint8_t meta = in.Byte();
    const std::size_t size = std::min<std::size_t>(1 + meta % 160, stream.size() - at);
    now += meta >> 6;
    c.Arrive(stream.substr(at, size), now);
    at += size;
  }
  FUZZ_CHECK(c.Frames() == sent);
  FUZZ_CHECK(c.Dropped() == 0 && c.Discarded() == 0);
  FUZZ_CHECK(c.Joiner().Pending() == 0 && !c.Joiner().ShouldClose());
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scalelink::fuzz::Input in(data, size);
  if (in.Byte() & 1) {
    scalelink::fuzz::GoodFrames(in);
  } else {
    scalelink::fuzz::AnyBytes(in);
  }
  return 0;
}
