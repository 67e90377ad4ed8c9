// What a connected peer can make the control do, and the bounds on what it can grow: it speaks
// for its own IP only, and a flood of reports queues one re-activation. (Peers that send what is
// no frame: joining_test.cpp.)
#include <gtest/gtest.h>

#include "lan_fixture.h"

namespace scalelink::testing {
namespace {

std::size_t Activations(const FakeScale& scale) {
  std::size_t n = 0;
  for (const auto& r : scale.requests) n += r.size() > 2 && r[2] == 19;
  return n;
}

// A peer that sends report after report while the control waits for another scale gets its sales
// announced, and one re-activation once the exchange is over, not one per report.
TEST_F(LanTest, AFloodOfReportsDuringAnExchangeQueuesOneReactivation) {
  platform::VirtualClock clock;
  auto& flooding = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  Connect("127.0.0.3");  // silent: the exchange waits its full 4000 ms
  control->ActiveTimer();
  auto& loop = platform::EventLoop::Current();
  int sent = 0;
  const auto timer = loop.AddTimer(100, true, [&] {
    if (link::Link().ExchangeDepth == 0) return;
    flooding.Send(SaleReport(1));
    ++sent;
  });
  EXPECT_FALSE(control->ReadWeight("127.0.0.3"));
  loop.Remove(timer);
  ASSERT_GE(sent, 30);
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == static_cast<std::size_t>(sent); }));
  ASSERT_TRUE(RunUntil([&] { return Activations(flooding) >= 1; }));
  RunUntil([] { return false; }, 2000);  // anything still queued would be sent now
  EXPECT_EQ(Activations(flooding), 1u);
  EXPECT_EQ(flooding.requests.back()[5], static_cast<char>(170)) << "the re-activation";
}

// A peer cannot answer for another scale, and its reports are announced under its own IP only.
TEST_F(LanTest, APeerSpeaksOnlyForItself) {
  platform::VirtualClock clock;
  auto& peer = Connect("127.0.0.2");
  Connect("127.0.0.3");  // the scale the host asks, silent
  auto& table = link::Link().ScaleTable;
  table[2].Activated = true;
  auto& loop = platform::EventLoop::Current();
  int tick = 0;
  const auto timer = loop.AddTimer(500, true, [&] {
    // In turns, so that each is a message of its own: the answer the other scale's exchange
    // waits for, and a sale report.
    peer.Send(++tick % 2 ? WeightAnswer(1, 2, 3) : SaleReport(1));
  });
  EXPECT_FALSE(control->ReadWeight("127.0.0.3"));
  loop.Remove(timer);
  EXPECT_EQ(control->ErrNumber(), 3);
  EXPECT_EQ(control->Answer(1), Variant::Integer(0));
  ASSERT_TRUE(RunUntil([&] { return !host.events.empty(); }));
  for (const auto& e : host.events) EXPECT_EQ(e.args[7], Variant::Text("127.0.0.2"));
  EXPECT_TRUE(table[2].Activated) << "the other scale's row is untouched";
  EXPECT_EQ(table[2].IP, "127.0.0.3");
}

}  // namespace
}  // namespace scalelink::testing
