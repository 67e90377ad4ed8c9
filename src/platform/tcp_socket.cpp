// TCP sockets over the platform's socket calls (socket_system.h): states, accepting, reading and
// the events, the same on every platform.
#include "platform/tcp_socket.h"

#include <charconv>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/event_loop.h"
#include "platform/socket_system.h"

namespace scalelink::platform {
namespace {

namespace sys = detail;
using sys::SocketHandle;

constexpr int kMaxAcceptsPerTurn = 64;
constexpr std::size_t kMaxReadPerTurn = 1 << 20;
constexpr int kSendStallLimitMs = 5000;  // a peer that takes no data this long is given up

// Connections taken in by a listener and not yet handed to a socket, by request id.
thread_local std::unordered_map<RequestId, SocketHandle> pendingRequests;
thread_local RequestId nextRequestId = 1;

// A handler is held by a shared pointer and copied before it runs: it may replace itself, or
// destroy its socket, while it runs. Copying the pointer allocates nothing; copying the function
// would, on every arrival, for a function that keeps state of its own.
template <class... Args>
using Handler = std::shared_ptr<const std::function<void(Args...)>>;

template <class... Args>
Handler<Args...> Hold(std::function<void(Args...)> fn) {
  if (!fn) return nullptr;
  return std::make_shared<const std::function<void(Args...)>>(std::move(fn));
}

template <class... Args, class... Given>
void Run(const Handler<Args...>& handler, Given&&... args) {
  if (const Handler<Args...> held = handler) (*held)(std::forward<Given>(args)...);
}

std::system_error SystemError(int code, const std::string& what) {
  return std::system_error(sys::ErrorCode(code), what);
}

// Dotted IPv4 text as the socket calls take it: four decimal parts of 0 to 255, without
// leading zeros ("010" could be meant as octal). false when the text is not one.
bool ParseIPv4(std::string_view text, std::uint32_t* address) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    unsigned byte = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), byte);
    const auto digits = static_cast<std::size_t>(end - text.data());
    if (ec != std::errc() || byte > 255 || digits > 3 || (digits > 1 && text.front() == '0')) {
      return false;
    }
    value = value << 8 | byte;
    text.remove_prefix(digits);
  }
  *address = value;
  return text.empty();
}

std::string IPv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 0xff) + '.' +
         std::to_string(address >> 8 & 0xff) + '.' + std::to_string(address & 0xff);
}

sys::Endpoint IPv4(const std::string& ip, std::uint16_t port) {
  sys::Endpoint e;
  e.port = port;
  if (!ip.empty() && !ParseIPv4(ip, &e.address)) {
    throw std::invalid_argument("not an IPv4 address: \"" + ip + "\"");
  }
  return e;
}

}  // namespace

struct TcpSocket::Impl : std::enable_shared_from_this<Impl> {
  EventLoop& loop = EventLoop::Current();
  SocketHandle fd = sys::kNoSocket;
  EventLoop::SourceId source = 0;
  SocketState state = SocketState::Closed;
  std::error_code lastError;
  std::uint16_t localPort = 0;
  std::string localAddress;
  std::string remoteIp;
  std::uint16_t remotePort = 0;
  std::string received;
  Handler<RequestId> onRequest;
  Handler<std::size_t> onData;
  Handler<> onClose;
  Handler<> onConnect;
  bool alive = true;       // false once the owning TcpSocket is gone
  int keepaliveIdleS = 0;  // 0: off
  int keepaliveIntervalS = 0;
  int keepaliveCount = 0;

  // Stops watching and closes the socket; the state is the caller's to set.
  void Drop() {
    if (source != 0) loop.Remove(source);
    source = 0;
    if (fd != sys::kNoSocket) sys::CloseStream(fd);
    fd = sys::kNoSocket;
  }

  void Fail(int code, SocketState to = SocketState::Error) {
    Drop();
    state = to;
    lastError = sys::ErrorCode(code);
  }

  void Watch(unsigned interest) {
    std::weak_ptr<Impl> weak = weak_from_this();
    source = loop.AddFd(static_cast<int>(fd), interest, [weak](unsigned ready) {
      // self keeps this alive through OnReady: a handler below may destroy the owning TcpSocket
      if (auto self = weak.lock()) self->OnReady(ready);
    });
  }

  void Adopt(SocketHandle newFd, SocketState to, unsigned interest) {
    // Frames are small and answered at once: send each without delay.
    if (to != SocketState::Listening) sys::SetNoDelay(newFd);
    fd = newFd;
    state = to;
    lastError.clear();
    Watch(interest);
  }

  void RecordAddresses() {
    sys::Endpoint e;
    if (sys::LocalEndpoint(fd, &e)) localPort = e.port;
    if (state != SocketState::Listening && sys::PeerEndpoint(fd, &e)) {
      remoteIp = IPv4Text(e.address);
      remotePort = e.port;
    }
  }

  void Connected() {
    state = SocketState::Connected;
    loop.SetFdInterest(source, kReadable);
    RecordAddresses();
  }

  void OnReady(unsigned ready) {
    switch (state) {
      case SocketState::Listening:
        return AcceptPending();
      case SocketState::Connecting:
        return FinishConnect(ready);
      case SocketState::Connected:
        return ReadArrived(ready);
      default:
        return Drop();  // no longer interested in this socket
    }
  }

  void AcceptPending() {
    const SocketHandle listener = fd;
    for (int i = 0; i < kMaxAcceptsPerTurn && fd == listener; ++i) {
      SocketHandle c = sys::kNoSocket;
      const int rc = sys::Accept(listener, &c);
      if (rc == sys::kWouldBlock) return;  // the rest of the backlog waits for the next turn
      if (rc != 0) continue;               // gone before it was taken
      const RequestId id = nextRequestId++;
      pendingRequests.emplace(id, c);
      struct CloseUnaccepted {
        RequestId id;
        ~CloseUnaccepted() {
          auto it = pendingRequests.find(id);
          if (it == pendingRequests.end()) return;
          sys::CloseStream(it->second);
          pendingRequests.erase(it);
        }
      } guard{id};
      Run(onRequest, id);
    }
  }

  void FinishConnect(unsigned ready) {
    if (const int error = sys::ConnectResult(fd, ready); error != 0) {
      Fail(error);
      Run(onClose);
      return;
    }
    Connected();
    Run(onConnect);
  }

  // Consumes the readiness before any handler runs, so a nested pump does not see it again.
  void ReadArrived(unsigned ready) {
    const std::size_t before = received.size();
    bool ended = false;
    int error = 0;
    char buf[65536];
    while (received.size() - before < kMaxReadPerTurn) {
      std::size_t n = 0;
      const int rc = sys::Receive(fd, buf, sizeof buf, &n);
      if (rc == 0 && n > 0) {
        received.append(buf, n);
        // A short read took everything queued. Whatever arrives later (or the end of the
        // stream) makes the socket ready again, so the read that would only say "nothing more"
        // is saved: on a request/answer link it is a third of the system calls per exchange.
        if (n < sizeof buf) break;
        continue;
      }
      if (rc == 0) {
        ended = true;
      } else if (rc != sys::kWouldBlock) {
        error = rc;
      }
      break;
    }
    if (!ended && error == 0 && (ready & kError)) {
      error = sys::PendingError(fd);
      if (error == 0) error = sys::kUnexplainedFailure;
    }
    if (error != 0) {
      Fail(error);
    } else if (ended) {
      Fail(0, SocketState::Closed);
    }
    if (received.size() > before) {
      Run(onData, received.size());
    }
    if ((ended || error != 0) && alive) {
      Run(onClose);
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
  const sys::Endpoint local = IPv4(s.localAddress, s.localPort);
  s.Drop();
  s.received.clear();
  const std::string what = "listen on port " + std::to_string(s.localPort);
  SocketHandle fd = sys::kNoSocket;
  if (const int code = sys::OpenStream(&fd); code != 0) {
    s.Fail(code, SocketState::Closed);
    throw SystemError(code, what);
  }
  if (const int code = sys::Listen(fd, local); code != 0) {
    sys::CloseStream(fd);
    s.Fail(code, SocketState::Closed);
    throw SystemError(code, what);
  }
  s.Adopt(fd, SocketState::Listening, kReadable);
  s.RecordAddresses();
}

std::string RequestRemoteIP(RequestId request) {
  auto it = pendingRequests.find(request);
  sys::Endpoint e;
  if (it == pendingRequests.end() || !sys::PeerEndpoint(it->second, &e)) return "";
  return IPv4Text(e.address);
}

void TcpSocket::Accept(RequestId request) {
  auto it = pendingRequests.find(request);
  if (it == pendingRequests.end()) {
    throw std::invalid_argument("no pending connection request " + std::to_string(request));
  }
  const SocketHandle fd = it->second;
  pendingRequests.erase(it);
  impl_->Drop();
  impl_->received.clear();
  impl_->Adopt(fd, SocketState::Connected, kReadable);
  impl_->RecordAddresses();
  if (impl_->keepaliveIdleS > 0) {
    // Best effort: a system that refuses the timings still carries the connection.
    sys::SetKeepalive(fd, impl_->keepaliveIdleS, impl_->keepaliveIntervalS, impl_->keepaliveCount);
  }
}

void TcpSocket::SetKeepalive(int idleS, int intervalS, int count) {
  constexpr int kMaxSeconds = kKeepaliveMaxSeconds;
  constexpr int kMaxCount = kKeepaliveMaxCount;
  if (idleS != 0 && (idleS < 1 || idleS > kMaxSeconds || intervalS < 1 || intervalS > kMaxSeconds ||
                     count < 1 || count > kMaxCount)) {
    throw std::invalid_argument("keepalive timings out of range: " + std::to_string(idleS) + "," +
                                std::to_string(intervalS) + "," + std::to_string(count));
  }
  impl_->keepaliveIdleS = idleS;
  impl_->keepaliveIntervalS = intervalS;
  impl_->keepaliveCount = count;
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
  const sys::Endpoint remote = IPv4(s.remoteIp, s.remotePort);
  const bool bindFirst = !s.localAddress.empty();
  const sys::Endpoint local = IPv4(s.localAddress, 0);
  s.Drop();
  s.received.clear();
  SocketHandle fd = sys::kNoSocket;
  if (const int code = sys::OpenStream(&fd); code != 0) return s.Fail(code);
  if (bindFirst) {
    if (const int code = sys::Bind(fd, local); code != 0) {
      sys::CloseStream(fd);
      return s.Fail(code);
    }
  }
  // Watched before the attempt: a refusal notified before the watch began would be lost.
  s.Adopt(fd, SocketState::Connecting, kReadable | kWritable);
  const int rc = sys::Connect(fd, remote);
  if (rc == 0) {
    s.Connected();
  } else if (rc != sys::kInProgress) {
    s.Fail(rc);
  }
}

void TcpSocket::Connect(std::string ip, std::uint16_t port) {
  SetRemote(std::move(ip), port);
  Connect();
}

void TcpSocket::SendData(std::string_view bytes) {
  Impl& s = *impl_;
  if (s.state != SocketState::Connected) {
    throw SystemError(sys::kNotConnected,
                      "send: socket is " + std::string(SocketStateName(s.state)));
  }
  while (!bytes.empty()) {
    std::size_t sent = 0;
    const int rc = sys::Send(s.fd, bytes.data(), bytes.size(), &sent);
    if (rc == 0) {
      bytes.remove_prefix(sent);
    } else if (rc == sys::kWouldBlock) {
      // The kernel's buffer is full: wait for room, without delivering events.
      if (!sys::WaitWritable(s.fd, kSendStallLimitMs)) {
        throw SystemError(sys::kTimedOut, "send: peer takes no data");
      }
    } else {
      s.Fail(rc);
      throw SystemError(rc, "send");
    }
  }
}

std::string TcpSocket::GetData() {
  return std::exchange(impl_->received, std::string());
}

bool TcpSocket::DataWaiting(int waitMs) const {
  return impl_->state == SocketState::Connected && sys::WaitReadable(impl_->fd, waitMs);
}

void TcpSocket::ReadWaiting() {
  auto keep = impl_;  // a handler below may destroy this socket
  if (DataWaiting()) keep->ReadArrived(kReadable);
}

std::size_t TcpSocket::BytesReceived() const {
  return impl_->received.size();
}

void TcpSocket::OnConnectionRequest(std::function<void(RequestId)> handler) {
  impl_->onRequest = Hold(std::move(handler));
}

void TcpSocket::OnDataArrival(std::function<void(std::size_t)> handler) {
  impl_->onData = Hold(std::move(handler));
}

void TcpSocket::OnClose(std::function<void()> handler) {
  impl_->onClose = Hold(std::move(handler));
}

void TcpSocket::OnConnect(std::function<void()> handler) {
  impl_->onConnect = Hold(std::move(handler));
}

}  // namespace scalelink::platform
