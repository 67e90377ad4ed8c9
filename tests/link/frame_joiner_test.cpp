#include "link/frame_joiner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "scale_frames.h"
#include "sim/scale_protocol.h"
#include "sim/scale_state.h"

namespace scalelink::link {
namespace {

using testkit::Bytes;
using testkit::SalePacket;
using testkit::ScaleFrame;

std::vector<std::uint8_t> Counting(int n) {
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < n; ++i) payload.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return payload;
}

const std::string kAck = ScaleFrame(kAcknowledgeCode, {});
const std::string kWeight = ScaleFrame(36, {0x12, 0x34, 0x56});
const std::string kOneSale = SalePacket(0);
const std::string kFullReport = ScaleFrame(kSalePacketCode, Counting(100), 1);
const std::string kLongest = ScaleFrame(39, Counting(kMaxJoinedPayload));

// Everything a list of arrivals gives, all at one time unless told otherwise.
struct Outcome {
  std::vector<std::string> Frames;
  std::vector<DroppedPiece> Dropped;
  std::size_t Discarded = 0;
  void Add(JoinResult r) {
    Frames.insert(Frames.end(), r.Frames.begin(), r.Frames.end());
    Dropped.insert(Dropped.end(), r.Dropped.begin(), r.Dropped.end());
    Discarded += r.DiscardedBytes;
  }
};

Outcome Feed(FrameJoiner& joiner, const std::vector<std::string>& arrivals, std::int64_t at = 0) {
  Outcome out;
  for (const std::string& a : arrivals) out.Add(joiner.Arrive(a, at));
  return out;
}

struct WholeFrameCase {
  const char* name;
  std::string frame;
};

class WholeFrames : public ::testing::TestWithParam<WholeFrameCase> {};

TEST_P(WholeFrames, InOnePieceTwoPiecesAtEverySplitAndByteByByte) {
  const std::string& frame = GetParam().frame;
  {
    FrameJoiner joiner;
    const Outcome out = Feed(joiner, {frame});
    EXPECT_EQ(out.Frames, std::vector<std::string>{frame});
    EXPECT_TRUE(out.Dropped.empty());
    EXPECT_EQ(out.Discarded, 0u);
    EXPECT_EQ(joiner.Pending(), 0u);
    EXPECT_FALSE(joiner.Deadline());
  }
  for (std::size_t split = 1; split < frame.size(); ++split) {
    SCOPED_TRACE(split);
    FrameJoiner joiner;
    const JoinResult first = joiner.Arrive(frame.substr(0, split), 0);
    EXPECT_TRUE(first.Frames.empty());
    EXPECT_EQ(joiner.Pending(), split);
    EXPECT_EQ(joiner.Deadline(), kPieceWaitMs);
    const JoinResult second = joiner.Arrive(frame.substr(split), kPieceWaitMs - 1);
    EXPECT_EQ(second.Frames, std::vector<std::string>{frame});
    EXPECT_TRUE(first.Dropped.empty() && second.Dropped.empty());
    EXPECT_EQ(first.DiscardedBytes + second.DiscardedBytes, 0u);
  }
  {
    FrameJoiner joiner;
    std::vector<std::string> bytes;
    for (char c : frame) bytes.emplace_back(1, c);
    const Outcome out = Feed(joiner, bytes);
    EXPECT_EQ(out.Frames, std::vector<std::string>{frame});
    EXPECT_EQ(out.Discarded, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WholeFrames,
    ::testing::Values(WholeFrameCase{"Acknowledgement", kAck}, WholeFrameCase{"Weight", kWeight},
                      WholeFrameCase{"OneSale", kOneSale},
                      WholeFrameCase{"FullReport", kFullReport},
                      WholeFrameCase{"LongestThatFitsTheBuffer", kLongest},
                      // A header that happens to be all zeros is still a frame.
                      WholeFrameCase{"ZeroHeader", ScaleFrame(0, {})}),
    [](const auto& info) { return std::string(info.param.name); });

struct StreamCase {
  const char* name;
  std::vector<std::string> arrivals;
  std::vector<std::string> frames;
};

TEST(FrameJoiner, CutsStreamsIntoTheirFrames) {
  const std::string twoSales = ScaleFrame(kSalePacketCode, Counting(20), 3);
  const std::string salesInAck = ScaleFrame(kAcknowledgeCode, Counting(30));
  const StreamCase cases[] = {
      {"two frames in one arrival", {kWeight + kAck}, {kWeight, kAck}},
      {"acknowledgement with a report behind it", {kAck + kFullReport}, {kAck, kFullReport}},
      {"reports back to back", {kOneSale + twoSales + kOneSale}, {kOneSale, twoSales, kOneSale}},
      {"acknowledgement carrying its sales", {salesInAck}, {salesInAck}},
      {"second frame split across arrivals",
       {kAck + kFullReport.substr(0, 7), kFullReport.substr(7, 60), kFullReport.substr(67)},
       {kAck, kFullReport}},
      {"a split inside the header of the second",
       {kOneSale + kAck.substr(0, 3), kAck.substr(3) + kWeight},
       {kOneSale, kAck, kWeight}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameJoiner joiner;
    const Outcome out = Feed(joiner, c.arrivals);
    EXPECT_EQ(out.Frames, c.frames);
    EXPECT_TRUE(out.Dropped.empty());
    EXPECT_EQ(out.Discarded, 0u);
    EXPECT_EQ(joiner.Pending(), 0u);
  }
}

std::string WithByte(std::string frame, std::size_t index, int value) {
  frame[index] = static_cast<char>(value);
  return frame;
}

struct BadFrameCase {
  const char* name;
  std::string bad;
  DropReason reason;  // the first drop
  std::size_t droppedBytes;
};

TEST(FrameJoiner, DropsWhatDoesNotVerifyAndFindsTheFrameBehindIt) {
  const BadFrameCase cases[] = {
      {"first payload group", WithByte(kOneSale, 7, kOneSale[7] ^ 0x40), DropReason::BadCheck, 10},
      {"last check byte", WithByte(kOneSale, 19, kOneSale[19] ^ 0x01), DropReason::BadCheck, 20},
      {"length byte beyond the buffer", ScaleFrame(kSalePacketCode, {}, 0, kMaxJoinedPayload + 1),
       DropReason::TooLong, 5},
      {"length byte 255", ScaleFrame(kSalePacketCode, {}, 0, 255), DropReason::TooLong, 5},
  };
  for (const BadFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool oneArrival : {true, false}) {
      SCOPED_TRACE(oneArrival ? "one arrival" : "two arrivals");
      FrameJoiner joiner;
      const Outcome out =
          oneArrival ? Feed(joiner, {c.bad + kWeight}) : Feed(joiner, {c.bad, kWeight});
      EXPECT_EQ(out.Frames, std::vector<std::string>{kWeight});
      if (c.droppedBytes == 0) {
        EXPECT_TRUE(out.Dropped.empty());
      } else {
        ASSERT_FALSE(out.Dropped.empty());
        EXPECT_EQ(out.Dropped.front().Reason, c.reason);
        EXPECT_EQ(out.Dropped.front().Bytes, c.droppedBytes);
        EXPECT_EQ(out.Dropped.front().Code, kSalePacketCode);
      }
      EXPECT_EQ(out.Discarded, c.bad.size());
      EXPECT_EQ(joiner.Stats().BytesDiscarded, c.bad.size());
    }
  }
}

TEST(FrameJoiner, SkipsAHeaderThatDoesNotVerifyOneByteAtATime) {
  for (int bit = 0; bit < 8; ++bit) {
    SCOPED_TRACE(bit);
    FrameJoiner joiner;
    const Outcome out = Feed(joiner, {WithByte(kAck, 4, kAck[4] ^ (1 << bit)) + kWeight});
    EXPECT_EQ(out.Frames, std::vector<std::string>{kWeight});
    EXPECT_TRUE(out.Dropped.empty());  // no header, so no frame to drop
    EXPECT_EQ(out.Discarded, kAck.size());
  }
}

TEST(FrameJoiner, FindsAGoodFrameAfterGarbage) {
  std::mt19937 rng(1606);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int length : {1, 4, 5, 6, 9, 37, 149, 150, 151, 1000}) {
    SCOPED_TRACE(length);
    std::string garbage;
    for (int i = 0; i < length; ++i) garbage.push_back(static_cast<char>(byte(rng)));
    for (bool oneArrival : {true, false}) {
      FrameJoiner joiner;
      const Outcome out =
          oneArrival ? Feed(joiner, {garbage + kOneSale}) : Feed(joiner, {garbage, kOneSale});
      ASSERT_FALSE(out.Frames.empty());
      EXPECT_EQ(out.Frames.back(), kOneSale);
      EXPECT_EQ(joiner.Pending(), 0u);
    }
  }
  // A start that looks like a header claiming a long frame must not swallow the real one.
  FrameJoiner joiner;
  const std::string lure = ScaleFrame(kSalePacketCode, {}, 0, 100);
  const Outcome out = Feed(joiner, {lure + "\xFF" + kOneSale});
  EXPECT_EQ(out.Frames, std::vector<std::string>{kOneSale});
  ASSERT_EQ(out.Dropped.size(), 1u);
  EXPECT_EQ(out.Dropped[0].Reason, DropReason::BadCheck);
}

struct GapCase {
  std::int64_t gapMs;
  bool joined;
};

TEST(FrameJoiner, WaitsForTheRestUpToTheLimitAndNeverYieldsALatePiece) {
  const GapCase cases[] = {
      {0, true},     {500, true},   {kPieceWaitMs - 1, true}, {kPieceWaitMs, false},
      {1500, false}, {60000, false}};
  for (const GapCase& c : cases) {
    for (bool timerFires : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "gap " << c.gapMs << (timerFires ? " timer" : ""));
      FrameJoiner joiner;
      const std::int64_t start = 5000;
      Outcome out;
      out.Add(joiner.Arrive(kFullReport.substr(0, 64), start));
      EXPECT_EQ(joiner.Deadline(), start + kPieceWaitMs);
      if (timerFires) out.Add(joiner.Expire(start + c.gapMs));
      // The late rest is thrown away by the piece's own length, and the frame after it is found
      // whole: the rest's groups would verify like headers if they were read as frames.
      out.Add(joiner.Arrive(kFullReport.substr(64) + kWeight, start + c.gapMs));
      EXPECT_EQ(joiner.Pending(), 0u);
      if (c.joined) {
        EXPECT_EQ(out.Frames, (std::vector<std::string>{kFullReport, kWeight}));
        EXPECT_TRUE(out.Dropped.empty());
      } else {
        EXPECT_EQ(out.Frames, std::vector<std::string>{kWeight});
        EXPECT_EQ(
            out.Dropped,
            (std::vector<DroppedPiece>{{DropReason::Incomplete, 64, kSalePacketCode, start}}));
        EXPECT_EQ(out.Discarded, kFullReport.size());
      }
    }
  }
}

// A half-duplex line breaks the stream off whenever the PC talks: the waiting piece is dropped
// once (a late one was told already), and what comes next is read afresh, never as the rest of
// the piece, which would throw away the answer by the piece's own length.
TEST(FrameJoiner, AStreamCutOffStartsAfresh) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "a late piece" : "a piece within its time");
    FrameJoiner joiner;
    joiner.Arrive(kFullReport.substr(0, 64), 0);
    const std::size_t told = late ? joiner.Expire(kPieceWaitMs).Dropped.size() : 0;
    const JoinResult cut = joiner.CutOff();
    EXPECT_EQ(told + cut.Dropped.size(), 1u);
    if (!late) {
      EXPECT_EQ(cut.Dropped,
                (std::vector<DroppedPiece>{{DropReason::CutOff, 64, kSalePacketCode, 0}}));
    }
    EXPECT_EQ(cut.DiscardedBytes, 64u);
    EXPECT_EQ(joiner.Pending(), 0u);
    EXPECT_FALSE(joiner.Deadline());
    const JoinResult next = joiner.Arrive(kWeight + kAck, 2 * kPieceWaitMs);
    EXPECT_EQ(next.Frames, (std::vector<std::string>{kWeight, kAck}));
    EXPECT_TRUE(next.Dropped.empty());
    EXPECT_TRUE(joiner.CutOff().Dropped.empty()) << "nothing waits: nothing to drop";
  }
}

TEST(FrameJoiner, ALatePieceShorterThanAHeaderIsDroppedTooAndItsRestSkipped) {
  FrameJoiner joiner;
  joiner.Arrive(kAck.substr(0, 3), 0);
  EXPECT_TRUE(joiner.Expire(kPieceWaitMs - 1).Dropped.empty());
  const JoinResult late = joiner.Expire(kPieceWaitMs);
  ASSERT_EQ(late.Dropped.size(), 1u);
  EXPECT_EQ(late.Dropped[0].Reason, DropReason::Incomplete);
  EXPECT_FALSE(joiner.Deadline());  // reported once, not again
  EXPECT_TRUE(joiner.Expire(10 * kPieceWaitMs).Dropped.empty());
  const JoinResult next = joiner.Arrive(kAck.substr(3) + kAck, 20 * kPieceWaitMs);
  EXPECT_EQ(next.Frames, std::vector<std::string>{kAck});
  EXPECT_EQ(next.DiscardedBytes, kAck.size());

  // Late bytes that were never a frame do not hide the frame that follows them.
  FrameJoiner other;
  other.Arrive("\xFF\xFF\xFF", 0);
  EXPECT_EQ(other.Expire(kPieceWaitMs).Dropped.size(), 1u);
  EXPECT_EQ(other.Arrive(kWeight, 2 * kPieceWaitMs).Frames, std::vector<std::string>{kWeight});
}

// A scale that sent a frame cut short goes on with a fresh frame, whose first bytes fit where the
// missing ones were: a frame begins with 0, which is the check byte of a group of zeros, and a
// header verifies as a group. The fresh frame is found whole and the piece is dropped once; the
// connection is kept. (A whole group missing with the fresh frame inside the wait is the one case
// left alone: it is byte for byte the rest of a frame cut at a group, which is far more common.)
TEST(FrameJoiner, AFrameCutShortDoesNotSwallowTheFrameAfterIt) {
  const std::string zeroInvoice = ScaleFrame(12, {0, 0});
  struct Case {
    const char* name;
    std::string piece;
    std::vector<std::int64_t> afterMs;  // when the fresh frame comes
  };
  const Case cases[] = {
      {"the last check byte of a group of zeros missing",
       zeroInvoice.substr(0, zeroInvoice.size() - 1),
       {300, kPieceWaitMs, 4000}},
      {"a whole group missing", kWeight.substr(0, kWeight.size() - 5), {kPieceWaitMs, 4000}},
  };
  for (const Case& c : cases) {
    for (const std::int64_t afterMs : c.afterMs) {
      for (bool timerFires : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << afterMs << " ms later"
                                          << (timerFires ? ", the timer fired" : ""));
        FrameJoiner joiner;
        Outcome out;
        out.Add(joiner.Arrive(c.piece, 0));
        if (timerFires && afterMs >= kPieceWaitMs) out.Add(joiner.Expire(kPieceWaitMs));
        out.Add(joiner.Arrive(kOneSale, afterMs));
        EXPECT_EQ(out.Frames, std::vector<std::string>{kOneSale});
        EXPECT_EQ(out.Dropped,
                  (std::vector<DroppedPiece>{{DropReason::Incomplete, c.piece.size(),
                                              static_cast<std::uint8_t>(c.piece[2]), 0}}));
        EXPECT_EQ(out.Discarded, c.piece.size());
        EXPECT_EQ(joiner.Pending(), 0u);
        EXPECT_FALSE(joiner.ShouldClose());
      }
    }
  }
  // Whatever the cut answer held and however much of it is missing: the report is found.
  std::mt19937 rng(1717);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<std::uint8_t> answer(1 + rng() % 11), sales(10 * (1 + rng() % 10));
    for (std::uint8_t& b : answer) b = static_cast<std::uint8_t>(trial % 2 ? 0 : rng());
    for (std::uint8_t& b : sales) b = static_cast<std::uint8_t>(rng());
    const std::string whole = ScaleFrame(29, answer);
    const std::string cut = whole.substr(0, whole.size() - 1 - rng() % 4);
    const std::string report = ScaleFrame(kSalePacketCode, sales);
    const std::int64_t afterMs = trial % 3 == 0 ? 300 : 4000;
    if (afterMs < kPieceWaitMs && cut.size() % 5 == 0) continue;  // the case left alone
    SCOPED_TRACE(trial);
    FrameJoiner joiner;
    Outcome out;
    out.Add(joiner.Arrive(cut, 0));
    out.Add(joiner.Expire(afterMs));
    out.Add(joiner.Arrive(report, afterMs));
    ASSERT_EQ(out.Frames, std::vector<std::string>{report});
  }
}

TEST(FrameJoiner, TheWaitCountsFromTheFirstByteOfThePiece) {
  FrameJoiner joiner;
  joiner.Arrive(kFullReport.substr(0, 10), 0);
  joiner.Arrive(kFullReport.substr(10, 10), 600);
  EXPECT_EQ(joiner.Deadline(), kPieceWaitMs);  // not renewed by the second piece
  EXPECT_TRUE(joiner.Arrive(kFullReport.substr(20), kPieceWaitMs).Frames.empty());
}

TEST(FrameJoiner, ClosesAfterThreeDroppedFramesInARow) {
  const std::string bad = WithByte(kOneSale, 19, kOneSale[19] ^ 0x01);
  struct Case {
    const char* name;
    std::vector<std::string> arrivals;
    Verdict verdict;
  };
  const Case cases[] = {
      {"three bad frames", {bad, bad, bad}, Verdict::TooManyDrops},
      {"two bad frames", {bad, bad}, Verdict::Keep},
      {"a good frame between", {bad, bad, kWeight, bad, bad}, Verdict::Keep},
      {"three too long",
       {ScaleFrame(20, {}, 0, 200), ScaleFrame(20, {}, 0, 201), ScaleFrame(20, {}, 0, 202)},
       Verdict::TooManyDrops},
      {"good frames only", {kAck, kOneSale, kFullReport, kWeight}, Verdict::Keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameJoiner joiner;
    Feed(joiner, c.arrivals);
    EXPECT_EQ(joiner.GetVerdict(), c.verdict);
    EXPECT_EQ(joiner.ShouldClose(), c.verdict != Verdict::Keep);
  }
  // Timed-out pieces count as dropped frames too.
  FrameJoiner joiner;
  joiner.Arrive(kFullReport.substr(0, 30), 0);
  joiner.Expire(kPieceWaitMs);
  joiner.Arrive(kFullReport.substr(30) + bad, kPieceWaitMs + 50);
  EXPECT_FALSE(joiner.ShouldClose());
  joiner.Arrive(bad, kPieceWaitMs + 100);
  EXPECT_EQ(joiner.GetVerdict(), Verdict::TooManyDrops);
  // Sticky: a good frame afterwards does not reprieve the connection.
  joiner.Arrive(kAck, 10000);
  EXPECT_TRUE(joiner.ShouldClose());
}

TEST(FrameJoiner, ABrokenFrameCountsOnceHoweverManyHeadersHideInsideIt) {
  // Six bytes holding two overlapping headers that both verify and both announce too long a
  // frame: looking one byte further after the first drop finds the second, but it is the same
  // bad data, so it counts once toward closing.
  std::string overlap;
  for (int n = kMaxJoinedPayload + 1; n < 256 && overlap.empty(); ++n) {
    const std::uint8_t check = FrameChecksum(0, 0, kSalePacketCode, static_cast<std::uint8_t>(n));
    if (check <= kMaxJoinedPayload) continue;
    overlap = Bytes({0, 0, kSalePacketCode, n, check,
                     FrameChecksum(0, kSalePacketCode, static_cast<std::uint8_t>(n), check)});
  }
  ASSERT_FALSE(overlap.empty());
  const std::string tooLong = ScaleFrame(kSalePacketCode, {}, 0, 200);
  FrameJoiner joiner;
  // The 0xFF bytes keep the rest of the six from making a frame with what follows.
  const Outcome out = Feed(joiner, {overlap + std::string(4, '\xFF')});
  EXPECT_TRUE(out.Frames.empty());
  ASSERT_EQ(out.Dropped.size(), 2u);
  EXPECT_EQ(joiner.Stats().FramesDropped, 2u);
  Feed(joiner, {tooLong});
  EXPECT_FALSE(joiner.ShouldClose());
  Feed(joiner, {tooLong});
  EXPECT_EQ(joiner.GetVerdict(), Verdict::TooManyDrops);
}

TEST(FrameJoiner, GroupsOfADroppedFrameAreNotReadAsFrames) {
  // A report whose payload groups would each verify as a header announcing a short frame: once
  // the report is dropped for its bad last check byte, none of them may come out as a frame.
  std::vector<std::uint8_t> payload;
  for (int k = 0; k < 6; ++k) {
    const std::vector<std::uint8_t> header = {0, 0, kSalePacketCode, 0};
    payload.insert(payload.end(), header.begin(), header.end());
  }
  const std::string frame = ScaleFrame(kSalePacketCode, payload);
  const std::string broken = WithByte(frame, frame.size() - 1, frame.back() ^ 0x01);
  FrameJoiner joiner;
  const Outcome out = Feed(joiner, {broken + kAck});
  EXPECT_EQ(out.Frames, std::vector<std::string>{kAck});
  EXPECT_EQ(out.Dropped.size(), 1u);
  EXPECT_EQ(out.Discarded, broken.size());
}

TEST(FrameJoiner, ClosesAfterTwoSecondsOfBytesThatFormNoFrame) {
  // 0xFF bytes never verify as a header, so none of them is ever a dropped frame.
  const std::string junk(7, '\xFF');
  struct Case {
    const char* name;
    std::int64_t untilMs;
    std::int64_t goodFrameAtMs;  // < 0: none
    Verdict verdict;
  };
  const Case cases[] = {
      {"1.9 s of junk", 1900, -1, Verdict::Keep},
      {"2 s of junk", 2000, -1, Verdict::NoFrames},
      {"junk with a frame in the middle", 3000, 1500, Verdict::Keep},
      {"junk with a frame too early to help", 3000, 500, Verdict::NoFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameJoiner joiner;
    for (std::int64_t t = 0; t <= c.untilMs; t += 100) {
      if (t == c.goodFrameAtMs) {
        EXPECT_EQ(joiner.Arrive(kAck, t).Frames.size(), 1u);
      }
      EXPECT_TRUE(joiner.Arrive(junk, t).Dropped.empty());
    }
    EXPECT_EQ(joiner.GetVerdict(), c.verdict);
  }
  // Silence is not bytes: one stray byte and nothing for a long time keeps the connection.
  FrameJoiner joiner;
  joiner.Arrive(junk.substr(0, 1), 0);
  joiner.Expire(kPieceWaitMs);
  joiner.Expire(10 * kHostileNoFrameMs);
  EXPECT_EQ(joiner.GetVerdict(), Verdict::Keep);
}

TEST(FrameJoiner, HoldsAtMostOnePieceUnderALongStream) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> size(1, 700);
  FrameJoiner joiner;
  std::size_t in = 0, framed = 0, discarded = 0;
  std::int64_t now = 0;
  for (int arrival = 0; arrival < 3000; ++arrival) {
    std::string bytes;
    // Random bytes with good frames mixed in, in random splits.
    const int n = size(rng);
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(byte(rng)));
    if (arrival % 3 == 0) bytes += kFullReport + kAck;
    now += 7;
    const JoinResult r = joiner.Arrive(bytes, now);
    in += bytes.size();
    for (const std::string& f : r.Frames) {
      framed += f.size();
      ASSERT_LE(f.size(), kBufferSize);
      ASSERT_TRUE(FrameChecksValid(f));
      ASSERT_EQ(f.size(), static_cast<std::size_t>(FrameLength(static_cast<std::uint8_t>(f[3]))));
    }
    discarded += r.DiscardedBytes;
    ASSERT_LT(joiner.Pending(), FrameJoiner::kCapacity);
    ASSERT_EQ(in, framed + discarded + joiner.Pending());
  }
  EXPECT_EQ(joiner.Stats().BytesIn, in);
  EXPECT_EQ(joiner.Stats().BytesDiscarded, discarded);
  EXPECT_TRUE(joiner.ShouldClose());
  // The whole state is a fixed-size object: no allocation grows with the stream.
  static_assert(sizeof(FrameJoiner) < 2048);
}

// Every answer the simulated scale gives, as it writes it: the answer frame's own length byte
// must give the length the command table expects, and what comes behind it is a frame of its own.
TEST(FrameJoiner, EveryAnswerOfTheCommandTableIsOneFrameOfItsExpectedLength) {
  int rowsSeen = 0;
  for (int code = 1; code <= 50; ++code) {
    const CommandDescriptor row = BuiltInRow(static_cast<std::uint8_t>(code));
    if (row.Code == 0) continue;
    SCOPED_TRACE(code);
    ++rowsSeen;
    const std::string request =
        BuildFrame(row.Code, std::vector<std::uint8_t>(row.PayloadLength, 0));
    ASSERT_EQ(request.size(), 5u + row.SentBytes);
    sim::ScaleState state;
    const sim::Reply reply = sim::Execute(state, request);
    ASSERT_EQ(reply.Result, sim::Outcome::Answered);
    FrameJoiner joiner;
    const Outcome out = Feed(joiner, {reply.Answer + reply.Trailer});
    ASSERT_EQ(out.Frames.size(), 1u);
    EXPECT_EQ(out.Frames[0].size(), row.AnswerLength);
    EXPECT_EQ(static_cast<std::uint8_t>(out.Frames[0][2]), row.AnswerCode);
    EXPECT_EQ(out.Discarded, 0u);
  }
  EXPECT_GT(rowsSeen, 0);

  // The refusal, and an activation handing over stored sales in both ways a scale does it.
  sim::ScaleState state;
  FrameJoiner refusal;
  EXPECT_EQ(Feed(refusal, {sim::RefusalFrame()}).Frames.size(), 1u);
  const std::string activation = BuildFrame(ActivateScale, {0});
  for (auto style : {sim::ActivationReply::AckThenReport, sim::ActivationReply::SalesInAck}) {
    for (int sales : {1, 10, 12}) {
      SCOPED_TRACE(::testing::Message() << "sales " << sales);
      state.SaleMemory.assign(static_cast<std::size_t>(sales), sales::SaleRecord{});
      const sim::Reply reply = sim::Execute(state, activation, 0, style);
      FrameJoiner joiner;
      const Outcome out = Feed(joiner, {reply.Answer + reply.Trailer});
      const int handed = std::min(sales, 10);
      if (style == sim::ActivationReply::AckThenReport) {
        ASSERT_EQ(out.Frames.size(), 2u);
        EXPECT_EQ(out.Frames[0], kAck);
        EXPECT_EQ(out.Frames[1].size(), static_cast<std::size_t>(FrameLength(10 * handed)));
        EXPECT_EQ(static_cast<std::uint8_t>(out.Frames[1][2]), kSalePacketCode);
      } else {
        ASSERT_EQ(out.Frames.size(), 1u);
        EXPECT_EQ(out.Frames[0].size(), static_cast<std::size_t>(FrameLength(10 * handed)));
      }
    }
  }
}

}  // namespace
}  // namespace scalelink::link
