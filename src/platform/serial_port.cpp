// The serial port over the platform's device (serial_device.h): the input buffer, the events and
// when they are raised, the same on every platform.
#include "platform/serial_port.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/serial_device.h"
#include "values/scoped.h"

namespace scalelink::platform {

namespace detail {

// The flags accumulate, so one delivery can raise both events. Posting (later) keeps the handler
// from running inside the call that noticed the change.
void SerialCore::Notice(bool received, bool sent, bool later) {
  if (received) rxPending = true;
  if (sent) txPending = true;
  if (later) {
    PostDelivery();
  } else {
    Deliver();
  }
}

// Leaves alive and the handler as they are, so the port can be opened again. Clearing the pending
// flags drops any events not yet raised.
void SerialCore::Shut() {
  device.Close();
  input.clear();
  rxPending = txPending = false;
}

void SerialCore::Raise(SerialEvent kind) {
  // last is set before the handler runs, so LastEvent() inside it reports this event. The handler
  // is copied, so calling OnComm from inside it does not destroy the running function.
  last = kind;
  const ScopedCount running(depth);
  if (auto handler = onComm) handler();
}

void SerialCore::Deliver() {
  // Holds the core, so a handler that destroys the SerialPort (which clears alive) does not free
  // it mid-call. The send event goes before the receive event.
  auto keep = shared_from_this();
  if (txPending) {
    txPending = false;
    Raise(SerialEvent::Send);
    if (!alive) return;
  }
  if (!rxPending) return;
  rxPending = false;
  const std::uint64_t consumedBefore = consumed;
  Raise(SerialEvent::Receive);
  // A handler that takes one character per event gets another event for the rest, on a later
  // turn; one that took nothing is not called again until more arrives.
  if (alive && depth == 0 && device.IsOpen() && !input.empty() && consumed != consumedBefore) {
    rxPending = true;
    PostDelivery();
  }
}

void SerialCore::PostDelivery() {
  // At most one posted delivery per port is outstanding; further notices only set the flags it
  // will read.
  if (deliveryPosted) return;
  deliveryPosted = true;
  loop.Post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->deliveryPosted = false;
    // If the port was destroyed or closed in the meantime, the pending events are dropped.
    if (self->alive && self->device.IsOpen()) self->Deliver();
  });
}

}  // namespace detail

struct SerialPort::Impl : detail::SerialCore {};

SerialPort::SerialPort() : impl_(std::make_shared<Impl>()) {}

SerialPort::~SerialPort() {
  // Clearing alive first makes a Deliver further up the stack stop after its handler returns.
  impl_->alive = false;
  impl_->Shut();
  impl_->onComm = nullptr;
}

std::string SerialPort::DevicePath(int port) {
  if (port < 1 || port > 4) throw std::out_of_range("serial port " + std::to_string(port));
  const std::string variable = "SCALELINK_COM" + std::to_string(port);
  // An empty variable counts as unset.
  if (const char* device = std::getenv(variable.c_str()); device && *device) return device;
  return detail::SerialDevice::DefaultPath(port);
}

void SerialPort::SetCommPort(int port) {
  if (port < 1 || port > 4) throw std::out_of_range("serial port " + std::to_string(port));
  impl_->port = port;
}

int SerialPort::CommPort() const {
  return impl_->port;
}

void SerialPort::SetSettings(std::string_view text) {
  // Parse throws before anything changes. Apply runs before the new values are stored, so if it
  // throws, the old settings and text stay in place.
  const SerialSettings parsed = SerialSettings::Parse(text);
  if (impl_->device.IsOpen()) impl_->device.Apply(parsed, impl_->path);
  impl_->settings = parsed;
  impl_->settingsText = std::string(text);
}

const std::string& SerialPort::Settings() const {
  return impl_->settingsText;
}

void SerialPort::Open() {
  Impl& s = *impl_;
  // Opening an open port does nothing, even if the port number or settings changed since.
  if (s.device.IsOpen()) return;
  // The path is looked up again on every Open, so a change to SCALELINK_COMn takes effect at the
  // next open.
  s.path = DevicePath(s.port);
  s.device.Open(s.path, s.settings);
  // Applies an RTS state that was set while the port was closed.
  s.device.SetRts(s.rts);
}

void SerialPort::Close() {
  impl_->Shut();
}

bool SerialPort::IsOpen() const {
  return impl_->device.IsOpen();
}

void SerialPort::SetRts(bool on) {
  impl_->rts = on;
  impl_->device.SetRts(on);
}

bool SerialPort::Rts() const {
  return impl_->rts;
}

void SerialPort::Write(std::string_view bytes) {
  if (!impl_->device.IsOpen()) {
    throw std::logic_error("serial port " + std::to_string(impl_->port) + " is not open");
  }
  impl_->device.Write(bytes);
}

int SerialPort::InBufferCount() const {
  // For example, 3 characters in the buffer plus 5 still in the kernel give 8.
  return static_cast<int>(impl_->input.size()) + impl_->device.Waiting();
}

void SerialPort::SetInputLength(int count) {
  impl_->inputLength = count < 0 ? 0 : count;
}

std::string SerialPort::Read() {
  Impl& s = *impl_;
  // Drains first, so Read returns everything that has arrived, not only what the last event moved.
  const bool gone = s.device.IsOpen() && !s.device.Drain(s.input);
  // With inputLength 4 and 10 characters waiting, 4 are returned; with 0, all 10.
  const std::size_t n =
      s.inputLength == 0 ? s.input.size() : std::min<std::size_t>(s.input.size(), s.inputLength);
  std::string out = s.input.substr(0, n);
  s.input.erase(0, n);
  // Deliver compares this count before and after the handler to decide whether to raise the
  // receive event again.
  s.consumed += n;
  // Closes only after taking the data, so characters read before the device vanished are still
  // returned.
  if (gone) s.Shut();
  return out;
}

SerialEvent SerialPort::LastEvent() const {
  return impl_->last;
}

void SerialPort::OnComm(std::function<void()> handler) {
  impl_->onComm = std::move(handler);
}

}  // namespace scalelink::platform
