// Pseudo-terminal pairs on Linux: the far end of a serial line for tests and simulated scales.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/event_loop.h"
#include "platform/posix/termios_speed.h"
#include "platform/serial_port.h"

namespace scalelink::platform {
namespace {

// Longest a write waits, in milliseconds, for room in the master; the wait starts again after
// every poll that finds room, so Write only fails when no byte can move for this long.
constexpr int kWriteStallLimitMs = 5000;

// Uses the generic category so the errno value compares equal to the matching std::errc.
std::system_error SystemError(int code, const std::string& what) {
  return std::system_error(code, std::generic_category(), what);
}

// Best effort: if the attributes cannot be read, the terminal keeps its settings and nothing is
// reported. Raw mode turns off echo, line editing and byte translation, so bytes pass through
// unchanged.
void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) < 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

// The loop callback holds only a weak pointer, so destroying the pair stops the watching.
struct PseudoTerminalPair::Impl : std::enable_shared_from_this<Impl> {
  EventLoop& loop = EventLoop::Current();
  int master = -1;
  int slave = -1;  // held open so the master never reads a hang-up
  std::string slavePath;
  EventLoop::SourceId source = 0;
  std::string received;
  std::function<void(std::string_view)> onData;

  ~Impl() {
    if (source != 0) loop.Remove(source);
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }

  // Takes a strong reference first, so a handler that destroys the pair cannot free Impl while
  // this call runs. It reads until read returns 0 or fails (EAGAIN, since the master is
  // non-blocking), then passes the whole batch on in one go.
  void OnReadable(unsigned ready) {
    auto keep = shared_from_this();
    std::string chunk;
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        chunk.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    // Nothing to read together with a hang-up or error means the line cannot recover, so it stops
    // watching instead of being woken again and again.
    if (chunk.empty()) {
      if (ready & (kHangup | kError)) {
        loop.Remove(source);
        source = 0;
      }
      return;
    }
    received += chunk;
    // Copies the handler first, so a handler that calls OnData to replace itself does not destroy
    // the function that is running.
    if (auto handler = onData) handler(chunk);
  }
};

PseudoTerminalPair::PseudoTerminalPair() : impl_(std::make_shared<Impl>()) {
  Impl& p = *impl_;
  // Non-blocking, so OnReadable's read loop ends at EAGAIN and Write can poll instead of stalling
  // the loop's thread.
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (p.master < 0) throw SystemError(errno, "posix_openpt");
  char name[128] = {};
  if (grantpt(p.master) < 0 || unlockpt(p.master) < 0 ||
      ptsname_r(p.master, name, sizeof name) != 0) {
    throw SystemError(errno, "pseudo-terminal setup");
  }
  p.slavePath = name;
  p.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (p.slave < 0) throw SystemError(errno, p.slavePath);
  MakeRaw(p.master);
  MakeRaw(p.slave);
  std::weak_ptr<Impl> weak = impl_;
  p.source = p.loop.AddFd(p.master, kReadable, [weak](unsigned ready) {
    if (auto self = weak.lock()) self->OnReadable(ready);
  });
}

PseudoTerminalPair::~PseudoTerminalPair() = default;

const std::string& PseudoTerminalPair::SlavePath() const {
  return impl_->slavePath;
}

// Reads the slave's output speed, so it shows what the port that opened the slave set; 0 when the
// attributes cannot be read or the code is not in the speed table.
int PseudoTerminalPair::LineBaud() const {
  termios t{};
  if (tcgetattr(impl_->slave, &t) < 0) return 0;
  return detail::BaudOf(cfgetospeed(&t));
}

void PseudoTerminalPair::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(impl_->master, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw SystemError(errno, "pseudo-terminal write");
    pollfd p{impl_->master, POLLOUT, 0};
    if (poll(&p, 1, kWriteStallLimitMs) == 0) {
      throw SystemError(ETIMEDOUT, "pseudo-terminal write");
    }
  }
}

void PseudoTerminalPair::OnData(std::function<void(std::string_view)> handler) {
  impl_->onData = std::move(handler);
}

// Returns everything collected and leaves the buffer empty, so each byte comes out of only one
// call.
std::string PseudoTerminalPair::TakeReceived() {
  return std::exchange(impl_->received, {});
}

std::size_t PseudoTerminalPair::ReceivedCount() const {
  return impl_->received.size();
}

}  // namespace scalelink::platform
