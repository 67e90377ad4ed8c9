// TCP sockets on Windows: non-blocking, non-inherited Winsock sockets whose notifications the
// thread's loop receives as window messages. Error codes are Winsock's (the system category).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/tcp_socket.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/win32/socket_notice.h"

namespace scalelink::platform {
namespace {

constexpr int kMaxAcceptsPerTurn = 64;
constexpr std::size_t kMaxReadPerTurn = 1 << 20;
constexpr int kSendStallLimitMs = 5000;  // a peer that takes no data this long is given up

// Connections taken in by a listener and not yet handed to a socket, by request id.
thread_local std::unordered_map<RequestId, SOCKET> pendingRequests;
thread_local RequestId nextRequestId = 1;

// A non-blocking socket that child processes do not inherit.
SOCKET NewSocket() {
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  return s;
}

std::system_error SystemError(int code, const std::string& what) {
  return std::system_error(detail::WinsockError(code), what);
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
  SOCKET fd = INVALID_SOCKET;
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
    if (fd != INVALID_SOCKET) closesocket(fd);
    fd = INVALID_SOCKET;
  }

  void Fail(int code, SocketState to = SocketState::Error) {
    Drop();
    state = to;
    lastError = detail::WinsockError(code);
  }

  void Watch(unsigned interest) {
    std::weak_ptr<Impl> weak = weak_from_this();
    source = loop.AddFd(static_cast<int>(fd), interest, [weak](unsigned ready) {
      if (auto self = weak.lock()) self->OnReady(ready);
    });
  }

  void Adopt(SOCKET newFd, SocketState to, unsigned interest) {
    if (to != SocketState::Listening) {
      const BOOL on = TRUE;  // frames are small and answered at once: send each without delay
      setsockopt(newFd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    fd = newFd;
    state = to;
    lastError.clear();
    Watch(interest);
  }

  void RecordAddresses() {
    sockaddr_in a{};
    int len = sizeof a;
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
        return FinishConnect(ready);
      case SocketState::Connected:
        return ReadArrived(ready);
      default:
        return Drop();  // no longer interested in this descriptor
    }
  }

  void AcceptPending() {
    const SOCKET listener = fd;
    for (int i = 0; i < kMaxAcceptsPerTurn && fd == listener; ++i) {
      SOCKET c = accept(listener, nullptr, nullptr);
      if (c == INVALID_SOCKET) {
        if (WSAGetLastError() == WSAECONNRESET) continue;  // gone before it was taken
        return;  // would block, or out of sockets: the backlog waits for the next turn
      }
      // The accepted socket inherits the listener's notifications: none until it is taken.
      WSAAsyncSelect(c, nullptr, 0, 0);
      const RequestId id = nextRequestId++;
      pendingRequests.emplace(id, c);
      struct CloseUnaccepted {
        RequestId id;
        ~CloseUnaccepted() {
          auto it = pendingRequests.find(id);
          if (it == pendingRequests.end()) return;
          closesocket(it->second);
          pendingRequests.erase(it);
        }
      } guard{id};
      if (auto handler = onRequest) handler(id);
    }
  }

  void FinishConnect(unsigned ready) {
    int error = 0;
    int len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) {
      error = WSAGetLastError();
    }
    if (error == 0) error = detail::SocketNoticeError();
    if (error == 0 && (ready & kError)) error = WSAECONNREFUSED;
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
      const int n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        ended = true;
      } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
        error = WSAGetLastError();
      }
      break;
    }
    if (!ended && error == 0 && (ready & kError)) {
      int len = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
      if (error == 0) error = WSAECONNRESET;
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
  SOCKET fd = NewSocket();
  if (fd == INVALID_SOCKET) {
    s.Fail(WSAGetLastError(), SocketState::Closed);
    throw std::system_error(s.lastError, what);
  }
  // Windows lets a lingering port be bound again anyway; SO_REUSEADDR there would let two
  // listeners share a port, so the port is claimed exclusively instead.
  const BOOL on = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    const int code = WSAGetLastError();
    closesocket(fd);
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
  const SOCKET fd = it->second;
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
  SOCKET fd = NewSocket();
  if (fd == INVALID_SOCKET) return s.Fail(WSAGetLastError());
  if (bindFirst && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int code = WSAGetLastError();
    closesocket(fd);
    return s.Fail(code);
  }
  // Watched before the attempt: a refusal notified before the watch began would be lost.
  s.Adopt(fd, SocketState::Connecting, kReadable | kWritable);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    s.state = SocketState::Connected;
    s.loop.SetFdInterest(s.source, kReadable);
    s.RecordAddresses();
  } else if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) {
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
    throw SystemError(WSAENOTCONN, "send: socket is " + std::string(SocketStateName(s.state)));
  }
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = send(s.fd, bytes.data(), chunk, 0);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
      // The send buffer is full: wait for room, without delivering events.
      WSAPOLLFD p{};
      p.fd = s.fd;
      p.events = POLLWRNORM;
      if (WSAPoll(&p, 1, kSendStallLimitMs) == 0) {
        throw SystemError(WSAETIMEDOUT, "send: peer takes no data");
      }
      continue;
    }
    const int code = WSAGetLastError();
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
