// Sale reports over the LAN: pushed, pulled behind an activation, chained, polled.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "lan_fixture.h"

namespace scalelink::testing {
namespace {

TEST_F(LanTest, PushedReportRaisesOneEventPerSaleAndLeavesNothingBehind) {
  auto& scale = Connect("127.0.0.2");
  scale.Send(SaleReport(3, /*repeat=*/7));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == 3; }));

  for (int k = 0; k < 3; ++k) {
    const auto& a = host.events[k].args;
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[0], Variant::Byte(1));
    EXPECT_EQ(a[1], Variant::Text("1391/03/14"));
    EXPECT_EQ(a[2], Variant::Text("09:30"));
    EXPECT_EQ(a[3], Variant::Integer(static_cast<std::int16_t>(256 + 42 + k))) << "frame order";
    EXPECT_EQ(a[4], Variant::Integer(332));
    EXPECT_EQ(a[5], Variant::Double(66036));
    EXPECT_EQ(a[6], Variant::Double(1000));
    EXPECT_EQ(a[7], Variant::Text("127.0.0.2"));
    EXPECT_EQ(a[8], Variant::Integer(7));
  }
  for (int slot = 1; slot <= 150; ++slot) {
    EXPECT_EQ(control->SaleAnswer(static_cast<std::uint8_t>(slot)), Variant::Integer(0)) << slot;
  }
  EXPECT_TRUE(link::Link().Log(1).Consumed);
  EXPECT_EQ(control->ISExistNewSalePacket(), 0);
  EXPECT_FALSE(link::Link().SaleInProgress);
}

// A whole, verified report whose length byte is no whole number of sale records (or announces
// none) is the rejected report: logged and marked, nothing raised.
TEST_F(LanTest, ReportsWithABadLengthByteRaiseNothing) {
  auto& scale = Connect("127.0.0.2");
  for (int length : {0, 25, 110}) {
    control->SaleNumberRef() = 9;
    const std::string report = ScaleFrame(20, std::vector<std::uint8_t>(length, 7));
    scale.Send(report);
    ASSERT_TRUE(RunUntil([&] { return link::Link().Log(1).Data == report; }));
    EXPECT_TRUE(link::Link().Log(1).Consumed);
    EXPECT_EQ(control->SaleNumber(), length == 0 ? 0 : 9) << "a rejected frame keeps it";
  }
  EXPECT_TRUE(host.events.empty());
}

TEST_F(LanTest, AHostHandlerThatThrowsDoesNotStopTheAnnouncement) {
  auto& scale = Connect("127.0.0.2");
  host.onSale = [](const std::vector<Variant>&) { throw std::runtime_error("host bug"); };
  scale.Send(SaleReport(2));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == 2; }));
  EXPECT_TRUE(RunUntil([] { return link::Link().Log(1).Consumed; }));
}

TEST_F(LanTest, CommandsToTheReportingScaleAreRefusedDuringItsEvent) {
  auto& reporting = Connect("127.0.0.2", [](const std::string&) { return WeightAnswer(0, 0, 1); });
  Connect("127.0.0.3", [](const std::string&) { return WeightAnswer(0, 0, 2); });
  bool sameOk = true, otherOk = false;
  int sameErr = -1;
  double otherWeight = 0;
  host.onSale = [&](const std::vector<Variant>&) {
    sameOk = control->ReadWeight("127.0.0.2");
    sameErr = control->ErrNumber();
    otherOk = control->ReadWeight("127.0.0.3");
    otherWeight = control->Answer(1).AsDouble();
  };
  reporting.Send(SaleReport(1));
  ASSERT_TRUE(RunUntil([&] { return !host.events.empty(); }));
  EXPECT_FALSE(sameOk);
  EXPECT_EQ(sameErr, 9);
  EXPECT_TRUE(otherOk);
  EXPECT_EQ(otherWeight, 2);
}

TEST_F(LanTest, ReadSaleMemoryAnnouncesTheReportBehindTheAcknowledgement) {
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return Ack() + SaleReport(4); });
  ASSERT_TRUE(control->ReadSaleMemory(true, "127.0.0.2"));
  EXPECT_EQ(host.events.size(), 4u) << "events come before the method returns";
  EXPECT_EQ(control->SaleNumber(), 4);
  EXPECT_EQ(scale.requests.front(), Bytes({0, 0, 0x13, 0x01, 0x05, 0xAA, 0x00, 0x00, 0x00, 0x0D}));
  const auto& log = link::Link().Log;
  EXPECT_EQ(log(1).Data, Ack());
  EXPECT_TRUE(log(1).Consumed);
  EXPECT_EQ(log(2).Code, 20);
  EXPECT_TRUE(log(2).Consumed);
}

// What an activation's answer carries behind its acknowledgement in the same arrival becomes log
// row 2, unconsumed, whatever it is; a sale report there is announced (and so consumed), a second
// acknowledgement stays for polling. A frame of a later arrival is a message of its own.
TEST_F(LanTest, AFrameBehindAnActivationsAcknowledgementBecomesLogRowTwo) {
  struct Case {
    const char* name;
    std::string behind;  // sent with the acknowledgement
    std::string later;   // sent once the activation has returned
    std::size_t events;
    std::uint8_t row2Code;
    bool row2Consumed;
    double found;  // ISExistNewSalePacket afterwards
  };
  const Case cases[] = {
      {"a sale report", SaleReport(2), "", 2, 20, true, 0},
      {"a second acknowledgement", Ack(), "", 0, 170, false, 2},
      {"a weight answer", WeightAnswer(0, 1, 2), "", 0, 36, false, 0},
      {"an acknowledgement in a later arrival", "", Ack(), 0, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    host.events.clear();
    link::Link().Log.Reset();
    auto& scale = Connect("127.0.0.2", [&c](const std::string&) { return Ack() + c.behind; });
    ASSERT_TRUE(control->ActivateScale("127.0.0.2", false));
    EXPECT_EQ(control->ErrNumber(), 0);
    EXPECT_EQ(host.events.size(), c.events);
    const auto& log = link::Link().Log;
    EXPECT_EQ(log(1).Data, Ack());
    EXPECT_TRUE(log(1).Consumed);
    if (!c.later.empty()) {
      scale.Send(c.later);
      ASSERT_TRUE(RunUntil([&] { return !log(1).Consumed; }));
      EXPECT_EQ(link::Link().PacketCount, 1u);
    } else {
      EXPECT_EQ(link::Link().PacketCount, 2u);
      EXPECT_EQ(log(2).Data, c.behind);
      EXPECT_EQ(log(2).IP, "127.0.0.2");
      EXPECT_EQ(log(2).Code, c.row2Code);
      EXPECT_EQ(log(2).Consumed, c.row2Consumed);
    }
    EXPECT_EQ(control->ISExistNewSalePacket(), c.found);
  }
}

TEST_F(LanTest, APlainAcknowledgementAnnouncesNothing) {
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  ASSERT_TRUE(control->ActivateScale("127.0.0.2", false));
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(scale.requests.front(), Bytes({0, 0, 0x13, 0x01, 0x05, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(control->ActivateScale2("127.0.0.2", true));
  EXPECT_EQ(scale.requests.size(), 1u);
}

// A scale holding many reports hands over one per activation; with activation enabled each
// announcement re-activates it and so brings the next. The chain must not nest on the stack.
TEST_F(LanTest, AChainOfStoredReportsIsDeliveredInOrderWithoutNesting) {
  constexpr int kReports = 300;
  int sent = 0;
  auto& scale = Connect("127.0.0.2", [&](const std::string&) {
    if (sent == kReports) return Ack();
    ++sent;
    return Ack() + SaleReport(1, 0, static_cast<std::uint8_t>(sent));
  });
  // Measured from the second report on, the first the loop's re-activation brings: the first
  // comes with the host's own call, from a shallower place.
  const char* firstFrame = nullptr;
  std::ptrdiff_t deepest = 0;
  host.onSale = [&](const std::vector<Variant>&) {
    char here;
    if (host.events.size() < 2) return;
    if (!firstFrame) firstFrame = &here;
    deepest = std::max(deepest, firstFrame - &here);
  };
  control->ActiveTimer();
  ASSERT_TRUE(control->ReadSaleMemory(false, "127.0.0.2"));
  EXPECT_EQ(host.events.size(), 1u) << "the first report comes with the answer";
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == kReports; }));
  for (int i = 0; i < kReports; ++i) {
    EXPECT_EQ(host.events[i].args[3].integer(), 256 + static_cast<std::uint8_t>(i + 1)) << i;
  }
  EXPECT_LT(deepest, 16 * 1024) << "each report must not add stack frames";
  // The last report's re-activation comes on the next idle turn and finds nothing left.
  EXPECT_TRUE(RunUntil([&] { return scale.requests.size() == kReports + 1; }));
  EXPECT_TRUE(link::Link().ScaleTable[1].Activated);
}

// A scale that always has another report keeps the chain going; the host's own loop must still
// get a turn between its steps, or a host could never stop or do anything else.
TEST_F(LanTest, AnEndlessChainStillLeavesTheHostItsTurns) {
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return Ack() + SaleReport(1); });
  control->ActiveTimer();
  scale.Send(SaleReport(1));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() >= 20; }));
  EXPECT_LT(host.events.size(), 25u) << "the host's condition is checked between chain steps";
  control->DeActiveTimer();
}

TEST_F(LanTest, PollingFindsAnUnannouncedAcknowledgementUntilItIsMarked) {
  // With ReadSaleMemory's answer taken, an unsolicited acknowledgement stays findable.
  auto& scale = Connect("127.0.0.2");
  scale.Send(ScaleFrame(170, SaleRecordBytes()));  // carries one sale in the polling view
  ASSERT_TRUE(RunUntil([] { return link::Link().PacketCount == 1; }));
  EXPECT_EQ(control->ISExistNewSalePacket(), 1);
  EXPECT_EQ(control->ReadSalePacket(1), "127.0.0.2");
  EXPECT_EQ(control->SaleNumber(), 1);
  EXPECT_EQ(control->SaleAnswer(2), Variant::Integer(298));
  EXPECT_EQ(control->ISExistNewSalePacket(), 1) << "reading does not mark it";
  control->ChangeToReadState(1);
  EXPECT_EQ(control->ISExistNewSalePacket(), 0);
  EXPECT_THROW(control->ChangeToReadState(0), std::out_of_range);
  EXPECT_THROW(control->ChangeToReadState(1e9), std::out_of_range);
}

// Another scale's report that lands in the same turn of the loop as the awaited answer, after
// it, must neither replace the answer before the exchange takes it nor be lost itself.
TEST_F(LanTest, AReportArrivingRightBehindTheAwaitedAnswerLeavesItAlone) {
  struct Case {
    const char* name;
    std::string answer;
    std::function<bool()> command;
    std::size_t ownSales;  // sales the answer itself carries
  };
  const Case cases[] = {
      {"weight", WeightAnswer(1, 2, 3), [&] { return control->ReadWeight("127.0.0.2"); }, 0},
      {"activation with a report behind its acknowledgement", Ack() + SaleReport(2),
       [&] { return control->ActivateScale("127.0.0.2", true); }, 2},
  };
  auto& other = Connect("127.0.0.3");
  FakeScale* scale = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.events.clear();
    scales.erase(scales.begin() + 1, scales.end());
    scale = &Connect("127.0.0.2", [&](const std::string&) {
      scale->Send(c.answer);
      other.Send(SaleReport(3, 0, 60));  // sent after the answer: dispatched after it
      return std::string();
    });
    ASSERT_TRUE(c.command());
    if (c.ownSales == 0) {
      EXPECT_EQ(control->Answer(1), Variant::Double(0x010203));
    }
    ASSERT_TRUE(RunUntil([&] { return host.events.size() >= c.ownSales + 3; }));
    std::size_t fromScale = 0;
    for (const auto& e : host.events) fromScale += e.args[7] == Variant::Text("127.0.0.2");
    EXPECT_EQ(fromScale, c.ownSales);
    EXPECT_EQ(host.events.size(), c.ownSales + 3);
  }
}

// A host that commands a third scale from inside a sale event, while the control waits for
// another scale's answer: the waiting command still gets its own scale's answer, never the third
// scale's, whether that answer landed before the event or comes after it.
TEST_F(LanTest, AHostCommandInsideAnEventLeavesTheWaitingExchangeItsOwnAnswer) {
  auto& reporting = Connect("127.0.0.2", [](const std::string&) { return Ack(); });
  Connect("127.0.0.4", [](const std::string&) { return WeightAnswer(0, 0, 9); });
  for (const bool answerFirst : {false, true}) {
    SCOPED_TRACE(answerFirst ? "answer before the event" : "answer after the event");
    scales.resize(2);
    bool nestedOk = false;
    double nestedWeight = 0;
    FakeScale* asked = nullptr;
    host.onSale = [&](const std::vector<Variant>&) {
      nestedOk = control->ReadWeight("127.0.0.4");
      nestedWeight = control->Answer(1).AsDouble();
      if (!answerFirst) asked->Send(WeightAnswer(0, 1, 2));
    };
    asked = &Connect("127.0.0.3", [&](const std::string&) {
      if (answerFirst) asked->Send(WeightAnswer(0, 1, 2));
      reporting.Send(SaleReport(1));
      return std::string();
    });
    EXPECT_TRUE(control->ReadWeight("127.0.0.3"));
    EXPECT_EQ(control->ErrNumber(), 0);
    EXPECT_EQ(control->Answer(1), Variant::Double(258));
    EXPECT_TRUE(nestedOk);
    EXPECT_EQ(nestedWeight, 9);
    host.onSale = nullptr;
  }
}

// TCP may deliver two frames in one read; a report behind another frame must not be lost.
// The scale may also have pushed a report just before it answers the PC's request.
TEST_F(LanTest, ReportsThatArriveInOneReadWithOtherFramesAreAllAnnounced) {
  std::string beforeAnswer, behindAnswer;
  auto& scale = Connect("127.0.0.2", [&](const std::string&) {
    return beforeAnswer + WeightAnswer(0, 0, 5) + behindAnswer;
  });
  scale.Send(SaleReport(2, 0, 10) + SaleReport(1, 0, 20));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == 3; }));
  behindAnswer = SaleReport(1, 0, 30);
  ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->Answer(1), Variant::Double(5));
  ASSERT_TRUE(RunUntil([&] { return host.events.size() == 4; }));
  EXPECT_EQ(host.events[3].args[3], Variant::Integer(256 + 30));

  behindAnswer.clear();
  beforeAnswer = SaleReport(1, 0, 40);
  ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->ErrNumber(), 0);
  EXPECT_EQ(control->Answer(1), Variant::Double(5));
  ASSERT_EQ(host.events.size(), 5u) << "announced while the command waited";
  EXPECT_EQ(host.events[4].args[3], Variant::Integer(256 + 40));
}

// The first bytes of a report that never becomes whole are neither logged nor announced.
TEST_F(LanTest, APieceOfAReportIsNeverASaleReport) {
  platform::VirtualClock clock;
  int dropped = 0;
  control->OnConnectionNotice([&](const link::ConnectionNotice&) { ++dropped; });
  for (const std::size_t bytes : {2, 5, 12}) {
    scales.clear();
    const int before = dropped;
    Connect("127.0.0.2").Send(SaleReport(1).substr(0, bytes));
    ASSERT_TRUE(RunUntil([&] { return dropped > before; }));
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(link::Link().PacketCount, 0u);
    EXPECT_EQ(control->ISExistNewSalePacket(), 0);
  }
}

}  // namespace
}  // namespace scalelink::testing
