// The control against a simulated scale on its own thread at the far end of a pseudo-terminal,
// as a host would meet a scale on a real line.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv
#include <time.h>

#include <cstdio>
#include <memory>

#include "serial/serial_fixture.h"
#include "sim/simulated_serial_scale.h"

namespace scalelink::testing {
namespace {

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

class SerialEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SCALELINK_COM1", scale.DevicePath().c_str(), 1);
    link::Link().SerialRxText.clear();
    control = std::make_unique<ZelvorScaleOCX3>();
    control->ConnectionType(RS232);
  }
  void TearDown() override {
    control.reset();
    ::unsetenv("SCALELINK_COM1");
  }

  sim::SimulatedSerialScale scale{sim::SerialOptions{.ProcessingMs = 5}};
  std::unique_ptr<ZelvorScaleOCX3> control;
};

// On the real clock, and it reports what one weight reading costs: the wall time is the line's
// pacing and quiet time; the CPU time shows that the waits block instead of spinning.
TEST_F(SerialEndToEnd, ReadWeightFromTheSimulatedScale) {
  scale.Run([](sim::SerialScaleDevice& d) { d.State().Weight = 1000; });
  const std::int64_t wall = platform::NowMs();
  const double cpu = CpuMs();
  ASSERT_TRUE(control->ReadWeight("127.0.0.1"));
  const auto wallMs = static_cast<long long>(platform::NowMs() - wall);
  const double cpuMs = CpuMs() - cpu;
  std::printf("[ measure  ] one ReadWeight over the line: %lld ms wall, %.2f ms process CPU\n",
              wallMs, cpuMs);
  RecordProperty("ReadWeightWallMs", static_cast<int>(wallMs));

  EXPECT_EQ(control->ErrNumber(), 0);
  EXPECT_EQ(control->Answer(1), Variant::Double(1000));
  EXPECT_EQ(scale.Run([](sim::SerialScaleDevice& d) { return d.Heard(); }), kWeightRequest);
}

TEST_F(SerialEndToEnd, ReadSaleMemoryTakesTheSalesInsideTheAcknowledgement) {
  scale.Run([](sim::SerialScaleDevice& d) {
    d.Options().Activation = sim::ActivationReply::SalesInAck;
    const auto sales = Sales(3);
    d.StoreSales(sales);
  });
  // The scale answers on its own thread's real clock: give it a generous real-time window
  // before this thread's virtual clock moves on.
  platform::VirtualClock clock(100);
  ASSERT_TRUE(control->ReadSaleMemory(false, ""));
  EXPECT_EQ(control->SaleNumber(), 3);
  const double row = control->ISExistNewSalePacket();
  ASSERT_NE(row, 0);
  control->ReadSalePacket(row);
  EXPECT_EQ(control->SaleAnswer(2), Variant::Integer(298));
  EXPECT_EQ(scale.Run([](sim::SerialScaleDevice& d) { return d.State().SaleMemory.size(); }), 0u);
}

// A half-duplex line that hears itself: the echo of the request comes back while the PC is still
// writing it (the pauses between characters deliver no events, so it waits in the port), and the
// echo of its last character after the PC has turned to listen, just ahead of the answer. Neither
// may spoil the answer.
TEST(SerialEcho, EveryExchangeSucceedsOnALineThatEchoesTheRequest) {
  for (const bool echoLast : {false, true}) {
    SCOPED_TRACE(echoLast ? "the last character echoed too" : "all but the last echoed");
    sim::SimulatedSerialScale scale{sim::SerialOptions{
        .ProcessingMs = 5, .EchoWhileWriting = true, .EchoLastCharacter = echoLast}};
    ::setenv("SCALELINK_COM1", scale.DevicePath().c_str(), 1);
    link::Link().SerialRxText.clear();
    {
      ZelvorScaleOCX3 control;
      control.ConnectionType(RS232);
      scale.Run([](sim::SerialScaleDevice& d) {
        d.State().Weight = 1234;
        d.StoreSales(Sales(2));
      });
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(control.ReadWeight(""));
        EXPECT_EQ(control.ErrNumber(), 0);
        EXPECT_EQ(control.Answer(1), Variant::Double(1234));
        EXPECT_TRUE(control.ReadDirectMemory(static_cast<std::int16_t>(1 + round), ""));
        EXPECT_EQ(control.ErrNumber(), 0);
      }
      EXPECT_TRUE(control.ReadSaleMemory(false, ""));
      EXPECT_EQ(control.ErrNumber(), 0);
    }
    ::unsetenv("SCALELINK_COM1");
  }
}

}  // namespace
}  // namespace scalelink::testing
