// The registry holds 1000 connections; what becomes of the next one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "lan_fixture.h"

namespace scalelink::testing {
namespace {

std::string LoopbackIp(int n) {  // 127.0.1.0 onwards: 1000+ distinct texts
  return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}

TEST_F(LanTest, TheConnectionAfterTheThousandthTakesARowWhoseScaleHasGoneItsOwnRowOrIsRefused) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2200) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2200);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 2200) GTEST_SKIP() << "needs 2200 open files";

  for (int n = 0; n < 1000; ++n) Connect(LoopbackIp(n));
  ASSERT_EQ(control->MaxScaleNO(), 1000);

  // Scale 5 goes away; the control sees its connection end.
  scales[4]->Close();
  ASSERT_TRUE(
      RunUntil([&] { return control->Sockets()[5].State() != platform::SocketState::Connected; }));

  const std::string newcomer = LoopbackIp(1000);
  scales.push_back(std::make_unique<FakeScale>(newcomer, port));
  ASSERT_TRUE(RunUntil([&] { return control->SocketIndexOfIP(newcomer) != 0; }));
  EXPECT_EQ(control->SocketIndexOfIP(newcomer), 5);
  EXPECT_EQ(control->MaxScaleNO(), 1000);
  EXPECT_EQ(control->ReadIP(5), newcomer);
  EXPECT_EQ(link::Link().ScaleTable[5].IP, newcomer);

  // With every row in use the next one is turned away instead of written past the table.
  const std::string refused = LoopbackIp(1001);
  scales.push_back(std::make_unique<FakeScale>(refused, port));
  auto& socket = scales.back()->Socket();
  ASSERT_TRUE(RunUntil([&] {
    return socket.State() != platform::SocketState::Connected &&
           socket.State() != platform::SocketState::Connecting;
  }));
  EXPECT_EQ(control->SocketIndexOfIP(refused), 0);
  EXPECT_EQ(control->MaxScaleNO(), 1000);

  // A scale that lost power comes back while its earlier connection still looks open
  // (half-open, not yet noticed): it takes over its own row, the dead connection is closed, and
  // the scale is served on the new one.
  const std::string returning = LoopbackIp(10);
  FakeScale& before = *scales[10];
  ASSERT_EQ(control->SocketIndexOfIP(returning), 11);
  scales.push_back(
      std::make_unique<FakeScale>(returning, port, [](const std::string&) { return Ack(); }));
  FakeScale& after = *scales.back();
  ASSERT_TRUE(RunUntil([&] {
    return before.Socket().State() != platform::SocketState::Connected &&
           after.Socket().State() == platform::SocketState::Connected &&
           control->ScaleConnected(11);
  })) << "the scale coming back was refused";
  EXPECT_EQ(control->SocketIndexOfIP(returning), 11);
  EXPECT_EQ(control->MaxScaleNO(), 1000);
  EXPECT_EQ(control->Sockets()[11].RemotePort(), after.Socket().LocalPort());
  EXPECT_TRUE(control->ActivateScale(returning, false));
  EXPECT_TRUE(after.requests.size() == 1 && before.requests.empty());
}

}  // namespace
}  // namespace scalelink::testing
