// The simulated scale over TCP: a PC-side listener on the test thread, the scale on its own
// thread, connecting from its own loopback address.
#include "sim/simulated_scale.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc_listener.h"
#include "pc_side.h"
#include "sales/sale_decoder.h"
#include "sales/sale_records.h"

namespace scalelink::sim {
namespace {

using test::PcRequest;
using test::WaitFor;

// A read-weight request given as raw bytes. The scale's Requests() log is compared against it byte
// for byte.
const std::string kReadWeight("\x00\x00\x23\x00\x52", 5);

// Starts from the worked sale and overwrites the fields the tests look at. Price and factor number
// are fixed, so only memory and weight differ between sales.
sales::SaleRecord Sale(std::uint16_t memory, std::uint32_t weight) {
  sales::SaleRecord s = sales::test::WorkedSale();
  s.Memory = memory;
  s.FactorNo = 0;
  s.Price = 500;
  s.Weight = weight;
  return s;
}

class ScaleOverTcp : public ::testing::Test {
 protected:
  // The scale is built here rather than in the constructor, so a derived fixture can set
  // reconnectMs first. Both sides must see the connection before a test runs: the listener's count
  // and the scale's own flag.
  void SetUp() override {
    scale = std::make_unique<SimulatedScale>(
        ScaleOptions{.LocalAddress = "127.0.0.2", .Port = pc.Port(), .ReconnectMs = reconnectMs});
    ASSERT_TRUE(WaitFor([&] { return pc.connections.size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return scale->Connected(); }));
    // link points into pc.connections, which owns the connection, so a test that reconnects must
    // point it at the new one.
    link = pc.connections[0].get();
  }

  // Sends a request and waits until `total` bytes have arrived since the last Forget().
  std::string Exchange(const std::string& request, std::size_t total) {
    link->Send(request);
    EXPECT_TRUE(WaitFor([&] { return link->Received().size() >= total; }))
        << "got " << link->Received().size() << " of " << total << " bytes";
    return link->Received();
  }
  void Forget() { link->arrivals.clear(); }

  // The base fixture leaves this at 0. Under that setting, the close and disconnect tests expect
  // the scale to stay off line until Connect is called.
  int reconnectMs = 0;
  test::PcListener pc;
  // scale is declared after pc, so it is destroyed first and closes its connection before the
  // listener it connected to goes away.
  std::unique_ptr<SimulatedScale> scale;
  test::PcListener::Connection* link = nullptr;
};

TEST_F(ScaleOverTcp, ConnectsFromItsOwnLoopbackAddress) {
  // The PC sees the connection coming from the scale's LocalAddress, which is how scales are told
  // apart by IP on one machine.
  EXPECT_EQ(link->socket.RemoteHostIP(), "127.0.0.2");
  EXPECT_EQ(scale->IP(), "127.0.0.2");
  EXPECT_EQ(scale->Stats().Connections, 1u);
}

TEST_F(ScaleOverTcp, AnswersReadWeightWithItsWeightAndRecordsTheRequest) {
  scale->SetWeight(0x123456);
  // 10 bytes is the whole weight answer: code 36 carrying the weight's three bytes.
  const std::string answer = Exchange(kReadWeight, 10);
  EXPECT_EQ(answer, link::BuildFrame(36, {0x12, 0x34, 0x56}));
  EXPECT_TRUE(link::FrameChecksValid(answer));
  EXPECT_EQ(scale->Requests(), std::vector<std::string>{kReadWeight});
}

TEST_F(ScaleOverTcp, AnswersEveryRowWithItsTableCodeAndLength) {
  std::vector<std::string> sent;
  for (int r = 1; r <= 50; ++r) {
    const auto row = static_cast<std::uint8_t>(r);
    const link::CommandDescriptor d = link::BuiltInRow(row);
    // Rows without a command are skipped, because the scale sends nothing for them and Exchange
    // would wait out its time.
    if (d.Code == 0) continue;
    SCOPED_TRACE(r);
    // Forget runs before each row, so Received holds only this row's answer and its size can be
    // compared with AnswerLength.
    Forget();
    sent.push_back(PcRequest(row, test::SamplePayload(row)));
    const std::string answer = Exchange(sent.back(), d.AnswerLength);
    ASSERT_EQ(answer.size(), d.AnswerLength);
    EXPECT_EQ(static_cast<std::uint8_t>(answer[2]), d.AnswerCode);
    EXPECT_TRUE(link::FrameChecksValid(answer));
  }
  EXPECT_EQ(scale->Requests(), sent);  // byte for byte, in order
}

TEST_F(ScaleOverTcp, TwoRequestsInOneWriteGetTwoAnswers) {
  scale->SetWeight(7);
  const std::string clock = PcRequest(link::ReadClockDate);
  // 25 = 10 for the weight answer + 15 for the clock answer. Byte 12 is byte 2 of the second
  // frame, the clock answer's code 29.
  const std::string both = Exchange(kReadWeight + clock, 25);
  EXPECT_EQ(both.substr(0, 10), link::BuildFrame(36, {0, 0, 7}));
  EXPECT_EQ(static_cast<std::uint8_t>(both[12]), 29);
  EXPECT_EQ(scale->Requests(), (std::vector<std::string>{kReadWeight, clock}));
}

TEST_F(ScaleOverTcp, ActivationSendsStoredSalesBehindTheAcknowledgementInOneWrite) {
  scale->StoreSales({Sale(1, 100), Sale(2, 200), Sale(3, 300)});
  scale->SetActivationRepeat(2);
  const std::size_t writes = scale->Stats().Writes;
  // 5 bytes of acknowledgement, plus a report whose length byte is 30: 10 for each of the three
  // sales.
  const std::size_t length = 5 + link::FrameLength(30);
  const std::string arrival = Exchange(PcRequest(link::ActivateScale, {0}), length);

  EXPECT_EQ(arrival.size(), length);
  EXPECT_EQ(arrival.substr(0, 5), link::BuildFrame(170, {}));
  // Exactly one more write: the acknowledgement and the report leave together.
  EXPECT_EQ(scale->Stats().Writes, writes + 1);
  EXPECT_EQ(scale->StoredSales(), 0u);

  // The PC's LAN path accepts the acknowledgement and announces the report behind it.
  auto pc = test::PcState();
  test::RecordingAnnouncer announcer;
  ASSERT_EQ(
      test::LanDispatch(*pc, link::ActivateScale, link->socket.RemoteHostIP(), arrival, announcer),
      link::LanMessage::Accepted);
  link::TakeLanAnswer(*pc, announcer);
  ASSERT_EQ(announcer.rows.size(), 1u);
  sales::SaleSlots answers;
  std::uint8_t count = 0;
  EXPECT_EQ(sales::ReadSalePacket(*pc, static_cast<double>(announcer.rows[0]), answers, count),
            "127.0.0.2");
  EXPECT_EQ(count, 3);
  // Slot 7 is the first sale's weight and slot 21 = 7·2 + 7 is the third's. The aux slot carries
  // the repeat of 2 set above.
  EXPECT_EQ(answers(7), Variant::Double(100));
  EXPECT_EQ(answers(21), Variant::Double(300));
  EXPECT_EQ(answers(sales::kAuxSlot), Variant::Byte(2));

  // Nothing left: the next activation is the bare acknowledgement.
  Forget();
  // With no sales stored, the answer is just the 5-byte acknowledgement, even though the
  // activation byte differs from the first request's 0.
  EXPECT_EQ(Exchange(PcRequest(link::ActivateScale, {170}), 5), link::BuildFrame(170, {}));
  EXPECT_EQ(scale->State().LastActivationByte, 170);
}

TEST_F(ScaleOverTcp, PushedSaleReportArrivesWithItsRepeatByte) {
  // A pushed report leaves without any request, and its last argument, 7, becomes the frame's
  // repeat byte.
  scale->PushSales({Sale(298, 1000)}, 7);
  ASSERT_TRUE(WaitFor([&] { return link->Received().size() >= 20; }));
  const std::string report = link->Received();
  EXPECT_EQ(report, link::BuildFrame(20, sales::EncodeSaleRecord(Sale(298, 1000)), 7));
  EXPECT_EQ(scale->StoredSales(), 0u);
}

TEST_F(ScaleOverTcp, EachFaultShapesTheAnswerAsItSays) {
  // 258 = 0x000102, so the clean answer carries the bytes 0, 1 and 2.
  scale->SetWeight(258);
  const std::string answer = link::BuildFrame(36, {0, 1, 2});
  std::string badCheck = answer;
  badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
  const struct {
    const char* Name;
    Faults Knobs;
    std::string Want;
  } cases[] = {
      {"silent", {.Silent = true}, ""},
      {"refusal", {.Refuse = true}, link::BuildFrame(85, {})},
      {"one byte short", {.LengthChange = -1}, answer.substr(0, 9)},
      {"one byte extra", {.LengthChange = 1}, answer + std::string(1, '\0')},
      {"bad check byte", {.BadCheck = true}, badCheck},
      {"another code", {.AnswerCode = 37}, link::BuildFrame(37, {0, 1, 2})},
      {"other bytes", {.Answer = std::string("\x01\x02\x03", 3)}, std::string("\x01\x02\x03", 3)},
  };
  std::size_t requests = 0;
  // Each case sends one faulted request, then a clean one once the faults are cleared. What
  // arrives must be the faulted answer, which is empty for silent, followed by the clean 10-byte
  // answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Forget();
    scale->SetFaults(c.Knobs);
    link->Send(kReadWeight);
    // Once the scale has taken the request its answer, if any, is on the way; a clean request
    // behind it then marks where the faulted answer ends.
    ASSERT_TRUE(WaitFor([&] { return scale->RequestCount() == requests + 1; }));
    scale->ClearFaults();
    EXPECT_EQ(Exchange(kReadWeight, c.Want.size() + answer.size()), c.Want + answer);
    // Two requests are counted per case, the faulted one and the clean one, so the next case's
    // RequestCount wait targets the right number.
    requests += 2;
  }
}

TEST_F(ScaleOverTcp, CommandFaultsHitOnlyTheirCommand) {
  // Only ReadWeight is made silent. The clock request sent behind it is still answered with its 15
  // bytes, and the silent request still counts in RequestCount.
  scale->SetCommandFaults(link::ReadWeight, Faults{.Silent = true});
  const std::string clock = PcRequest(link::ReadClockDate);
  link->Send(kReadWeight);
  EXPECT_EQ(Exchange(clock, 15).size(), 15u);
  EXPECT_EQ(static_cast<std::uint8_t>(link->Received()[2]), 29);
  EXPECT_EQ(scale->RequestCount(), 2u);
}

TEST_F(ScaleOverTcp, ARefusedWriteChangesNothing) {
  scale->SetFaults(Faults{.Refuse = true});
  EXPECT_EQ(Exchange(PcRequest(link::WriteFactorNumber, {7, 208}), 5), link::BuildFrame(85, {}));
  // The refusal is the empty frame of code 85. The write's factor number never reaches the state,
  // and the refusal is counted once.
  EXPECT_EQ(scale->State().FactorNumber, 0);
  EXPECT_EQ(scale->Stats().Refusals, 1u);
}

TEST_F(ScaleOverTcp, ADelayedAnswerComesNoSoonerThanItsDelay) {
  scale->SetFaults(Faults{.DelayMs = 150});
  // The time is taken before sending, so the measured span covers the whole delay.
  const std::int64_t sent = platform::NowMs();
  EXPECT_EQ(Exchange(kReadWeight, 10).size(), 10u);
  EXPECT_GE(platform::NowMs() - sent, 150);
}

TEST_F(ScaleOverTcp, ASplitAnswerArrivesInTwoPieces) {
  scale->SetWeight(0xABCDEF);
  scale->SetFaults(Faults{.SplitGapMs = 300});
  EXPECT_EQ(Exchange(kReadWeight, 10), link::BuildFrame(36, {0xAB, 0xCD, 0xEF}));
  // The split makes two writes. TCP may still merge them into one arrival when this thread reads
  // late, so piece sizes are checked only when there are two.
  EXPECT_EQ(scale->Stats().Writes, 2u);
  // Two arrivals unless this thread was held up past the gap; the first piece is the header.
  ASSERT_FALSE(link->arrivals.empty());
  if (link->arrivals.size() == 2) {
    EXPECT_EQ(link->arrivals[0].size(), 5u);
  }
}

TEST_F(ScaleOverTcp, ASplitReportArrivesInTwoPiecesCutInsideTheReport) {
  // Reports are cut at half their length with a 300 ms gap. Behind an acknowledgement the first
  // piece is the acknowledgement plus half the report, so the cut falls inside the report.
  scale->SetReportSplit(300);
  const std::vector<sales::SaleRecord> sales = {Sale(298, 1000), Sale(299, 2000)};
  const std::string report = SaleReport(sales, 0);
  scale->PushSales(sales);
  ASSERT_TRUE(WaitFor([&] { return link->Received().size() >= report.size(); }));
  EXPECT_EQ(link->Received(), report);
  EXPECT_EQ(scale->Stats().Writes, 2u);
  // Two arrivals unless this thread was held up past the gap.
  if (link->arrivals.size() == 2) {
    EXPECT_EQ(link->arrivals[0].size(), report.size() / 2);
  }

  // Behind an activation's acknowledgement the cut falls inside the report, not after the
  // acknowledgement.
  Forget();
  scale->StoreSales(sales);
  const std::string ack = link::BuildFrame(link::kAcknowledgeCode, {});
  EXPECT_EQ(Exchange(PcRequest(link::ActivateScale, {0}), ack.size() + report.size()),
            ack + report);
  // Two writes come from the pushed report and two from the split activation answer.
  EXPECT_EQ(scale->Stats().Writes, 4u);
  if (link->arrivals.size() == 2) {
    EXPECT_EQ(link->arrivals[0].size(), ack.size() + report.size() / 2);
  }
}

// A scale writes one frame to its end before the next: what it has to send while a split write
// waits for its rest (an answer, a pushed report) goes out behind that rest, never inside it.
TEST_F(ScaleOverTcp, NothingIsWrittenInsideASplitWrite) {
  scale->SetWeight(0xABCDEF);
  const std::vector<sales::SaleRecord> sales = {Sale(298, 1000), Sale(299, 2000)};
  const std::string report = SaleReport(sales, 0);
  const std::string answer = link::BuildFrame(36, {0xAB, 0xCD, 0xEF});
  struct Case {
    const char* name;
    std::function<void()> first, second;
    std::string expected;
  };
  // In the first case the report is mid-split when the weight request arrives. In the second the
  // test waits for the first piece of the split answer, so that the push falls inside its gap.
  // Either way, the later frame must come whole behind the earlier one.
  const Case cases[] = {
      {"an answer during a split report", [&] { scale->PushSales(sales); },
       [&] { link->Send(kReadWeight); }, report + answer},
      {"a report during a split answer",
       [&] {
         scale->SetFaults(Faults{.SplitGapMs = 300});
         link->Send(kReadWeight);
         ASSERT_TRUE(WaitFor([&] { return !link->Received().empty(); }));
       },
       [&] { scale->PushSales(sales); }, answer + report},
  };
  // The report split is set once and holds for both cases.
  scale->SetReportSplit(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    c.first();
    c.second();  // well inside the 300 ms gap
    ASSERT_TRUE(WaitFor([&] { return link->Received().size() >= c.expected.size(); }));
    EXPECT_EQ(link->Received(), c.expected);
    // Clearing the faults after each case keeps the answer split from carrying into the next case.
    scale->ClearFaults();
  }
}

TEST_F(ScaleOverTcp, ACloseFaultEndsTheConnection) {
  scale->SetFaults(Faults{.Close = true});
  link->Send(kReadWeight);
  ASSERT_TRUE(WaitFor([&] { return link->closed; }));
  // No answer is written before the close, and the scale reports itself off line.
  EXPECT_TRUE(link->Received().empty());
  EXPECT_FALSE(scale->Connected());
}

TEST_F(ScaleOverTcp, ReconnectsOnRequestUnderTheSameAddress) {
  // The scale is disconnected and reconnected on request. The new connection comes from the same
  // address, and link must be moved to it before exchanging.
  scale->Disconnect();
  ASSERT_TRUE(WaitFor([&] { return link->closed; }));
  scale->Connect();
  ASSERT_TRUE(WaitFor([&] { return pc.connections.size() == 2; }));
  EXPECT_EQ(pc.connections[1]->socket.RemoteHostIP(), "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return scale->Connected(); }));
  link = pc.connections[1].get();
  EXPECT_EQ(Exchange(kReadWeight, 10).size(), 10u);
}

class ScaleThatReconnects : public ScaleOverTcp {
 protected:
  // Runs before SetUp, so the scale is built with a 20 ms reconnect interval.
  ScaleThatReconnects() { reconnectMs = 20; }
};

TEST_F(ScaleThatReconnects, ComesBackWhenThePcDropsIt) {
  // The PC closes its side. The scale then connects again on its own, from the same address, and
  // its Connections count reaches 2.
  link->socket.Close();
  ASSERT_TRUE(WaitFor([&] { return pc.connections.size() == 2; }));
  EXPECT_EQ(pc.connections[1]->socket.RemoteHostIP(), "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return scale->Stats().Connections == 2; }));
}

}  // namespace
}  // namespace scalelink::sim
