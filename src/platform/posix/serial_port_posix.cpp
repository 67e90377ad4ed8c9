// The serial device on Linux: a raw termios device watched by the thread's loop.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/event_loop.h"
#include "platform/posix/termios_speed.h"
#include "platform/serial_device.h"

namespace scalelink::platform {
namespace {

// Longest wait, in milliseconds, for room in the device's output queue before a write fails with
// ETIMEDOUT.
constexpr int kWriteStallLimitMs = 5000;

std::system_error SystemError(int code, const std::string& what) {
  return std::system_error(code, std::generic_category(), what);
}

// Every failure throws, with the path as its text. dataBits must already be within 5 to 8, because
// it indexes kSizes directly.
void ApplySettings(int fd, const SerialSettings& s, const std::string& path) {
  termios t{};
  if (tcgetattr(fd, &t) < 0) throw SystemError(errno, path);
  cfmakeraw(&t);
  // CLOCAL ignores the modem status lines, so the port works without a carrier; CREAD turns the
  // receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // Clears every size, parity, stop-bit and hardware flow bit first, so only the requested ones
  // end up set.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Data bits 5 to 8 map to indexes 0 to 3; for example 8 gives kSizes[3], which is CS8.
  t.c_cflag |= kSizes[s.dataBits - 5];
  // 'e' sets PARENB alone, which is even parity; 'o' also sets PARODD.
  if (s.parity != 'n') t.c_cflag |= PARENB | (s.parity == 'o' ? PARODD : 0);
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  // With VMIN and VTIME both 0, read returns at once with whatever is waiting, and returns 0 when
  // nothing is.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // A rate that is not in kSpeeds yields B0; settings that passed through SerialSettings::Parse
  // never carry such a rate.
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
    // A poll that is interrupted is retried. A poll error falls through to another write attempt,
    // which reports the real error.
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
// Both lookups scan this table, so a rate missing here is unsupported on this platform.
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

bool BaudSupported(int baud) {
  return SpeedCode(baud) != B0;
}

struct SerialDevice::State {
  SerialCore& core;
  SerialSettings settings;
  int fd = -1;
  EventLoop::SourceId source = 0;
  EventLoop::SourceId drainTimer = 0;

  // Keeps the core alive while the port's handler runs. Drain returns false only for a read error
  // other than EAGAIN.
  void OnReadable(unsigned ready) {
    auto keep = core.shared_from_this();
    const std::size_t before = core.input.size();
    const bool gone = !core.device.Drain(core.input);
    const bool arrived = core.input.size() > before;
    // Hang-up or error flags close the port only when no bytes came with them, so the last data is
    // delivered first and the closure is found on the next wake-up.
    if (gone || (!arrived && (ready & (kHangup | kError)))) {
      core.Shut();  // the device went away (an adapter unplugged, the far end of a pty closed)
      return;
    }
    // Raised at once, not posted, because this already runs as a loop callback.
    core.Notice(arrived, false);
  }

  // The transmit event once the kernel's output queue is empty; checked again after the time the
  // queued characters take on the line, never in a busy loop.
  void CheckSent() {
    if (fd < 0) return;
    int queued = 0;
    // An empty queue, or a device that cannot report its queue, counts as sent. The event is
    // posted, because Write calls this from inside the caller's own call.
    if (ioctl(fd, TIOCOUTQ, &queued) < 0 || queued <= 0) {
      core.Notice(false, true, true);
      return;
    }
    // 9600,n,8,1 gives 2+8+0+1 = 11 bits per character; 100 queued characters then give 1 +
    // 100*11*1000/9600 = 115 ms.
    const int bitsPerChar = 2 + settings.dataBits + (settings.parity != 'n') + settings.stopBits;
    const std::int64_t ms =
        1 + static_cast<std::int64_t>(queued) * bitsPerChar * 1000 / settings.baud;
    // The timer is created once. Each firing disables it, and CheckSent enables it again with a
    // new interval while output is still queued.
    if (drainTimer == 0) {
      drainTimer = core.loop.AddTimer(ms, false, [weak = core.weak_from_this()] {
        if (auto self = weak.lock()) {
          State& s = *self->device.state_;
          self->loop.SetTimerEnabled(s.drainTimer, false);
          s.CheckSent();
        }
      });
    }
    core.loop.SetTimerInterval(drainTimer, ms);
    core.loop.SetTimerEnabled(drainTimer, true);
  }
};

// Starts closed, with default settings, tied to its core for its whole life.
SerialDevice::SerialDevice(SerialCore& core) : state_(std::make_unique<State>(State{core, {}})) {}

// Close only disables the drain timer; the timer is removed here.
SerialDevice::~SerialDevice() {
  Close();
  if (state_->drainTimer != 0) state_->core.loop.Remove(state_->drainTimer);
}

std::string SerialDevice::DefaultPath(int port) {
  // Port 1 maps to /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(port - 1);
}

void SerialDevice::Open(const std::string& path, const SerialSettings& settings) {
  State& s = *state_;
  // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK keeps open from
  // waiting for a carrier, and keeps reads and writes from blocking the loop.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SystemError(errno, path);
  try {
    if (!isatty(fd)) throw SystemError(ENOTTY, path);
    if (ioctl(fd, TIOCEXCL) < 0) throw SystemError(errno, path);  // one user, as on Windows
    ApplySettings(fd, settings, path);
    // Throws away anything buffered before the settings took effect, so the first receive holds
    // only bytes that arrived after the port opened.
    tcflush(fd, TCIOFLUSH);
    s.fd = fd;
    s.settings = settings;
    // The callback captures a weak pointer, so it does nothing once the core is gone.
    s.source = s.core.loop.AddFd(fd, kReadable, [weak = s.core.weak_from_this()](unsigned ready) {
      if (auto self = weak.lock()) self->device.state_->OnReadable(ready);
    });
  } catch (...) {
    // Releases the exclusive lock and the descriptor, so a later Open can succeed; the port stays
    // closed.
    ioctl(fd, TIOCNXCL);
    close(fd);
    s.fd = -1;
    throw;
  }
}

void SerialDevice::Close() {
  State& s = *state_;
  if (s.source != 0) s.core.loop.Remove(s.source);
  s.source = 0;
  // Disabled rather than removed, so a later Write on a reopened port reuses the same timer.
  if (s.drainTimer != 0) s.core.loop.SetTimerEnabled(s.drainTimer, false);
  if (s.fd >= 0) {
    ioctl(s.fd, TIOCNXCL);
    close(s.fd);
  }
  s.fd = -1;
}

bool SerialDevice::IsOpen() const {
  return state_->fd >= 0;
}

void SerialDevice::Apply(const SerialSettings& settings, const std::string& path) {
  // Runs only on an open port; with fd -1, tcgetattr fails and this throws std::system_error. The
  // stored settings change only after they are applied.
  ApplySettings(state_->fd, settings, path);
  state_->settings = settings;
}

void SerialDevice::SetRts(bool on) {
  if (state_->fd < 0) return;
  int bits = TIOCM_RTS;
  ioctl(state_->fd, on ? TIOCMBIS : TIOCMBIC, &bits);  // a pseudo-terminal has no RTS: fine
}

void SerialDevice::Write(std::string_view bytes) {
  // Can hold the loop's thread for up to the stall limit while the output queue is full;
  // afterwards it starts waiting for the queue to empty.
  WriteAll(state_->fd, bytes, "serial write");
  state_->CheckSent();
}

// A raw terminal with VMIN 0 reads 0 bytes, not EAGAIN, when nothing waits.
bool SerialDevice::Drain(std::string& input) {
  char buf[4096];
  for (;;) {
    // Keeps appending until read returns 0 (nothing waits) or EAGAIN, which both return true. Any
    // other error means the device is gone.
    ssize_t n = read(state_->fd, buf, sizeof buf);
    if (n > 0) {
      input.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

int SerialDevice::Waiting() const {
  int waiting = 0;
  // FIONREAD counts the bytes in the kernel's input queue; a failed call counts as 0.
  if (state_->fd >= 0 && ioctl(state_->fd, FIONREAD, &waiting) < 0) waiting = 0;
  return waiting;
}

}  // namespace detail
}  // namespace scalelink::platform
