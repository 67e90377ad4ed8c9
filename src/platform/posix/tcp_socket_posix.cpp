// The socket calls on Linux: non-blocking, close-on-exec descriptors; codes are errno values.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/event_loop.h"
#include "platform/socket_system.h"

namespace scalelink::platform::detail {
namespace {

// Endpoint fields are in host order; the socket address needs network order.
sockaddr_in SocketAddress(Endpoint e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  a.sin_addr.s_addr = htonl(e.address);
  return a;
}

// getsockname or getpeername.
template <typename Call>
bool Query(Call call, int socket, Endpoint* e) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // len is in/out. Any failure leaves *e unchanged.
  if (call(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  e->address = ntohl(a.sin_addr.s_addr);
  e->port = ntohs(a.sin_port);
  return true;
}

// Maps either errno spelling of "try again" to kWouldBlock, which is negative and so never equals
// an errno value.
int WouldBlockOr(int code) {
  return code == EAGAIN || code == EWOULDBLOCK ? kWouldBlock : code;
}

}  // namespace

const int kNotConnected = ENOTCONN;
const int kTimedOut = ETIMEDOUT;
const int kUnexplainedFailure = EIO;

std::error_code ErrorCode(int code) {
  return {code, std::generic_category()};
}

// On failure, *socket holds -1, the same value as kNoSocket, and the errno value is returned.
int OpenStream(SocketHandle* socket) {
  *socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return *socket < 0 ? errno : 0;
}

void CloseStream(SocketHandle socket) {
  close(socket);
}

int Listen(SocketHandle socket, Endpoint local) {
  const int on = 1;
  // SO_REUSEADDR lets the bind succeed while connections from a previous run sit in TIME_WAIT. A
  // failure to set it is ignored.
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart while old ones linger
  const sockaddr_in a = SocketAddress(local);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0 ||
      listen(socket, SOMAXCONN) < 0) {
    return errno;
  }
  return 0;
}

int Bind(SocketHandle socket, Endpoint local) {
  const sockaddr_in a = SocketAddress(local);
  return bind(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0 ? errno : 0;
}

int Connect(SocketHandle socket, Endpoint remote) {
  const sockaddr_in a = SocketAddress(remote);
  int rc;
  // Retries on EINTR. On a non-blocking socket EINPROGRESS is the normal answer; it becomes
  // kInProgress, and ConnectResult later reads the outcome.
  do {
    rc = connect(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return 0;
  return errno == EINPROGRESS ? kInProgress : errno;
}

int ConnectResult(SocketHandle socket, unsigned) {
  int error = 0;
  socklen_t len = sizeof error;
  // Reading SO_ERROR also clears it; 0 means the connection was made.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
  return error;
}

int Accept(SocketHandle listener, SocketHandle* accepted) {
  *accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (*accepted >= 0) return 0;
  // Only EINTR and ECONNABORTED come back as errors after which another accept is tried. Every
  // other failure, including EMFILE, is reported as kWouldBlock.
  if (errno == EINTR || errno == ECONNABORTED) return errno;
  return kWouldBlock;  // the backlog is empty, or out of descriptors for now
}

int Receive(SocketHandle socket, char* buffer, std::size_t size, std::size_t* got) {
  for (;;) {
    const ssize_t n = recv(socket, buffer, size, 0);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return WouldBlockOr(errno);
  }
}

int Send(SocketHandle socket, const char* data, std::size_t size, std::size_t* sent) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // by default ends the process.
    const ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      *sent = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return WouldBlockOr(errno);
  }
}

// poll() on one socket for events: the number of sockets ready (0 or 1), or -1 on an error.
static int PollOne(SocketHandle socket, short events, int ms) {
  pollfd p{socket, events, 0};
  int ready;
  do {
    ready = poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

bool WaitWritable(SocketHandle socket, int ms) {
  return PollOne(socket, POLLOUT, ms) != 0;
}

bool WaitReadable(SocketHandle socket, int ms) {
  // Only a positive poll result counts as readable.
  return PollOne(socket, POLLIN, ms) > 0;
}

int PendingError(SocketHandle socket) {
  int error = 0;
  socklen_t len = sizeof error;
  // A failed getsockopt leaves error at 0, so it reports no pending error.
  getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len);
  return error;
}

void SetNoDelay(SocketHandle socket) {
  const int on = 1;
  // Turns off Nagle's algorithm, so small writes go out at once instead of waiting to be merged.
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int SetKeepalive(SocketHandle socket, int idleS, int intervalS, int count) {
  const int on = 1;
  // For example, idle 10, interval 5 and count 3 give (10 + 5*3) * 1000 = 25000 ms for
  // TCP_USER_TIMEOUT.
  const unsigned userTimeoutMs = static_cast<unsigned>(idleS + intervalS * count) * 1000;
  // Stops at the first option that fails and returns its errno; options set before it stay set.
  if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
      setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) < 0 ||
      setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) < 0 ||
      setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) < 0 ||
      setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) < 0) {
    return errno;
  }
  return 0;
}

bool LocalEndpoint(SocketHandle socket, Endpoint* local) {
  return Query(getsockname, socket, local);
}

bool PeerEndpoint(SocketHandle socket, Endpoint* peer) {
  return Query(getpeername, socket, peer);
}

}  // namespace scalelink::platform::detail
