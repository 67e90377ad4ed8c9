// The serial line and the activation timer: a pass that exchanges on the line, ticks that come
// while a serial command waits, and an exchange started inside another one's wait.
#include "serial_fixture.h"

namespace scalelink::testing {
namespace {

constexpr std::int64_t kTickMs = 100;

// With LAN connections accepted while ConnectionType is RS232, a pass activates their rows over
// the serial line: the pass's own exchange must not wait for the pass to end.
TEST_F(SerialTest, APollingPassExchangesOnTheLineWithoutWaitingForItself) {
  control->OpenConnection(0);
  FakeScale lanScale("127.0.0.2", control->ListeningPort());
  ASSERT_TRUE(RunUntil([&] { return control->MaxScaleNO() == 1; }));
  auto& link = link::Link();

  platform::VirtualClock clock(kSettleMs);
  control->SetActivationInterval(kTickMs);
  control->ActiveTimer();
  ASSERT_TRUE(RunUntil([&] { return link.ScaleTable[1].Activated; }, 10000));
  EXPECT_TRUE(RunUntil([&] { return !link.PollingActive; }));
  control->DeActiveTimer();

  ASSERT_EQ(scale.Requests().size(), 1u);
  EXPECT_EQ(scale.Requests()[0][2], 19);
  EXPECT_EQ(scale.State().Activations, 1);
  EXPECT_TRUE(lanScale.requests.empty()) << "the row's exchange went over the line";
}

// A tick during a serial command finds it busy and defers the pass. The command's answer must
// still be collected (the port events do not wait for the deferred pass), and the events must
// leave the command's busy mark alone, so a tick after the first answer character defers too.
TEST_F(SerialTest, ATickDuringASerialCommandDefersThePassAndTheAnswerStillArrives) {
  platform::VirtualClock clock(kSettleMs);
  struct Case {
    const char* name;
    int processingMs;  // the request is heard 91 ms after the command starts; the tick is at 100
  };
  const Case cases[] = {{"tick before the answer", 30}, {"tick while the answer arrives", 0}};
  auto& link = link::Link();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale.Options().ProcessingMs = c.processingMs;
    control->SetActivationInterval(kTickMs);
    control->ActiveTimer();
    EXPECT_TRUE(control->ReadWeight(""));
    EXPECT_EQ(control->ErrNumber(), 0);
    EXPECT_TRUE(link.PollingActive) << "the tick came while the command was busy";

    EXPECT_FALSE(control->ReadWeight(""));
    EXPECT_EQ(control->ErrNumber(), 8);
    EXPECT_TRUE(RunUntil([&] { return !link.PollingActive; }, 2 * kTickMs));
    control->DeActiveTimer();
  }
}

// A host call that starts an exchange while another one settles the line must not put its frame
// on the line in the middle of the other one's.
TEST_F(SerialTest, AnExchangeStartedInsideAnotherFindsTheLineBusy) {
  platform::VirtualClock clock(kSettleMs);
  bool nestedResult = true;
  int nestedErr = -1;
  platform::EventLoop::Current().Post([&] {
    nestedResult = control->ReadWeight("");
    nestedErr = control->ErrNumber();
  });
  EXPECT_TRUE(control->ReadWeight(""));
  EXPECT_FALSE(nestedResult);
  EXPECT_EQ(nestedErr, 2);
  EXPECT_EQ(scale.Heard(), kWeightRequest);
}

}  // namespace
}  // namespace scalelink::testing
