#pragma once
// Telling the service manager how the service is doing, through libsystemd's sd_notify (the
// socket named by NOTIFY_SOCKET). READY=1 once the service serves,
// WATCHDOG=1 at half the watchdog period from the loop that does the work (so a stuck loop is
// noticed), STOPPING=1 when it stops. Without NOTIFY_SOCKET every call does nothing.
#include <cstdint>
#include <string>

namespace scalelink::hall {

class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from the environment.
  ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  bool Enabled() const { return enabled_; }
  // How often Watchdog() must be called: half the manager's period; 0 when it keeps none.
  std::int64_t WatchdogIntervalMs() const { return watchdogMs_; }

  // Each sends one message; false when it could not be sent (or notification is off).
  bool Ready(const std::string& status = "");
  bool Watchdog();
  bool Stopping();
  bool Status(const std::string& status);

 private:
  bool Send(const std::string& message);

  bool enabled_ = false;
  std::int64_t watchdogMs_ = 0;
};

}  // namespace scalelink::hall
