#pragma once
// TCP sockets driven by the thread's event loop, alone (a client) or as an indexed array whose
// element 0 is the listener and whose further elements take accepted connections.
//
// Sockets are non-blocking. Arriving data is read by the platform into the socket's buffer
// before the data-arrival event is raised, so a handler that pumps does not see the same data
// again. A peer that closes (or a connection that fails) leaves the socket Closed or Error and no
// longer watched. A socket belongs to the thread that created it, whose loop raises its events.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace scalelink::platform {

enum class SocketState { Closed, Listening, Connecting, Connected, Error };
std::string_view SocketStateName(SocketState state);

// Identifies a connection the listener has taken in; valid only while its request event runs.
using RequestId = std::int64_t;

// The dotted IP text of the peer of a connection request not yet accepted ("" when the request
// is unknown), so that a handler can choose where the connection goes before it takes it.
std::string RequestRemoteIP(RequestId request);

// Dead-peer detection on accepted connections: after idleS seconds without traffic the system
// probes the peer every intervalS seconds; count probes unanswered, or data left unacknowledged
// for as long (idleS + intervalS * count), end the connection. The socket then goes to Error
// (timed out) and raises OnClose, as for a connection lost any other way. A socket array uses
// the defaults: a powered-off peer is noticed about 40 s after its last sign of life.
inline constexpr int kKeepaliveIdleS = 20;
inline constexpr int kKeepaliveIntervalS = 5;
inline constexpr int kKeepaliveCount = 4;
// The largest timings every system takes.
inline constexpr int kKeepaliveMaxSeconds = 32767;
inline constexpr int kKeepaliveMaxCount = 127;

class TcpSocket {
 public:
  TcpSocket();
  ~TcpSocket();  // closes
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  SocketState State() const;
  std::error_code LastError() const;  // why the socket went to Error (or a Listen failed)
  void Close();  // back to Closed; the remote address is kept for a later Connect()

  // Local side. The local address is bound before listening or connecting ("" = any; a client
  // may pick 127.0.0.2, ... to appear under its own IP text).
  void SetLocalPort(std::uint16_t port);
  void SetLocalAddress(std::string ip);
  std::uint16_t LocalPort() const;  // the bound port once listening/connected (port 0 resolved)

  // Listens on the local port (and address). Throws std::system_error, e.g. when the port is in
  // use; the socket is then Closed.
  void Listen();
  // Takes over the connection of a pending request (closing whatever this socket had). Throws
  // std::invalid_argument when the request is unknown or already taken.
  void Accept(RequestId request);
  // Keepalive timings for the connections Accept() takes from now on (see kKeepaliveIdleS);
  // idleS 0 switches it off (the default of a lone socket). Throws std::invalid_argument
  // outside 1..32767 s for idleS and intervalS, 1..127 for count.
  void SetKeepalive(int idleS, int intervalS, int count);

  // Remote side: dotted IP text and port of the peer (kept after the connection ends).
  std::string RemoteHostIP() const;
  std::uint16_t RemotePort() const;
  void SetRemote(std::string ip, std::uint16_t port);
  // Connects (again) to the remote address held, without blocking: State() is Connecting until
  // the connection is made (Connected) or fails (Error). Failures show in State(), they do not
  // throw; std::invalid_argument when the remote address held is not dotted IPv4 text.
  void Connect();
  void Connect(std::string ip, std::uint16_t port);

  // Sends every byte or throws std::system_error (not connected, connection lost, or the peer
  // not taking data for a few seconds). Blocks, without delivering events, while the kernel's
  // send buffer is full.
  void SendData(std::string_view bytes);
  // Returns and clears everything received so far (one byte per char).
  std::string GetData();
  // Whether the peer sent something (or ended the connection) that the loop has not handled
  // yet; waits up to waitMs for it without delivering events. False when not connected.
  bool DataWaiting(int waitMs = 0) const;
  // Handles now, as the loop's next turn would, what the peer sent that is waiting: reads it and
  // raises OnDataArrival (and OnClose when the connection ended). Nothing happens when nothing
  // waits.
  void ReadWaiting();
  std::size_t BytesReceived() const;

  // Events, raised on the owning thread. A request not accepted by its handler is closed when
  // the handler returns.
  void OnConnectionRequest(std::function<void(RequestId)> handler);
  void OnDataArrival(std::function<void(std::size_t byteCount)> handler);
  void OnClose(std::function<void()> handler);  // the peer closed, or the connection failed
  // A Connecting socket became Connected (not raised when Connect() completes before it returns).
  void OnConnect(std::function<void()> handler);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// An indexed array of sockets: element 0 exists from the start; Add() creates the next element.
// Elements live as long as the array.
class TcpSocketArray {
 public:
  using ConnectionRequestHandler = std::function<void(int index, RequestId request)>;
  using DataArrivalHandler = std::function<void(int index, std::size_t byteCount)>;

  TcpSocketArray();
  TcpSocketArray(const TcpSocketArray&) = delete;
  TcpSocketArray& operator=(const TcpSocketArray&) = delete;

  int Count() const { return static_cast<int>(sockets_.size()); }  // highest index + 1
  int Add();                                                       // returns the new index
  TcpSocket& operator[](int index);  // throws std::out_of_range for an element not created
  const TcpSocket& operator[](int index) const;

  void OnConnectionRequest(ConnectionRequestHandler handler);
  void OnDataArrival(DataArrivalHandler handler);
  // Keepalive timings for every connection accepted after this call, by any element (see
  // TcpSocket::SetKeepalive); the array starts with kKeepaliveIdleS, ...
  void SetKeepalive(int idleS, int intervalS, int count);

 private:
  void Wire(int index);
  std::vector<std::unique_ptr<TcpSocket>> sockets_;
  std::shared_ptr<ConnectionRequestHandler> onRequest_;
  std::shared_ptr<DataArrivalHandler> onData_;
  int keepaliveIdleS_ = kKeepaliveIdleS;
  int keepaliveIntervalS_ = kKeepaliveIntervalS;
  int keepaliveCount_ = kKeepaliveCount;
};

}  // namespace scalelink::platform
