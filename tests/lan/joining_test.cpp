// TCP keeps no message boundaries. Frames that come in pieces are joined; a piece that never
// becomes whole, or fails a check byte, is dropped unread: no event, no answer, no re-activation
// past the report; and a connection that keeps sending what is no frame is closed.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "lan_fixture.h"
#include "link/command_table.h"
#include "link/frame_joiner.h"
#include "link/transport.h"
#include "platform/timer.h"

namespace scalelink::testing {
namespace {

using Kind = link::ConnectionNotice::Kind;

// Activations that told the scale to move past its report (the data byte 170).
std::size_t ActivationsPast(const FakeScale& scale) {
  std::size_t n = 0;
  for (const auto& r : scale.requests) {
    n += r.size() >= 6 && r[2] == 19 && static_cast<std::uint8_t>(r[5]) == 170;
  }
  return n;
}

class JoiningTest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    control->OnConnectionNotice([this](const link::ConnectionNotice& n) { notices.push_back(n); });
  }
  std::size_t Notices(Kind kind) const {
    std::size_t n = 0;
    for (const auto& notice : notices) n += notice.What == kind;
    return n;
  }
  // Sends bytes from the scale after ms on the thread's clock. Until then the scale answers
  // nothing: it is still writing, and TCP keeps the order of what it writes.
  void SendAfter(FakeScale& scale, std::string bytes, std::int64_t ms) {
    auto& loop = platform::EventLoop::Current();
    auto id = std::make_shared<platform::EventLoop::SourceId>();
    writing = true;
    *id = loop.AddTimer(std::max<std::int64_t>(ms, 1), true,
                        [this, &loop, id, &scale, bytes = std::move(bytes)] {
                          loop.Remove(*id);
                          scale.Send(bytes);
                          writing = false;
                        });
  }
  // A scale holding one report: an activation without 170 brings it behind the acknowledgement
  // (again and again until one with 170 tells the scale to move past it).
  FakeScale& ScaleWithReport(const std::string& ip, std::string& report) {
    return Connect(ip, [this, &report](const std::string& request) {
      if (writing || request.size() < 6 || request[2] != 19) return std::string();
      if (static_cast<std::uint8_t>(request[5]) == 170) report.clear();
      return Ack() + report;
    });
  }

  std::vector<link::ConnectionNotice> notices;
  bool writing = false;
};

// A report cut anywhere and sent in two writes up to 900 ms apart: announced once, whole, then
// the scale is told to move past it.
TEST_F(JoiningTest, AReportInTwoPiecesIsAnnouncedOnceWhole) {
  platform::VirtualClock clock;
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  control->ActiveTimer();
  const std::string report = SaleReport(3, 0, 50);
  std::size_t reports = 0;
  for (const int gapMs : {0, 5, 200, 900}) {
    for (const std::size_t cut :
         {std::size_t{2}, std::size_t{5}, std::size_t{17}, report.size() - 1}) {
      SCOPED_TRACE(::testing::Message() << "gap " << gapMs << " ms, cut at " << cut);
      scale.Send(report.substr(0, cut));
      SendAfter(scale, report.substr(cut), gapMs);
      ++reports;
      ASSERT_TRUE(RunUntil(
          [&] { return host.events.size() == 3 * reports && ActivationsPast(scale) == reports; }));
    }
  }
  for (std::size_t k = 0; k < host.events.size(); ++k) {
    const auto& a = host.events[k].args;
    EXPECT_EQ(a[3], Variant::Integer(static_cast<std::int16_t>(256 + 50 + k % 3)));
    EXPECT_EQ(a[5], Variant::Double(66036));
  }
  EXPECT_TRUE(notices.empty());
  control->DeActiveTimer();
}

// What is no whole, verified frame raises nothing and brings no re-activation past the report:
// the scale keeps it, the next activation pass asks again, and its resend is announced once.
TEST_F(JoiningTest, ADroppedReportIsResentNotLostNorInvented) {
  platform::VirtualClock clock;
  std::string held;
  auto& scale = ScaleWithReport("127.0.0.2", held);
  control->SetActivationInterval(2000);
  control->ActiveTimer();
  ASSERT_TRUE(RunUntil([] { return link::Link().ScaleTable[1].Activated; }));

  const std::string report = SaleReport(2, 0, 60);
  std::string badCheck = report;
  badCheck[14] = static_cast<char>(badCheck[14] ^ 1);  // the check byte of the second group
  std::string badPayload = report;
  badPayload[17] = static_cast<char>(badPayload[17] ^ 0x40);
  struct Case {
    const char* name;
    std::string now;
    std::string later;  // sent 1500 ms later: too late to be joined
  };
  const Case cases[] = {
      {"the rest comes after 1500 ms", report.substr(0, 12), report.substr(12)},
      {"the last byte never comes", report.substr(0, report.size() - 1), ""},
      {"a bad check byte", badCheck, ""},
      {"a payload byte changed", badPayload, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.events.clear();
    notices.clear();
    held = report;
    const std::size_t past = ActivationsPast(scale);
    scale.Send(c.now);
    if (!c.later.empty()) SendAfter(scale, c.later, 1500);
    ASSERT_TRUE(RunUntil([&] { return Notices(Kind::PieceDropped) > 0; }));
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(ActivationsPast(scale), past);
    ASSERT_TRUE(RunUntil([&] { return ActivationsPast(scale) == past + 1; }, 20000));
    EXPECT_EQ(host.events.size(), 2u);
    for (const auto& e : host.events) EXPECT_EQ(e.args[5], Variant::Double(66036));
    EXPECT_EQ(Notices(Kind::Closed), 0u);
  }
  control->DeActiveTimer();
}

// An answer that is not a whole, verified frame is no answer. One whose header has the awaited
// code but never becomes whole reports 4 while the exchange waits on, as a whole frame of the
// wrong length does at once; a bad check byte reports nothing. All end with 3.
TEST_F(JoiningTest, AnAnswerThatIsNoWholeVerifiedFrameEndsWithThree) {
  platform::VirtualClock clock;
  const std::string weight = WeightAnswer(1, 2, 3);
  std::string badCheck = weight;
  badCheck[9] = static_cast<char>(badCheck[9] ^ 1);
  struct Case {
    const char* name;
    std::string answer;
    std::int64_t fourAfterMs;  // -1: ErrNumber never 4
  };
  const Case cases[] = {
      {"one byte short", weight.substr(0, 9), link::kPieceWaitMs},
      {"a bad check byte", badCheck, -1},
      {"a whole frame one group long", ScaleFrame(36, {1, 2, 3, 4, 5}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scales.clear();
    Connect("127.0.0.2", [&](const std::string&) { return c.answer; });
    std::vector<std::pair<std::int64_t, int>> seen;  // (ms after the request, ErrNumber)
    const std::int64_t start = platform::NowMs();
    platform::PeriodicTimer watch(
        [&] { seen.emplace_back(platform::NowMs() - start, control->ErrNumber()); }, 50);
    watch.SetEnabled(true);
    EXPECT_FALSE(control->ReadWeight("127.0.0.2"));
    EXPECT_EQ(control->ErrNumber(), 3);
    std::int64_t firstFour = -1;
    for (const auto& [ms, err] : seen) {
      if (err == 4 && firstFour < 0) firstFour = ms;
    }
    if (c.fourAfterMs < 0) {
      EXPECT_EQ(firstFour, -1);
    } else {
      ASSERT_GE(firstFour, c.fourAfterMs);
      EXPECT_LT(firstFour, c.fourAfterMs + 200);
    }
  }
}

// A scale that answered one byte short goes on with a report. The report begins with the byte the
// short answer lacks (the check byte of a group of zeros), yet it is announced whole, whether it
// comes while the command still waits or long after; the connection is kept.
TEST_F(JoiningTest, AReportAfterAnAnswerCutShortIsAnnounced) {
  platform::VirtualClock clock;
  const std::string zeroInvoice = ScaleFrame(12, {0, 0});
  const std::string cut = zeroInvoice.substr(0, zeroInvoice.size() - 1);
  auto& scale = Connect("127.0.0.2", [&](const std::string& request) {
    return request.size() >= 3 && request[2] == link::ReadFactorNumber ? cut : Ack();
  });
  // Re-activation after a report, and no pass in the way of the command.
  control->SetActivationInterval(3600 * 1000);
  control->ActiveTimer();
  for (const std::int64_t reportAfterMs : {300, 6000}) {
    SCOPED_TRACE(::testing::Message() << "the report " << reportAfterMs << " ms after the request");
    host.events.clear();
    notices.clear();
    const std::size_t past = ActivationsPast(scale);
    SendAfter(scale, SaleReport(2, 0, 70), reportAfterMs);
    EXPECT_FALSE(control->ReadFactorNumber("127.0.0.2"));
    EXPECT_EQ(control->ErrNumber(), 3);
    ASSERT_TRUE(RunUntil(
        [&] { return host.events.size() == 2 && ActivationsPast(scale) == past + 1; }, 20000));
    for (const auto& e : host.events) EXPECT_EQ(e.args[5], Variant::Double(66036));
    EXPECT_EQ(Notices(Kind::PieceDropped), 1u);
    EXPECT_EQ(Notices(Kind::Closed), 0u);
    EXPECT_TRUE(control->ScaleConnected(1));
  }
  control->DeActiveTimer();
}

// Peers that keep sending what is no frame are closed, and may connect again; a good scale beside
// them is answered all along and nothing is announced.
TEST_F(JoiningTest, PeersThatSendNoFramesAreClosed) {
  platform::VirtualClock clock;
  std::mt19937 random(16);
  std::string badReport = SaleReport(1);
  badReport[9] = static_cast<char>(badReport[9] ^ 1);
  struct Case {
    const char* name;
    std::function<std::string()> chunk;  // sent every 100 ms
    std::int64_t closedWithinMs;
  };
  const Case cases[] = {
      {"random bytes",
       [&] {
         std::string bytes(512, '\0');
         for (char& b : bytes) b = static_cast<char>(random());
         return bytes;
       },
       link::kHostileNoFrameMs + 500},
      {"a byte stream", [] { return std::string(4096, 'x'); }, link::kHostileNoFrameMs + 500},
      {"reports with a bad check byte", [&] { return badReport; }, 500},
  };
  auto& good = Connect("127.0.0.2", [](const std::string&) { return WeightAnswer(0, 0, 7); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notices.clear();
    scales.resize(1);
    auto& peer = Connect("127.0.0.9");
    const int row = control->MaxScaleNO();
    auto& loop = platform::EventLoop::Current();
    const auto timer = loop.AddTimer(100, true, [&] {
      if (peer.Socket().State() == platform::SocketState::Connected) peer.Send(c.chunk());
    });
    const std::int64_t start = platform::NowMs();
    ASSERT_TRUE(RunUntil([&] { return Notices(Kind::Closed) > 0; }, 10000));
    EXPECT_LE(platform::NowMs() - start, c.closedWithinMs);
    EXPECT_FALSE(control->ScaleConnected(static_cast<std::int16_t>(row)));
    EXPECT_EQ(notices.back().IP, "127.0.0.9");
    // Only whole, verified frames reach the log (random bytes may hold one), which keeps its
    // size.
    const auto& link = link::Link();
    for (std::size_t r = 1; r <= link.PacketCount; ++r) {
      if (link.Log(r).IP != "127.0.0.9") continue;
      link::FrameJoiner joiner;
      std::string joined;
      for (const auto& frame : joiner.Arrive(link.Log(r).Data, 0).Frames) joined += frame;
      EXPECT_EQ(joined, link.Log(r).Data);
    }
    EXPECT_EQ(link.Log.Rows(), link::PacketLog::kInitialRows);
    ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
    EXPECT_EQ(control->Answer(1), Variant::Double(7));
    loop.Remove(timer);
    // It may connect again, and is served as any scale.
    auto& again = Connect("127.0.0.9", [](const std::string&) { return WeightAnswer(0, 0, 8); });
    ASSERT_TRUE(control->ReadWeight("127.0.0.9"));
    EXPECT_EQ(control->Answer(1), Variant::Double(8));
    again.Close();
  }
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(good.requests.size(), 3u);
}

}  // namespace
}  // namespace scalelink::testing
