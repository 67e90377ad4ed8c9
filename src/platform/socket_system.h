#pragma once
// The system calls the sockets stand on, one set per platform (posix/, win32/); the sockets'
// logic (states, accepting, reading, events) is written once over them. Not for use outside
// platform/.
//
// Calls return 0 on success or the system's own error code (errno, or a Winsock code), which
// ErrorCode() turns into what LastError() shows. kWouldBlock and kInProgress are never codes of
// the system.
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace scalelink::platform::detail {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // SOCKET
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

inline constexpr int kWouldBlock = -1;  // nothing to read, or no room to send, right now
inline constexpr int kInProgress = -2;  // a connection attempt goes on without blocking

// An IPv4 address and port, both in host byte order; address 0 is "any".
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

std::error_code ErrorCode(int code);
// Codes the sockets report on their own: the socket is not connected, the peer took no data
// for too long, a connection failed without saying why.
extern const int kNotConnected;
extern const int kTimedOut;
extern const int kUnexplainedFailure;

// A non-blocking stream socket that child processes do not inherit.
int OpenStream(SocketHandle* socket);
void CloseStream(SocketHandle socket);
// Binds the port exclusively (a restart while old connections linger still binds) and listens.
int Listen(SocketHandle socket, Endpoint local);
int Bind(SocketHandle socket, Endpoint local);
// 0 when connected at once, kInProgress while the attempt goes on, else the error.
int Connect(SocketHandle socket, Endpoint remote);
// The error a finished connection attempt left (0: connected); ready is the loop's readiness.
int ConnectResult(SocketHandle socket, unsigned ready);
// Takes one connection from the listener's backlog: 0 (*accepted set), kWouldBlock when the
// backlog is empty or nothing can be taken now, else an error after which the next one is tried.
int Accept(SocketHandle listener, SocketHandle* accepted);
// Reads up to size bytes: 0 with *got > 0 for data and *got == 0 at the end of the stream,
// kWouldBlock, or the error.
int Receive(SocketHandle socket, char* buffer, std::size_t size, std::size_t* got);
// Sends what the kernel takes now: 0 with *sent set, kWouldBlock, or the error.
int Send(SocketHandle socket, const char* data, std::size_t size, std::size_t* sent);
// Waits up to ms for room to send; false when there was none.
bool WaitWritable(SocketHandle socket, int ms);
// Waits up to ms for something to read (data, the end of the stream or an error); false when
// nothing came.
bool WaitReadable(SocketHandle socket, int ms);
// The error pending on the socket (0: none).
int PendingError(SocketHandle socket);
void SetNoDelay(SocketHandle socket);
// Keepalive probes and a limit for unacknowledged data of (idleS + intervalS * count) seconds.
int SetKeepalive(SocketHandle socket, int idleS, int intervalS, int count);
bool LocalEndpoint(SocketHandle socket, Endpoint* local);
bool PeerEndpoint(SocketHandle socket, Endpoint* peer);

}  // namespace scalelink::platform::detail
