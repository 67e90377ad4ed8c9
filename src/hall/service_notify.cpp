#include "hall/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace scalelink::hall {

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && *socket != '\0';
  // sd_watchdog_enabled answers > 0 only when the watchdog names this process (or no process).
  std::uint64_t usec = 0;
  if (enabled_ && sd_watchdog_enabled(0, &usec) > 0) {
    watchdogMs_ = static_cast<std::int64_t>(usec / 2000);
  }
}

bool ServiceNotifier::Send(const std::string& message) {
  // sd_notify answers > 0 once sent, 0 when there is no manager to tell, < 0 on a failure.
  return enabled_ && sd_notify(0, message.c_str()) > 0;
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
