// A scale that loses power, for real: it sits in a network namespace of the test's own, joined to
// the control's namespace by a veth pair, and its link is cut without a word to either end. With
// short keepalive timings the control notices, and the scale then counts as disconnected.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/recording_host.h"
#include "control/scale_control.h"
#include "lan_fixture.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/net_namespaces.h"
#include "platform/tcp_socket.h"

namespace scalelink::testing {
namespace {

constexpr std::int64_t kSetupPatienceMs = 10000;
constexpr std::int64_t kDetectionPatienceMs = 20000;  // the timings below take about 3 s
constexpr std::int64_t kTickMs = 8000;

bool RunUntil(const std::function<bool()>& done, std::int64_t ms) {
  return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + ms);
}

TEST(DeadPeerTest, AScaleWhoseLinkIsCutCountsAsDisconnected) {
  NamespacePair net("ctl");
  if (!net.Make()) GTEST_SKIP() << kNoNamespaces;
  ASSERT_TRUE(net.Join()) << "the veth pair between the namespaces could not be set up";

  RecordingHost host;
  ZelvorScaleOCX3 control(&host);
  control.ConnectionType(LAN);
  control.SetKeepalive(1, 1, 2);
  EXPECT_THROW(control.SetKeepalive(0, 1, 2), std::invalid_argument);
  {
    InNamespace in(net.Listener());
    ASSERT_TRUE(in.Entered());
    control.OpenConnection(0);
  }
  // The scale acknowledges whatever it is asked.
  platform::TcpSocket scale;
  scale.OnDataArrival([&](std::size_t) {
    scale.GetData();
    scale.SendData(Ack());
  });
  {
    InNamespace in(net.Peer());
    ASSERT_TRUE(in.Entered());
    scale.Connect(kNsListenerIp, control.ListeningPort());
  }
  ASSERT_TRUE(RunUntil([&] { return control.ScaleConnected(1); }, kSetupPatienceMs));
  ASSERT_EQ(control.ReadIP(1), kNsPeerIp);
  ASSERT_TRUE(control.ActivateScale(kNsPeerIp, false)) << "the scale answers before the cut";

  ASSERT_TRUE(net.Cut());
  ASSERT_TRUE(RunUntil([&] { return !control.ScaleConnected(1); }, kDetectionPatienceMs))
      << "the dead connection was not noticed";
  EXPECT_EQ(control.Sockets()[1].State(), platform::SocketState::Error);

  // From here on it is a scale that disconnected: a pass skips it without waiting, and a command
  // to it ends with 3 after the short no-connection wait, not the answer wait.
  platform::VirtualClock clock;
  control.ActiveTimer();
  const std::int64_t tick = platform::NowMs() + kTickMs;
  RunUntil([&] { return platform::NowMs() > tick + 10; }, kTickMs + 20);
  EXPECT_LT(platform::NowMs() - tick, 400) << "the pass waited for the scale gone";
  EXPECT_FALSE(control.ScaleActivated(1));
  EXPECT_FALSE(link::Link().PollingActive);
  control.DeActiveTimer();

  // The command tries to connect again: from the control's namespace, so that it goes nowhere
  // but the cut link.
  InNamespace in(net.Listener());
  ASSERT_TRUE(in.Entered());
  const std::int64_t start = platform::NowMs();
  EXPECT_FALSE(control.ReadWeight(kNsPeerIp));
  EXPECT_EQ(control.ErrNumber(), 3);
  EXPECT_LE(platform::NowMs() - start, 400 + 50);
}

}  // namespace
}  // namespace scalelink::testing
