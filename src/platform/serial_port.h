#pragma once
// A serial port driven by the thread's event loop, and pseudo-terminal pairs to test it with.
//
// Port n (1 to 4) is the device named by the environment variable SCALELINK_COMn, else
// /dev/ttyS<n-1>. Received characters are moved by the platform into the port's input buffer
// before the receive event is raised; the event is raised again, one turn later, for as long as
// characters wait in that buffer, but never re-entrantly for the same characters. A port belongs
// to the thread that created it, whose loop raises its events.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace scalelink::platform {

enum class SerialEvent { None = 0, Send = 1, Receive = 2 };

// Parsed "baud,parity,data,stop" text, e.g. "9600,n,8,1".
struct SerialSettings {
  int baud = 9600;
  char parity = 'n';  // n, e, o
  int dataBits = 8;   // 5 to 8
  int stopBits = 1;   // 1 or 2
  // Throws std::invalid_argument for malformed text or values the line cannot take.
  static SerialSettings Parse(std::string_view text);
};

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // closes
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  static std::string DevicePath(int port);  // throws std::out_of_range outside 1..4

  void SetCommPort(int port);  // 1 to 4, std::out_of_range otherwise; takes effect at Open()
  int CommPort() const;
  // Checked at once (std::invalid_argument); applied at Open(), or at once when open.
  void SetSettings(std::string_view text);
  const std::string& Settings() const;

  void Open();  // throws std::system_error (device missing, busy, not a terminal)
  void Close();
  bool IsOpen() const;

  // Request-to-send line. A device without modem lines (a pseudo-terminal) ignores it.
  void SetRts(bool on);
  bool Rts() const;

  // Writes every byte (std::system_error on failure, std::logic_error when closed). A transmit
  // event follows once the output has left the port.
  void Write(std::string_view bytes);
  int InBufferCount() const;  // characters waiting
  // How many characters Read() delivers; 0 = all waiting.
  void SetInputLength(int count);
  std::string Read();

  SerialEvent LastEvent() const;  // the kind of the event being (or last) raised
  void OnComm(std::function<void()> handler);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Both ends of a pseudo-terminal in raw mode. The slave's path is what a SerialPort opens (point
// SCALELINK_COMn at it); the master is the far end of the line, watched by the creating thread's
// loop. The pair keeps the slave open itself, so the master never sees a hang-up.
class PseudoTerminalPair {
 public:
  PseudoTerminalPair();  // throws std::system_error
  ~PseudoTerminalPair();
  PseudoTerminalPair(const PseudoTerminalPair&) = delete;
  PseudoTerminalPair& operator=(const PseudoTerminalPair&) = delete;

  const std::string& SlavePath() const;
  int LineBaud() const;  // the speed the terminal is set to (by the port that opened it)
  void Write(std::string_view bytes);  // into the line, towards the slave
  // What the slave side wrote, as it arrives: passed to the handler (when set) and kept until
  // TakeReceived().
  void OnData(std::function<void(std::string_view)> handler);
  std::string TakeReceived();
  std::size_t ReceivedCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace scalelink::platform
