#include "hall/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace scalelink::hall {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A whole number, or 0 when the text is anything else.
std::int64_t Whole(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() && value > 0 ? value : 0;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  address_ = Env("NOTIFY_SOCKET");
  // A path, or "@name" in the abstract namespace; anything else is not ours to use.
  if (address_.empty() || address_.size() >= sizeof(sockaddr_un{}.sun_path)) return;
  if (address_[0] == '@') {
    address_[0] = '\0';
  } else if (address_[0] != '/') {
    return;
  }
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The watchdog is ours only when it names no other process.
  const std::int64_t pid = Whole(Env("WATCHDOG_PID"));
  if (pid == 0 || pid == getpid()) watchdogMs_ = Whole(Env("WATCHDOG_USEC")) / 2000;
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

bool ServiceNotifier::Send(const std::string& message) {
  if (fd_ < 0) return false;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, address_.data(), address_.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() +
                             (address_[0] == '\0' ? 0 : 1));  // a path counts its NUL
  return sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&to),
                length) == static_cast<ssize_t>(message.size());
}

bool ServiceNotifier::Ready(const std::string& status) {
  return Send(status.empty() ? "READY=1" : "READY=1\nSTATUS=" + status);
}

bool ServiceNotifier::Watchdog() {
  return Send("WATCHDOG=1");
}

bool ServiceNotifier::Stopping() {
  return Send("STOPPING=1");
}

bool ServiceNotifier::Status(const std::string& status) {
  return Send("STATUS=" + status);
}

}  // namespace scalelink::hall
