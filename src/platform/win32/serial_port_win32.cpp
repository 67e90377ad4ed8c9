// The serial port on Windows: the communications API on \\.\COMn. The port is opened without
// overlapped I/O and with reads that return at once; a short loop timer moves what the driver
// holds into the input buffer and notices when the output has left, so events are raised on the
// owning thread's loop as on Linux.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/event_loop.h"
#include "platform/serial_detail.h"
#include "platform/serial_port.h"

namespace scalelink::platform {
namespace {

constexpr DWORD kWriteStallLimitMs = 5000;
// How often the driver's queues are looked at while the port is open. A character at 9600 baud
// takes about 1 ms; a frame is complete in the buffer well before a scale expects its answer.
constexpr std::int64_t kPollMs = 5;

constexpr int kBauds[] = {110,  300,   600,   1200,  2400,   4800,
                          9600, 19200, 38400, 57600, 115200, 230400};

std::system_error SystemError(DWORD code, const std::string& what) {
  return std::system_error(static_cast<int>(code), std::system_category(), what);
}

void ApplySettings(HANDLE h, const SerialSettings& s, const std::string& path) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) throw SystemError(GetLastError(), path);
  dcb.BaudRate = static_cast<DWORD>(s.baud);
  dcb.fBinary = TRUE;
  dcb.fParity = s.parity != 'n';
  dcb.Parity = s.parity == 'e' ? EVENPARITY : s.parity == 'o' ? ODDPARITY : NOPARITY;
  dcb.ByteSize = static_cast<BYTE>(s.dataBits);
  dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;  // RTS is ours to set by escape function
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) throw SystemError(GetLastError(), path);
}

}  // namespace

namespace detail {
bool BaudSupported(int baud) {
  return std::find(std::begin(kBauds), std::end(kBauds), baud) != std::end(kBauds);
}
}  // namespace detail

struct SerialPort::Impl : std::enable_shared_from_this<Impl> {
  EventLoop& loop = EventLoop::Current();
  int port = 1;
  std::string settingsText = "9600,n,8,1";
  SerialSettings settings;
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  EventLoop::SourceId pollTimer = 0;
  bool rts = false;
  std::string input;  // characters taken from the driver and not read yet
  int inputLength = 0;
  std::uint64_t consumed = 0;  // characters handed out by Read(), ever
  SerialEvent last = SerialEvent::None;
  bool rxPending = false;
  bool txPending = false;
  bool txWaiting = false;  // written, the transmit event not raised yet
  bool deliveryPosted = false;
  int depth = 0;  // handlers of this port running (nested pumps)
  bool alive = true;
  std::function<void()> onComm;

  ~Impl() {
    if (pollTimer != 0) loop.Remove(pollTimer);
  }

  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

  void ApplyRts() {
    if (IsOpen()) EscapeCommFunction(handle, rts ? SETRTS : CLRRTS);
  }

  void Shut() {
    if (pollTimer != 0) loop.SetTimerEnabled(pollTimer, false);
    if (IsOpen()) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    input.clear();
    rxPending = txPending = txWaiting = false;
  }

  // The driver's queue lengths; false when the device is gone.
  bool Queues(DWORD* in, DWORD* out) const {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle, &errors, &stat)) return false;
    *in = stat.cbInQue;
    *out = stat.cbOutQue;
    return true;
  }

  // Moves what the driver holds into the input buffer; false when the device is gone.
  bool Drain() {
    char buf[4096];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(handle, buf, sizeof buf, &n, nullptr)) return false;
      if (n == 0) return true;
      input.append(buf, n);
    }
  }

  void OnPoll() {
    auto keep = shared_from_this();
    DWORD in = 0, out = 0;
    if (!Queues(&in, &out) || (in > 0 && !Drain())) {
      Shut();  // the device went away (an adapter unplugged)
      return;
    }
    if (in > 0) rxPending = true;
    if (txWaiting && out == 0) {
      txWaiting = false;
      txPending = true;
    }
    if (rxPending || txPending) Deliver();
  }

  void Raise(SerialEvent kind) {
    last = kind;
    ++depth;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth};
    if (auto handler = onComm) handler();
  }

  void Deliver() {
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
    // A handler that takes one character per event gets another event for the rest, on a
    // later turn; one that took nothing is not called again until more arrives.
    if (alive && depth == 0 && IsOpen() && !input.empty() && consumed != consumedBefore) {
      rxPending = true;
      PostDelivery();
    }
  }

  void PostDelivery() {
    if (deliveryPosted) return;
    deliveryPosted = true;
    loop.Post([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->deliveryPosted = false;
      if (self->alive && self->IsOpen()) self->Deliver();
    });
  }
};

SerialPort::SerialPort() : impl_(std::make_shared<Impl>()) {}

SerialPort::~SerialPort() {
  impl_->alive = false;
  impl_->Shut();
  impl_->onComm = nullptr;
}

std::string SerialPort::DevicePath(int port) {
  if (port < 1 || port > 4) throw std::out_of_range("serial port " + std::to_string(port));
  const std::string variable = "SCALELINK_COM" + std::to_string(port);
  if (const char* device = std::getenv(variable.c_str()); device && *device) return device;
  return "\\\\.\\COM" + std::to_string(port);
}

void SerialPort::SetCommPort(int port) {
  if (port < 1 || port > 4) throw std::out_of_range("serial port " + std::to_string(port));
  impl_->port = port;
}

int SerialPort::CommPort() const {
  return impl_->port;
}

void SerialPort::SetSettings(std::string_view text) {
  const SerialSettings parsed = SerialSettings::Parse(text);
  if (impl_->IsOpen()) ApplySettings(impl_->handle, parsed, impl_->path);
  impl_->settings = parsed;
  impl_->settingsText = std::string(text);
}

const std::string& SerialPort::Settings() const {
  return impl_->settingsText;
}

void SerialPort::Open() {
  Impl& s = *impl_;
  if (s.IsOpen()) return;
  s.path = DevicePath(s.port);
  // No sharing: one user of a port at a time.
  HANDLE h = CreateFileA(s.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) throw SystemError(GetLastError(), s.path);
  try {
    ApplySettings(h, s.settings, s.path);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;  // with zero totals: a read returns what waits, at once
    t.WriteTotalTimeoutConstant = kWriteStallLimitMs;
    if (!SetCommTimeouts(h, &t)) throw SystemError(GetLastError(), s.path);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  s.handle = h;
  if (s.pollTimer == 0) {
    s.pollTimer = s.loop.AddTimer(kPollMs, false, [weak = s.weak_from_this()] {
      if (auto self = weak.lock()) self->OnPoll();
    });
  }
  s.loop.SetTimerEnabled(s.pollTimer, true);
  s.ApplyRts();
}

void SerialPort::Close() {
  impl_->Shut();
}

bool SerialPort::IsOpen() const {
  return impl_->IsOpen();
}

void SerialPort::SetRts(bool on) {
  impl_->rts = on;
  impl_->ApplyRts();
}

bool SerialPort::Rts() const {
  return impl_->rts;
}

void SerialPort::Write(std::string_view bytes) {
  Impl& s = *impl_;
  if (!s.IsOpen()) throw std::logic_error("serial port " + std::to_string(s.port) + " is not open");
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    if (!WriteFile(s.handle, bytes.data(), chunk, &n, nullptr)) {
      throw SystemError(GetLastError(), "serial write");
    }
    if (n == 0) throw SystemError(ERROR_TIMEOUT, "serial write");
    bytes.remove_prefix(n);
  }
  s.txWaiting = true;
}

int SerialPort::InBufferCount() const {
  DWORD in = 0, out = 0;
  if (!impl_->IsOpen() || !impl_->Queues(&in, &out)) in = 0;
  return static_cast<int>(impl_->input.size() + in);
}

void SerialPort::SetInputLength(int count) {
  impl_->inputLength = count < 0 ? 0 : count;
}

std::string SerialPort::Read() {
  Impl& s = *impl_;
  const bool gone = s.IsOpen() && !s.Drain();
  const std::size_t n =
      s.inputLength == 0 ? s.input.size() : std::min<std::size_t>(s.input.size(), s.inputLength);
  std::string out = s.input.substr(0, n);
  s.input.erase(0, n);
  s.consumed += n;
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
