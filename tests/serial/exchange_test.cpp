// Exchanges on the serial line: the paced request, quiet-time answers and what each faulty
// answer becomes in ErrNumber.
#include "link/receiver.h"
#include "serial_fixture.h"

namespace scalelink::testing {
namespace {

using sim::Faults;

// On the real clock: the pacing, settling and quiet time as they really pass.
TEST_F(SerialTest, ReadWeightOverTheLine) {
  scale.State().Weight = 0x012345;
  ASSERT_TRUE(control->ReadWeight("ignored on the serial line"));

  EXPECT_EQ(scale.Heard(), kWeightRequest);
  EXPECT_TRUE(link::Link().InFlight.AnswerOk);
  EXPECT_EQ(control->ErrNumber(), 0);
  EXPECT_EQ(control->Answer(1), Variant::Double(0x012345));
  EXPECT_EQ(control->Serial().Settings(), "9600,n,8,1");
  EXPECT_EQ(scale.LineBaud(), 9600);
  EXPECT_TRUE(control->Serial().Rts()) << "the control listens between exchanges";
  EXPECT_FALSE(link::Link().CommandBusy);
}

TEST_F(SerialTest, ASilentScaleGetsItsTimePlusTheMarginAndTheLineRecovers) {
  platform::VirtualClock clock(kSettleMs);
  scale.SetFaults(Faults{.Silent = true});
  const std::int64_t start = platform::NowMs();
  EXPECT_FALSE(control->ReadWeight(""));
  EXPECT_EQ(control->ErrNumber(), 3);
  // 51 ms for the line to settle, four 10 ms gaps between the five characters, then the
  // command's 40 ms and 110 ms more of silence.
  EXPECT_GE(platform::NowMs() - start, 51 + 40 + 40 + 110);
  EXPECT_LE(platform::NowMs() - start, 51 + 40 + 40 + 110 + 3);
  EXPECT_FALSE(link::Link().InFlight.WaitingAnswer);

  scale.ClearFaults();
  EXPECT_TRUE(control->ReadWeight(""));
  EXPECT_EQ(control->ErrNumber(), 0);
  EXPECT_EQ(scale.Requests().size(), 2u);
}

TEST_F(SerialTest, FaultyAnswersFailWithTheirErrNumber) {
  platform::VirtualClock clock(kSettleMs);
  const auto weight = [](ZelvorScaleOCX3& c) { return c.ReadWeight(""); };
  const auto sales = [](ZelvorScaleOCX3& c) { return c.ReadSaleMemory(false, ""); };
  // An acknowledgement header announcing `length` data bytes, and those bytes (zeros).
  const auto ack = [](int length, int sent) {
    return ScaleFrame(170, std::vector<std::uint8_t>(sent, 0), 0, length);
  };
  struct Case {
    const char* name;
    std::function<bool(ZelvorScaleOCX3&)> call;
    Faults faults;
    int err;
    int expectedLength;  // ExpectedAnswerLength after the exchange; 0: not checked
  };
  const Case cases[] = {
      {"refusal", sales, Faults{.Refuse = true}, 6, 0},
      {"bad check byte", weight, Faults{.BadCheck = true}, 3, 0},
      {"a byte short", weight, Faults{.LengthChange = -1}, 3, 0},
      {"a byte too many", weight, Faults{.LengthChange = +1}, 3, 0},
      {"length byte 10, 5 bytes sent", sales, Faults{.Answer = ack(10, 0)}, 4, 20},
      {"length byte 25", sales, Faults{.Answer = ack(25, 25)}, 4, 0},
      {"length byte 30, cut short", sales, Faults{.Answer = ack(30, 30).substr(0, 40)}, 4, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale.SetFaults(c.faults);
    control->SaleNumberRef() = 7;
    EXPECT_FALSE(c.call(*control));
    EXPECT_EQ(control->ErrNumber(), c.err);
    EXPECT_EQ(control->SaleNumber(), 7);
    if (c.expectedLength != 0) {
      EXPECT_EQ(link::Link().InFlight.ExpectedAnswerLength, c.expectedLength);
    }
  }
  scale.ClearFaults();
  EXPECT_TRUE(control->ReadWeight(""));
}

TEST_F(SerialTest, NetWorkChoosesTheSpeedAndWritesCloseThePort) {
  platform::VirtualClock clock(kSettleMs);
  control->NetWork(true);
  ASSERT_TRUE(control->ReadWeight(""));
  EXPECT_EQ(control->Serial().Settings(), "115200,n,8,1");
  EXPECT_EQ(scale.LineBaud(), 115200);

  control->NetWork(false);
  EXPECT_FALSE(control->Serial().IsOpen());
  EXPECT_FALSE(control->Serial().Rts());
  ASSERT_TRUE(control->ReadWeight(""));
  EXPECT_EQ(control->Serial().Settings(), "9600,n,8,1");
  EXPECT_EQ(scale.LineBaud(), 9600);

  ComEnum port = COM1;
  control->CommPort(port);
  EXPECT_FALSE(control->Serial().IsOpen());
  ASSERT_TRUE(control->ReadWeight(""));
}

// A control that goes away takes its port and its activation timer with it: nothing of it is
// left for the thread's loop to watch or tick.
TEST_F(SerialTest, DestroyingTheControlReleasesItsPortAndTimer) {
  auto& loop = platform::EventLoop::Current();
  control.reset();
  const std::size_t before = loop.SourceCount();
  control = std::make_unique<ZelvorScaleOCX3>(&host);
  control->ConnectionType(RS232);
  ASSERT_TRUE(control->OpenSerialPort());
  control->ActiveTimer();
  EXPECT_GT(loop.SourceCount(), before);
  control.reset();
  EXPECT_EQ(loop.SourceCount(), before);
}

TEST_F(SerialTest, ACommandSoonAfterAStrayCharacterFindsTheLineBusy) {
  platform::VirtualClock clock(kSettleMs);
  ASSERT_TRUE(control->OpenSerialPort());
  scale.PushBytes("\x07");
  ASSERT_TRUE(RunUntil([] { return !link::Link().SerialRxText.empty(); }));
  clock.Advance(20);
  EXPECT_FALSE(control->ReadWeight(""));
  EXPECT_EQ(control->ErrNumber(), 2);

  // Once the line has been quiet for 40 ms it is free again. A character written by the refused
  // command would have reached the scale ahead of this request.
  clock.Advance(20);
  EXPECT_TRUE(control->ReadWeight(""));
  EXPECT_EQ(scale.Heard(), kWeightRequest);
}

// A scale that streams characters without end. Talking before the request, it keeps the line
// from settling: the command gives up with "line busy" and sends nothing. Talking as its answer,
// it is cut off once the text is longer than any answer, even in an activation, whose answer may
// pause as long as it likes. Between exchanges the noise never grows past that bound either.
TEST_F(SerialTest, AScaleThatNeverFallsQuietIsCutOff) {
  platform::VirtualClock clock(kSettleMs);
  const struct {
    const char* name;
    bool waitForRequest;
    std::size_t requests;
    int err;
  } cases[] = {{"talking before the request", false, 0, 2}, {"answering without end", true, 1, 4}};
  auto& loop = platform::EventLoop::Current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scale.ClearRequests();
    scale.SetFaults(Faults{.Silent = true});  // the stream is all it says
    // 30 characters every 20 ms: never quiet for as long as the line needs to settle.
    const auto stream = loop.AddTimer(20, true, [&] {
      if (!c.waitForRequest || !scale.Requests().empty()) scale.PushBytes(std::string(30, 'x'));
    });
    EXPECT_FALSE(control->ReadSaleMemory(false, ""));
    EXPECT_EQ(control->ErrNumber(), c.err);
    EXPECT_EQ(scale.Requests().size(), c.requests);

    std::size_t longest = 0;
    for (int ms = 0; ms < 400; ms += 10) {
      Let(10);
      longest = std::max(longest, link::Link().SerialRxText.size());
    }
    loop.Remove(stream);
    Let(100);
    EXPECT_LT(longest, link::kMaxSerialText);
    EXPECT_EQ(control->ISExistNewSalePacket(), 0) << "noise is no sale report";
  }
}

}  // namespace
}  // namespace scalelink::testing
