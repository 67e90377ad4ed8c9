// Dead-peer detection for real: a peer in a network namespace of its own, joined to the
// listener's namespace by a veth pair, whose link is cut without a word to either end. The
// addresses live only inside the two namespaces.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/net_namespaces.h"
#include "platform/tcp_socket.h"

namespace scalelink::platform {
namespace {

using testing::InNamespace;
using testing::kNsListenerIp;
using testing::kNsPeerIp;
using testing::NamespacePair;
constexpr std::int64_t kSetupPatienceMs = 10000;
// The timings below end a dead connection about 3 s after its last sign of life.
constexpr int kIdleS = 1;
constexpr int kIntervalS = 1;
constexpr int kCount = 2;
constexpr std::int64_t kDetectionPatienceMs = 20000;

TEST(KeepaliveTest, ConnectionToAPeerWhoseLinkIsCutEndsAsLost) {
  struct Case {
    const char* tag;
    bool dataAfterCut;  // unacknowledged data: no probes run, the retransmission limit ends it
  };
  for (const Case& c : {Case{"idle", false}, Case{"data", true}}) {
    SCOPED_TRACE(c.tag);
    NamespacePair net(c.tag);
    if (!net.Make()) {
      GTEST_SKIP() << testing::kNoNamespaces;
    }
    ASSERT_TRUE(net.Join()) << "the veth pair between the namespaces could not be set up";

    EventLoop& loop = EventLoop::Current();
    TcpSocketArray server;
    server.SetKeepalive(kIdleS, kIntervalS, kCount);
    server.OnConnectionRequest(
        [&](int, RequestId request) { server[server.Add()].Accept(request); });
    bool closed = false;
    TcpSocket client;
    {
      InNamespace in(net.Listener());
      ASSERT_TRUE(in.Entered());
      server[0].SetLocalAddress(kNsListenerIp);
      server[0].Listen();
    }
    {
      InNamespace in(net.Peer());
      ASSERT_TRUE(in.Entered());
      client.Connect(kNsListenerIp, server[0].LocalPort());
    }
    ASSERT_TRUE(loop.RunUntil(
        [&] { return client.State() == SocketState::Connected && server.Count() == 2; },
        NowMs() + kSetupPatienceMs));
    TcpSocket& accepted = server[1];
    ASSERT_EQ(accepted.State(), SocketState::Connected);
    EXPECT_EQ(accepted.RemoteHostIP(), kNsPeerIp);
    accepted.OnClose([&] { closed = true; });

    const std::int64_t cutAt = NowMs();
    ASSERT_TRUE(net.Cut());
    if (c.dataAfterCut) accepted.SendData("are you there?");
    ASSERT_TRUE(loop.RunUntil([&] { return closed; }, cutAt + kDetectionPatienceMs))
        << "the dead connection was not noticed within " << kDetectionPatienceMs << " ms";
    const std::int64_t tookMs = NowMs() - cutAt;
    std::cout << "[ " << c.tag << " ] link cut to connection closed: " << tookMs << " ms\n";
    EXPECT_EQ(accepted.State(), SocketState::Error);
    EXPECT_EQ(accepted.LastError(), std::errc::timed_out);
    EXPECT_EQ(client.State(), SocketState::Connected) << "the peer was told nothing";
  }
}

}  // namespace
}  // namespace scalelink::platform
