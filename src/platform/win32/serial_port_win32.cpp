// The serial device on Windows: the communications API on \\.\COMn. The port is opened without
// overlapped I/O and with reads that return at once; a short loop timer moves what the driver
// holds into the input buffer and notices when the output has left, so events are raised on the
// owning thread's loop as on Linux.
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/event_loop.h"
#include "platform/serial_device.h"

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

struct SerialDevice::State {
  SerialCore& core;
  HANDLE handle = INVALID_HANDLE_VALUE;
  EventLoop::SourceId pollTimer = 0;
  bool txWaiting = false;  // written, the transmit event not raised yet

  // The driver's queue lengths; false when the device is gone.
  bool Queues(DWORD* in, DWORD* out) const {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle, &errors, &stat)) return false;
    *in = stat.cbInQue;
    *out = stat.cbOutQue;
    return true;
  }

  void OnPoll() {
    auto keep = core.shared_from_this();
    DWORD in = 0, out = 0;
    if (!Queues(&in, &out) || (in > 0 && !core.device.Drain(core.input))) {
      core.Shut();  // the device went away (an adapter unplugged)
      return;
    }
    const bool sent = txWaiting && out == 0;
    if (sent) txWaiting = false;
    core.Notice(in > 0, sent);
  }
};

SerialDevice::SerialDevice(SerialCore& core) : state_(std::make_unique<State>(State{core})) {}

SerialDevice::~SerialDevice() {
  Close();
  if (state_->pollTimer != 0) state_->core.loop.Remove(state_->pollTimer);
}

std::string SerialDevice::DefaultPath(int port) {
  return "\\\\.\\COM" + std::to_string(port);
}

void SerialDevice::Open(const std::string& path, const SerialSettings& settings) {
  State& s = *state_;
  // No sharing: one user of a port at a time.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) throw SystemError(GetLastError(), path);
  try {
    ApplySettings(h, settings, path);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;  // with zero totals: a read returns what waits, at once
    t.WriteTotalTimeoutConstant = kWriteStallLimitMs;
    if (!SetCommTimeouts(h, &t)) throw SystemError(GetLastError(), path);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  s.handle = h;
  if (s.pollTimer == 0) {
    s.pollTimer = s.core.loop.AddTimer(kPollMs, false, [weak = s.core.weak_from_this()] {
      if (auto self = weak.lock()) self->device.state_->OnPoll();
    });
  }
  s.core.loop.SetTimerEnabled(s.pollTimer, true);
}

void SerialDevice::Close() {
  State& s = *state_;
  if (s.pollTimer != 0) s.core.loop.SetTimerEnabled(s.pollTimer, false);
  if (s.handle != INVALID_HANDLE_VALUE) CloseHandle(s.handle);
  s.handle = INVALID_HANDLE_VALUE;
  s.txWaiting = false;
}

bool SerialDevice::IsOpen() const {
  return state_->handle != INVALID_HANDLE_VALUE;
}

void SerialDevice::Apply(const SerialSettings& settings, const std::string& path) {
  ApplySettings(state_->handle, settings, path);
}

void SerialDevice::SetRts(bool on) {
  if (IsOpen()) EscapeCommFunction(state_->handle, on ? SETRTS : CLRRTS);
}

void SerialDevice::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    if (!WriteFile(state_->handle, bytes.data(), chunk, &n, nullptr)) {
      throw SystemError(GetLastError(), "serial write");
    }
    if (n == 0) throw SystemError(ERROR_TIMEOUT, "serial write");
    bytes.remove_prefix(n);
  }
  state_->txWaiting = true;
}

bool SerialDevice::Drain(std::string& input) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(state_->handle, buf, sizeof buf, &n, nullptr)) return false;
    if (n == 0) return true;
    input.append(buf, n);
  }
}

int SerialDevice::Waiting() const {
  DWORD in = 0, out = 0;
  if (!IsOpen() || !state_->Queues(&in, &out)) in = 0;
  return static_cast<int>(in);
}

}  // namespace detail
}  // namespace scalelink::platform
