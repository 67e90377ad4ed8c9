#pragma once
// Two network namespaces of a test's own, joined by a veth pair, for cutting a link for real (a
// scale that loses power). The addresses live only inside the two namespaces.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace scalelink::testing {

inline constexpr char kNsListenerIp[] = "10.253.71.1";
inline constexpr char kNsPeerIp[] = "10.253.71.2";

inline bool RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two network namespaces joined by a veth pair, removed (with the pair) when it goes.
class NamespacePair {
 public:
  explicit NamespacePair(const std::string& tag)
      : listener_("scalelink-ka-" + std::to_string(getpid()) + "-" + tag + "-l"),
        peer_("scalelink-ka-" + std::to_string(getpid()) + "-" + tag + "-p") {}
  ~NamespacePair() {
    if (made_) RunQuietly("ip netns del " + listener_);
    if (made_) RunQuietly("ip netns del " + peer_);
  }
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  // false when namespaces cannot be made on this machine at all.
  bool Make() {
    if (!RunQuietly("ip netns add " + listener_)) return false;
    made_ = true;
    return RunQuietly("ip netns add " + peer_);
  }

  bool Join() {
    return RunQuietly("ip link add sl-l netns " + listener_ + " type veth peer name sl-p netns " +
                      peer_) &&
           RunQuietly("ip -n " + listener_ + " addr add " + kNsListenerIp + "/30 dev sl-l") &&
           RunQuietly("ip -n " + peer_ + " addr add " + kNsPeerIp + "/30 dev sl-p") &&
           RunQuietly("ip -n " + listener_ + " link set sl-l up") &&
           RunQuietly("ip -n " + peer_ + " link set sl-p up");
  }

  // The peer's end goes down: from now on nothing passes, and neither end is told.
  bool Cut() { return RunQuietly("ip -n " + peer_ + " link set sl-p down"); }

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
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Entered() const { return entered_; }

 private:
  int home_ = -1;
  bool entered_ = false;
};

inline constexpr char kNoNamespaces[] =
    "network namespaces cannot be made on this machine (`ip netns add` failed: not root, no "
    "iproute2, or no CAP_SYS_ADMIN); the dead-peer detection is untested here";

}  // namespace scalelink::testing
