// Dead-peer detection for real: a peer in a network namespace of its own, joined to the
// listener's namespace by a veth pair, whose link is cut without a word to either end. The
// addresses live only inside the two namespaces.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/tcp_socket.h"

namespace scalelink::platform {
namespace {

constexpr char kListenerIp[] = "10.253.71.1";
constexpr char kPeerIp[] = "10.253.71.2";
constexpr std::int64_t kSetupPatienceMs = 10000;
// The timings below end a dead connection about 3 s after its last sign of life.
constexpr int kIdleS = 1;
constexpr int kIntervalS = 1;
constexpr int kCount = 2;
constexpr std::int64_t kDetectionPatienceMs = 20000;

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two network namespaces joined by a veth pair, removed (with the pair) when it goes.
class NamespacePair {
 public:
  explicit NamespacePair(const std::string& tag)
      : listener_("scalelink-ka-" + std::to_string(getpid()) + "-" + tag + "-l"),
        peer_("scalelink-ka-" + std::to_string(getpid()) + "-" + tag + "-p") {}
  ~NamespacePair() {
    if (made_) Run("ip netns del " + listener_);
    if (made_) Run("ip netns del " + peer_);
  }

  // false when namespaces cannot be made on this machine at all.
  bool Make() {
    if (!Run("ip netns add " + listener_)) return false;
    made_ = true;
    return Run("ip netns add " + peer_);
  }

  bool Join() {
    return Run("ip link add sl-l netns " + listener_ + " type veth peer name sl-p netns " +
               peer_) &&
           Run("ip -n " + listener_ + " addr add " + kListenerIp + "/30 dev sl-l") &&
           Run("ip -n " + peer_ + " addr add " + kPeerIp + "/30 dev sl-p") &&
           Run("ip -n " + listener_ + " link set sl-l up") &&
           Run("ip -n " + peer_ + " link set sl-p up");
  }

  // The peer's end goes down: from now on nothing passes, and neither end is told.
  bool Cut() { return Run("ip -n " + peer_ + " link set sl-p down"); }

  const std::string& Listener() const { return listener_; }
  const std::string& Peer() const { return peer_; }

 private:
  std::string listener_;
  std::string peer_;
  bool made_ = false;
};

// While it lives, sockets the calling thread creates belong to the named namespace; they stay
// there after it.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~InNamespace() {
    if (entered_) setns(home_, CLONE_NEWNET);
    if (home_ >= 0) close(home_);
  }
  bool Entered() const { return entered_; }

 private:
  int home_ = -1;
  bool entered_ = false;
};

TEST(KeepaliveTest, ConnectionToAPeerWhoseLinkIsCutEndsAsLost) {
  struct Case {
    const char* tag;
    bool dataAfterCut;  // unacknowledged data: no probes run, the retransmission limit ends it
  };
  for (const Case& c : {Case{"idle", false}, Case{"data", true}}) {
    SCOPED_TRACE(c.tag);
    NamespacePair net(c.tag);
    if (!net.Make()) {
      GTEST_SKIP() << "network namespaces cannot be made on this machine (`ip netns add` "
                      "failed: not root, no iproute2, or no CAP_SYS_ADMIN); the keepalive is "
                      "untested here";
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
      server[0].SetLocalAddress(kListenerIp);
      server[0].Listen();
    }
    {
      InNamespace in(net.Peer());
      ASSERT_TRUE(in.Entered());
      client.Connect(kListenerIp, server[0].LocalPort());
    }
    ASSERT_TRUE(loop.RunUntil(
        [&] { return client.State() == SocketState::Connected && server.Count() == 2; },
        NowMs() + kSetupPatienceMs));
    TcpSocket& accepted = server[1];
    ASSERT_EQ(accepted.State(), SocketState::Connected);
    EXPECT_EQ(accepted.RemoteHostIP(), kPeerIp);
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
