// A scale that loses power: its connection goes half-open, and nothing tells the control. The
// time from the cut until the control counts the scale as disconnected, with the default
// keepalive timings (idle 20 s, probes every 5 s, 4 of them), once with the connection idle and
// once with a request in flight. Goal: within 60 s. The scale sits in a network namespace of the
// program's own, joined by a veth pair whose far end goes down (needs root; skipped otherwise).
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/bench_common.h"
#include "control/scale_control.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/net_namespaces.h"
#include "platform/tcp_socket.h"

namespace scalelink::bench {
namespace {

using scalelink::testing::InNamespace;
using scalelink::testing::kNsListenerIp;
using scalelink::testing::kNsPeerIp;
using scalelink::testing::NamespacePair;

constexpr double kGoalMs = 60000;

// Milliseconds from the cut until the scale's row is down; -1 when namespaces cannot be made.
double UntilDown(const Options& o, bool requestInFlight) {
  NamespacePair net(requestInFlight ? "busy" : "idle");
  if (!net.Make()) return -1;
  if (!net.Join()) throw std::runtime_error("the veth pair could not be set up");
  auto& loop = platform::EventLoop::Current();
  ZelvorScaleOCX3 control;
  control.ConnectionType(LAN);
  if (o.smoke) control.SetKeepalive(1, 1, 2);
  {
    InNamespace in(net.Listener());
    control.OpenConnection(0);
  }
  platform::TcpSocket scale;
  {
    InNamespace in(net.Peer());
    scale.Connect(kNsListenerIp, control.ListeningPort());
  }
  if (!loop.RunUntil([&] { return control.ScaleConnected(1); }, platform::NowMs() + 10000)) {
    throw std::runtime_error("the scale did not connect");
  }
  if (!net.Cut()) throw std::runtime_error("the link could not be cut");
  const double t0 = WallMs();
  // A request the scale never acknowledges: the retransmission limit, not the probes, ends it.
  if (requestInFlight) control.Sockets()[1].SendData(WeightRequest());
  if (!loop.RunUntil([&] { return !control.ScaleConnected(1); }, platform::NowMs() + 300000)) {
    throw std::runtime_error("the dead connection was never noticed");
  }
  return WallMs() - t0;
}

int Run(const Options& o) {
  PrintPlacement("half-open scale", o);
  std::printf("  keepalive: %s\n", o.smoke ? "1 s idle, 1 s interval, 2 probes (smoke)"
                                           : "default: 20 s idle, 5 s interval, 4 probes");
  for (const bool busy : {false, true}) {
    const double ms = UntilDown(o, busy);
    if (ms < 0) {
      std::printf("  skipped: network namespaces cannot be made here (needs root)\n");
      return 0;
    }
    std::printf("  %-28s cut to row down %8.0f ms   goal <= %.0f ms: %s\n",
                busy ? "a request in flight:" : "connection idle:", ms, kGoalMs,
                Verdict(ms <= kGoalMs));
  }
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  return RunMain("bench_half_open", [&] { return Run(ParseOptions(argc, argv, 1, 0)); });
}
