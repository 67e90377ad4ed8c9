// What the sockets of every platform share: state names and the indexed array.
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/tcp_socket.h"

namespace scalelink::platform {

std::string_view SocketStateName(SocketState state) {
  switch (state) {
    case SocketState::Closed:
      return "closed";
    case SocketState::Listening:
      return "listening";
    case SocketState::Connecting:
      return "connecting";
    case SocketState::Connected:
      return "connected";
    case SocketState::Error:
      return "error";
  }
  // Only for a value outside the five enumerators.
  return "unknown";
}

// Both handler slots are shared with every element's lambdas, so a handler set later reaches
// elements already added.
TcpSocketArray::TcpSocketArray()
    : onRequest_(std::make_shared<ConnectionRequestHandler>()),
      onData_(std::make_shared<DataArrivalHandler>()) {
  Add();
}

int TcpSocketArray::Add() {
  sockets_.push_back(std::make_unique<TcpSocket>());
  const int index = Count() - 1;
  // Wiring gives the new element the array's current keepalive timings and tags its events with
  // its index.
  Wire(index);
  return index;
}

void TcpSocketArray::Wire(int index) {
  TcpSocket& s = *sockets_[static_cast<std::size_t>(index)];
  s.SetKeepalive(keepaliveIdleS_, keepaliveIntervalS_, keepaliveCount_);
  s.OnConnectionRequest([h = onRequest_, index](RequestId r) {
    // The handler is copied before it runs, so a handler that replaces itself stays alive while it
    // runs; an empty slot drops the event.
    if (auto handler = *h) handler(index, r);
  });
  s.OnDataArrival([h = onData_, index](std::size_t n) {
    if (auto handler = *h) handler(index, n);
  });
}

TcpSocket& TcpSocketArray::operator[](int index) {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range("no socket " + std::to_string(index));
  }
  return *sockets_[static_cast<std::size_t>(index)];
}

const TcpSocket& TcpSocketArray::operator[](int index) const {
  // Reuses the other overload's range check; nothing is modified.
  return const_cast<TcpSocketArray&>(*this)[index];
}

void TcpSocketArray::OnConnectionRequest(ConnectionRequestHandler handler) {
  *onRequest_ = std::move(handler);
}

void TcpSocketArray::OnDataArrival(DataArrivalHandler handler) {
  *onData_ = std::move(handler);
}

void TcpSocketArray::SetKeepalive(int idleS, int intervalS, int count) {
  // Element 0 always exists and gets the same timings, so out-of-range values throw there before
  // any element or the array's stored timings change.
  for (auto& s : sockets_) s->SetKeepalive(idleS, intervalS, count);  // checks them first
  keepaliveIdleS_ = idleS;
  keepaliveIntervalS_ = intervalS;
  keepaliveCount_ = count;
}

}  // namespace scalelink::platform
