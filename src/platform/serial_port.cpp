// The serial port on Linux: a raw termios device watched by the thread's loop.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/event_loop.h"
#include "platform/serial_detail.h"
#include "platform/termios_speed.h"

namespace scalelink::platform {
namespace {

constexpr int kWriteStallLimitMs = 5000;

std::system_error SystemError(int code, const std::string& what) {
  return std::system_error(code, std::generic_category(), what);
}

void ApplySettings(int fd, const SerialSettings& s, const std::string& path) {
  termios t{};
  if (tcgetattr(fd, &t) < 0) throw SystemError(errno, path);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[s.dataBits - 5];
  if (s.parity != 'n') t.c_cflag |= PARENB | (s.parity == 'o' ? PARODD : 0);
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t speed = detail::SpeedCode(s.baud);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) < 0) throw SystemError(errno, path);
}

// Writes every byte of a non-blocking descriptor, waiting (without events) while it is full.
void WriteAll(int fd, std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw SystemError(errno, what);
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&p, 1, kWriteStallLimitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) throw SystemError(ETIMEDOUT, what);
  }
}

}  // namespace

namespace detail {
namespace {
struct Speed {
  int baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {{110, B110},     {300, B300},       {600, B600},
                             {1200, B1200},   {2400, B2400},     {4800, B4800},
                             {9600, B9600},   {19200, B19200},   {38400, B38400},
                             {57600, B57600}, {115200, B115200}, {230400, B230400}};
}  // namespace

speed_t SpeedCode(int baud) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) return s.code;
  }
  return B0;
}

int BaudOf(speed_t code) {
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.baud;
  }
  return 0;
}
}  // namespace detail

namespace detail {
bool BaudSupported(int baud) {
  return SpeedCode(baud) != B0;
}
}  // namespace detail

struct SerialPort::Impl : std::enable_shared_from_this<Impl> {
  EventLoop& loop = EventLoop::Current();
  int port = 1;
  std::string settingsText = "9600,n,8,1";
  SerialSettings settings;
  std::string path;
  int fd = -1;
  EventLoop::SourceId source = 0;
  EventLoop::SourceId drainTimer = 0;
  bool rts = false;
  std::string input;  // characters taken from the device and not read yet
  int inputLength = 0;
  std::uint64_t consumed = 0;  // characters handed out by Read(), ever
  SerialEvent last = SerialEvent::None;
  bool rxPending = false;
  bool txPending = false;
  bool deliveryPosted = false;
  int depth = 0;  // handlers of this port running (nested pumps)
  bool alive = true;
  std::function<void()> onComm;

  ~Impl() {
    if (drainTimer != 0) loop.Remove(drainTimer);
  }

  void ApplyRts() {
    if (fd < 0) return;
    int bits = TIOCM_RTS;
    ioctl(fd, rts ? TIOCMBIS : TIOCMBIC, &bits);  // a pseudo-terminal has no RTS: fine
  }

  void Shut() {
    if (source != 0) loop.Remove(source);
    source = 0;
    if (drainTimer != 0) loop.SetTimerEnabled(drainTimer, false);
    if (fd >= 0) {
      ioctl(fd, TIOCNXCL);
      close(fd);
    }
    fd = -1;
    input.clear();
    rxPending = txPending = false;
  }

  // Moves what the device holds into the input buffer; false when the device is gone. (A raw
  // terminal with VMIN 0 reads 0 bytes, not EAGAIN, when nothing waits.)
  bool Drain() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        input.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return true;
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
  }

  void OnReadable(unsigned ready) {
    auto keep = shared_from_this();
    const std::size_t before = input.size();
    const bool gone = !Drain();
    const bool arrived = input.size() > before;
    if (gone || (!arrived && (ready & (kHangup | kError)))) {
      Shut();  // the device went away (an adapter unplugged, the far end of a pty closed)
      return;
    }
    if (arrived) rxPending = true;
    Deliver();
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
    if (alive && depth == 0 && fd >= 0 && !input.empty() && consumed != consumedBefore) {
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
      if (self->alive && self->fd >= 0) self->Deliver();
    });
  }

  // A transmit event once the kernel's output queue is empty; checked again after the time the
  // queued characters take on the line, never in a busy loop.
  void CheckSent() {
    if (fd < 0) return;
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) < 0 || queued <= 0) {
      txPending = true;
      PostDelivery();
      return;
    }
    const int bitsPerChar = 2 + settings.dataBits + (settings.parity != 'n') + settings.stopBits;
    const std::int64_t ms =
        1 + static_cast<std::int64_t>(queued) * bitsPerChar * 1000 / settings.baud;
    if (drainTimer == 0) {
      drainTimer = loop.AddTimer(ms, false, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->loop.SetTimerEnabled(self->drainTimer, false);
          self->CheckSent();
        }
      });
    }
    loop.SetTimerInterval(drainTimer, ms);
    loop.SetTimerEnabled(drainTimer, true);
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
  return "/dev/ttyS" + std::to_string(port - 1);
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
  if (impl_->fd >= 0) ApplySettings(impl_->fd, parsed, impl_->path);
  impl_->settings = parsed;
  impl_->settingsText = std::string(text);
}

const std::string& SerialPort::Settings() const {
  return impl_->settingsText;
}

void SerialPort::Open() {
  Impl& s = *impl_;
  if (s.fd >= 0) return;
  s.path = DevicePath(s.port);
  int fd = open(s.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SystemError(errno, s.path);
  try {
    if (!isatty(fd)) throw SystemError(ENOTTY, s.path);
    if (ioctl(fd, TIOCEXCL) < 0) throw SystemError(errno, s.path);  // one user, as on Windows
    ApplySettings(fd, s.settings, s.path);
    tcflush(fd, TCIOFLUSH);
    s.fd = fd;
    std::weak_ptr<Impl> weak = s.weak_from_this();
    s.source = s.loop.AddFd(fd, kReadable, [weak](unsigned ready) {
      if (auto self = weak.lock()) self->OnReadable(ready);
    });
  } catch (...) {
    ioctl(fd, TIOCNXCL);
    close(fd);
    s.fd = -1;
    throw;
  }
  s.ApplyRts();
}

void SerialPort::Close() {
  impl_->Shut();
}

bool SerialPort::IsOpen() const {
  return impl_->fd >= 0;
}

void SerialPort::SetRts(bool on) {
  impl_->rts = on;
  impl_->ApplyRts();
}

bool SerialPort::Rts() const {
  return impl_->rts;
}

void SerialPort::Write(std::string_view bytes) {
  if (impl_->fd < 0)
    throw std::logic_error("serial port " + std::to_string(impl_->port) + " is not open");
  WriteAll(impl_->fd, bytes, "serial write");
  impl_->CheckSent();
}

int SerialPort::InBufferCount() const {
  int waiting = 0;
  if (impl_->fd >= 0 && ioctl(impl_->fd, FIONREAD, &waiting) < 0) waiting = 0;
  return static_cast<int>(impl_->input.size()) + waiting;
}

void SerialPort::SetInputLength(int count) {
  impl_->inputLength = count < 0 ? 0 : count;
}

std::string SerialPort::Read() {
  Impl& s = *impl_;
  const bool gone = s.fd >= 0 && !s.Drain();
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
