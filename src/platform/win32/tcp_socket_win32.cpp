// The socket calls on Windows: non-blocking, non-inherited Winsock sockets whose notifications
// the thread's loop receives as window messages. Codes are Winsock's.
#include <winsock2.h>
#include <ws2tcpip.h>
// needs winsock2.h before it
#include <mstcpip.h>

#include <algorithm>

#include "platform/event_loop.h"
#include "platform/socket_system.h"
#include "platform/win32/socket_notice.h"

namespace scalelink::platform::detail {
namespace {

constexpr int kMaxSendChunk = 1 << 20;
// Options of newer Winsock headers than this compiler's (TCP_KEEPCNT, TCP_MAXRT).
constexpr int kTcpKeepCount = 16;
constexpr int kTcpMaxRetransmitTime = 5;

SOCKET Native(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

sockaddr_in SocketAddress(Endpoint e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  a.sin_addr.s_addr = htonl(e.address);
  return a;
}

// getsockname or getpeername.
template <typename Call>
bool Query(Call call, SocketHandle socket, Endpoint* e) {
  sockaddr_in a{};
  int len = sizeof a;
  if (call(Native(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  e->address = ntohl(a.sin_addr.s_addr);
  e->port = ntohs(a.sin_port);
  return true;
}

int WouldBlockOr(int code) {
  return code == WSAEWOULDBLOCK ? kWouldBlock : code;
}

}  // namespace

const int kNotConnected = WSAENOTCONN;
const int kTimedOut = WSAETIMEDOUT;
const int kUnexplainedFailure = WSAECONNRESET;

std::error_code ErrorCode(int code) {
  return WinsockError(code);
}

int OpenStream(SocketHandle* socket) {
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  *socket = s;
  if (s == INVALID_SOCKET) return WSAGetLastError();
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  return 0;
}

void CloseStream(SocketHandle socket) {
  closesocket(Native(socket));
}

int Listen(SocketHandle socket, Endpoint local) {
  // Windows lets a lingering port be bound again anyway; SO_REUSEADDR there would let two
  // listeners share a port, so the port is claimed exclusively instead.
  const BOOL on = TRUE;
  setsockopt(Native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
  const sockaddr_in a = SocketAddress(local);
  if (bind(Native(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      listen(Native(socket), SOMAXCONN) != 0) {
    return WSAGetLastError();
  }
  return 0;
}

int Bind(SocketHandle socket, Endpoint local) {
  const sockaddr_in a = SocketAddress(local);
  return bind(Native(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0
             ? WSAGetLastError()
             : 0;
}

int Connect(SocketHandle socket, Endpoint remote) {
  const sockaddr_in a = SocketAddress(remote);
  if (connect(Native(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
  const int code = WSAGetLastError();
  return code == WSAEWOULDBLOCK ? kInProgress : code;
}

int ConnectResult(SocketHandle socket, unsigned ready) {
  // The socket's own error may already be clear when the notification is dispatched; the
  // notification carries it then.
  int error = PendingError(socket);
  if (error == 0) error = SocketNoticeError();
  if (error == 0 && (ready & kError)) error = WSAECONNREFUSED;
  return error;
}

int Accept(SocketHandle listener, SocketHandle* accepted) {
  const SOCKET c = accept(Native(listener), nullptr, nullptr);
  *accepted = c;
  if (c == INVALID_SOCKET) {
    const int code = WSAGetLastError();
    if (code == WSAECONNRESET) return code;  // gone before it was taken
    return kWouldBlock;  // would block, or out of sockets: the backlog waits for the next turn
  }
  // The accepted socket inherits the listener's notifications: none until it is taken.
  WSAAsyncSelect(c, nullptr, 0, 0);
  return 0;
}

int Receive(SocketHandle socket, char* buffer, std::size_t size, std::size_t* got) {
  const int n = recv(Native(socket), buffer, static_cast<int>(size), 0);
  if (n < 0) return WouldBlockOr(WSAGetLastError());
  *got = static_cast<std::size_t>(n);
  return 0;
}

int Send(SocketHandle socket, const char* data, std::size_t size, std::size_t* sent) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, kMaxSendChunk));
  const int n = send(Native(socket), data, chunk, 0);
  if (n < 0) return WouldBlockOr(WSAGetLastError());
  *sent = static_cast<std::size_t>(n);
  return 0;
}

// WSAPoll on one socket for events: the number of sockets ready (0 or 1), or SOCKET_ERROR.
static int PollOne(SocketHandle socket, SHORT events, int ms) {
  WSAPOLLFD p{};
  p.fd = Native(socket);
  p.events = events;
  return WSAPoll(&p, 1, ms);
}

bool WaitWritable(SocketHandle socket, int ms) {
  return PollOne(socket, POLLWRNORM, ms) != 0;
}

bool WaitReadable(SocketHandle socket, int ms) {
  return PollOne(socket, POLLRDNORM, ms) > 0;
}

int PendingError(SocketHandle socket) {
  int error = 0;
  int len = sizeof error;
  if (getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) !=
      0) {
    error = WSAGetLastError();
  }
  return error;
}

void SetNoDelay(SocketHandle socket) {
  const BOOL on = TRUE;
  setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
             sizeof on);
}

int SetKeepalive(SocketHandle socket, int idleS, int intervalS, int count) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(idleS) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(intervalS) * 1000;
  DWORD returned = 0;
  if (WSAIoctl(Native(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
               nullptr, nullptr) != 0) {
    return WSAGetLastError();
  }
  // The probe count where the system takes it (else its own 10), and the limit for data left
  // unacknowledged; older systems refuse them and keep their defaults.
  const DWORD probes = static_cast<DWORD>(count);
  const DWORD maxRetransmitS = static_cast<DWORD>(idleS + intervalS * count);
  setsockopt(Native(socket), IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&probes),
             sizeof probes);
  setsockopt(Native(socket), IPPROTO_TCP, kTcpMaxRetransmitTime,
             reinterpret_cast<const char*>(&maxRetransmitS), sizeof maxRetransmitS);
  return 0;
}

bool LocalEndpoint(SocketHandle socket, Endpoint* local) {
  return Query(getsockname, socket, local);
}

bool PeerEndpoint(SocketHandle socket, Endpoint* peer) {
  return Query(getpeername, socket, peer);
}

}  // namespace scalelink::platform::detail
