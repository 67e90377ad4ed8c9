#pragma once
// The serial port in two parts: the core every platform shares (the input buffer, the events and
// when they are raised) and the device each platform supplies (opening, line settings, moving
// characters, noticing arrivals and the end of sending). Not for use outside platform/.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/serial_port.h"

namespace scalelink::platform::detail {

// Whether the platform's serial line can run at this baud rate.
bool BaudSupported(int baud);

struct SerialCore;

// The platform's side of a port. It tells its core what happened through Notice() and Shut(),
// on the loop's thread and never from inside its own calls below.
class SerialDevice {
 public:
  explicit SerialDevice(SerialCore& core);
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  static std::string DefaultPath(int port);  // the device of port n without SCALELINK_COMn

  // Opens the device, one user at a time (std::system_error), and starts noticing arrivals.
  void Open(const std::string& path, const SerialSettings& settings);
  void Close();
  bool IsOpen() const;
  void Apply(const SerialSettings& settings, const std::string& path);  // std::system_error
  void SetRts(bool on);
  // Writes every byte (std::system_error); Notice(sent) follows once the output left the port.
  void Write(std::string_view bytes);
  // Moves what the system holds into input; false when the device is gone.
  bool Drain(std::string& input);
  int Waiting() const;  // characters the system holds, not drained yet

  struct State;  // the platform's own

 private:
  std::unique_ptr<State> state_;
};

struct SerialCore : std::enable_shared_from_this<SerialCore> {
  EventLoop& loop = EventLoop::Current();
  int port = 1;
  std::string settingsText = "9600,n,8,1";
  SerialSettings settings;
  std::string path;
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
  SerialDevice device{*this};

  // From the device: characters arrived (already in input) and/or the output left the port.
  // Raises the events now; `later` posts them for the next turn instead.
  void Notice(bool received, bool sent, bool later = false);
  // Closes the port (also when the device went away).
  void Shut();
  void Raise(SerialEvent kind);
  void Deliver();
  void PostDelivery();
};

}  // namespace scalelink::platform::detail
