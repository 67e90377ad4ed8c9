// TCP sockets on Linux: non-blocking, close-on-exec descriptors watched by the thread's loop.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::platform {
namespace {

constexpr int kMaxAcceptsPerTurn = 64;
constexpr std::size_t kMaxReadPerTurn = 1 << 20;
constexpr int kSendStallLimitMs = 5000;  // a peer that takes no data this long is given up

// Connections taken in by a listener and not yet handed to a socket, by request id.
thread_local std::unordered_map<RequestId, int> pendingRequests;
thread_local RequestId nextRequestId = 1;

std::system_error SystemError(int code, const std::string& what) {
  return std::system_error(code, std::generic_category(), what);
}

sockaddr_in IPv4(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (ip.empty()) {
    a.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: \"" + ip + "\"");
  }
  return a;
}

std::string IpText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

struct TcpSocket::Impl : std::enable_shared_from_this<Impl> {
  EventLoop& loop = EventLoop::Current();
  int fd = -1;
  EventLoop::SourceId source = 0;
  SocketState state = SocketState::Closed;
  std::error_code lastError;
  std::uint16_t localPort = 0;
  std::string localAddress;
  std::string remoteIp;
  std::uint16_t remotePort = 0;
  std::string received;
  std::function<void(RequestId)> onRequest;
  std::function<void(std::size_t)> onData;
  std::function<void()> onClose;
  std::function<void()> onConnect;
  bool alive = true;  // false once the owning TcpSocket is gone

  // Stops watching and closes the descriptor; the state is the caller's to set.
  void Drop() {
    if (source != 0) loop.Remove(source);
    source = 0;
    if (fd >= 0) close(fd);
    fd = -1;
  }

  void Fail(int code, SocketState to = SocketState::Error) {
    Drop();
    state = to;
    lastError = std::error_code(code, std::generic_category());
  }

  void Watch(unsigned interest) {
    std::weak_ptr<Impl> weak = weak_from_this();
    source = loop.AddFd(fd, interest, [weak](unsigned ready) {
      if (auto self = weak.lock()) self->OnReady(ready);
    });
  }

  void Adopt(int newFd, SocketState to, unsigned interest) {
    if (to != SocketState::Listening) {
      const int on = 1;  // frames are small and answered at once: send each without delay
      setsockopt(newFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    fd = newFd;
    state = to;
    lastError.clear();
    Watch(interest);
  }

  void RecordAddresses() {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) localPort = ntohs(a.sin_port);
    len = sizeof a;
    if (state != SocketState::Listening &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      remoteIp = IpText(a);
      remotePort = ntohs(a.sin_port);
    }
  }

  void OnReady(unsigned ready) {
    auto keep = shared_from_this();  // a handler below may destroy the owning TcpSocket
    switch (state) {
      case SocketState::Listening:
        return AcceptPending();
      case SocketState::Connecting:
        return FinishConnect();
      case SocketState::Connected:
        return ReadArrived(ready);
      default:
        return Drop();  // no longer interested in this descriptor
    }
  }

  void AcceptPending() {
    const int listener = fd;
    for (int i = 0; i < kMaxAcceptsPerTurn && fd == listener; ++i) {
      int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: the backlog waits for the next turn
      }
      const RequestId id = nextRequestId++;
      pendingRequests.emplace(id, c);
      struct CloseUnaccepted {
        RequestId id;
        ~CloseUnaccepted() {
          auto it = pendingRequests.find(id);
          if (it == pendingRequests.end()) return;
          close(it->second);
          pendingRequests.erase(it);
        }
      } guard{id};
      if (auto handler = onRequest) handler(id);
    }
  }

  void FinishConnect() {
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
    if (error != 0) {
      Fail(error);
      if (auto handler = onClose) handler();
      return;
    }
    state = SocketState::Connected;
    loop.SetFdInterest(source, kReadable);
    RecordAddresses();
    if (auto handler = onConnect) handler();
  }

  // Consumes the readiness before any handler runs, so a nested pump does not see it again.
  void ReadArrived(unsigned ready) {
    const std::size_t before = received.size();
    bool ended = false;
    int error = 0;
    char buf[65536];
    while (received.size() - before < kMaxReadPerTurn) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
        // A short read took everything queued. Whatever arrives later (or the end of the
        // stream) makes the descriptor ready again, so the recv that would only say EAGAIN is
        // saved: on a request/answer link it is a third of the syscalls per exchange.
        if (static_cast<std::size_t>(n) < sizeof buf) break;
        continue;
      }
      if (n == 0) {
        ended = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        error = errno;
      }
      break;
    }
    if (!ended && error == 0 && (ready & kError)) {
      socklen_t len = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error == 0) error = EIO;
    }
    if (error != 0) {
      Fail(error);
    } else if (ended) {
      Fail(0, SocketState::Closed);
    }
    if (received.size() > before) {
      if (auto handler = onData) handler(received.size());
    }
    if ((ended || error != 0) && alive) {
      if (auto handler = onClose) handler();
    }
  }
};

TcpSocket::TcpSocket() : impl_(std::make_shared<Impl>()) {}

TcpSocket::~TcpSocket() {
  impl_->alive = false;
  impl_->Drop();
}

SocketState TcpSocket::State() const {
  return impl_->state;
}

std::error_code TcpSocket::LastError() const {
  return impl_->lastError;
}

void TcpSocket::Close() {
  impl_->Drop();
  impl_->state = SocketState::Closed;
}

void TcpSocket::SetLocalPort(std::uint16_t port) {
  impl_->localPort = port;
}

void TcpSocket::SetLocalAddress(std::string ip) {
  impl_->localAddress = std::move(ip);
}

std::uint16_t TcpSocket::LocalPort() const {
  return impl_->localPort;
}

void TcpSocket::Listen() {
  Impl& s = *impl_;
  const sockaddr_in local = IPv4(s.localAddress, s.localPort);
  s.Drop();
  s.received.clear();
  const std::string what = "listen on port " + std::to_string(s.localPort);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    s.Fail(errno, SocketState::Closed);
    throw SystemError(s.lastError.value(), what);
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart while old ones linger
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
      listen(fd, SOMAXCONN) < 0) {
    const int code = errno;
    close(fd);
    s.Fail(code, SocketState::Closed);
    throw SystemError(code, what);
  }
  s.Adopt(fd, SocketState::Listening, kReadable);
  s.RecordAddresses();
}

void TcpSocket::Accept(RequestId request) {
  auto it = pendingRequests.find(request);
  if (it == pendingRequests.end()) {
    throw std::invalid_argument("no pending connection request " + std::to_string(request));
  }
  const int fd = it->second;
  pendingRequests.erase(it);
  impl_->Drop();
  impl_->received.clear();
  impl_->Adopt(fd, SocketState::Connected, kReadable);
  impl_->RecordAddresses();
}

std::string TcpSocket::RemoteHostIP() const {
  return impl_->remoteIp;
}

std::uint16_t TcpSocket::RemotePort() const {
  return impl_->remotePort;
}

void TcpSocket::SetRemote(std::string ip, std::uint16_t port) {
  impl_->remoteIp = std::move(ip);
  impl_->remotePort = port;
}

void TcpSocket::Connect() {
  Impl& s = *impl_;
  const sockaddr_in remote = IPv4(s.remoteIp, s.remotePort);
  const bool bindFirst = !s.localAddress.empty();
  const sockaddr_in local = IPv4(s.localAddress, 0);
  s.Drop();
  s.received.clear();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return s.Fail(errno);
  if (bindFirst && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
    const int code = errno;
    close(fd);
    return s.Fail(code);
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    s.Adopt(fd, SocketState::Connected, kReadable);
    s.RecordAddresses();
  } else if (errno == EINPROGRESS) {
    s.Adopt(fd, SocketState::Connecting, kReadable | kWritable);
  } else {
    const int code = errno;
    close(fd);
    s.Fail(code);
  }
}

void TcpSocket::Connect(std::string ip, std::uint16_t port) {
  SetRemote(std::move(ip), port);
  Connect();
}

void TcpSocket::SendData(std::string_view bytes) {
  Impl& s = *impl_;
  if (s.state != SocketState::Connected) {
    throw SystemError(ENOTCONN, "send: socket is " + std::string(SocketStateName(s.state)));
  }
  while (!bytes.empty()) {
    ssize_t n = send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The kernel buffer is full: wait for room, without delivering events.
      pollfd p{s.fd, POLLOUT, 0};
      int ready;
      do {
        ready = poll(&p, 1, kSendStallLimitMs);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) throw SystemError(ETIMEDOUT, "send: peer takes no data");
      continue;
    }
    const int code = errno;
    s.Fail(code);
    throw SystemError(code, "send");
  }
}

std::string TcpSocket::GetData() {
  return std::exchange(impl_->received, std::string());
}

std::size_t TcpSocket::BytesReceived() const {
  return impl_->received.size();
}

void TcpSocket::OnConnectionRequest(std::function<void(RequestId)> handler) {
  impl_->onRequest = std::move(handler);
}

void TcpSocket::OnDataArrival(std::function<void(std::size_t)> handler) {
  impl_->onData = std::move(handler);
}

void TcpSocket::OnClose(std::function<void()> handler) {
  impl_->onClose = std::move(handler);
}

void TcpSocket::OnConnect(std::function<void()> handler) {
  impl_->onConnect = std::move(handler);
}

}  // namespace scalelink::platform
