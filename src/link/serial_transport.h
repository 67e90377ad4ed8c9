#pragma once
// The RS-232 side: one half-duplex port, frames written a character at a time with RTS dropped,
// and answers collected until the line falls quiet.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "link/transport.h"

namespace scalelink::platform {
class SerialPort;
}

namespace scalelink::link {

class SerialTransport : public Transport {
 public:
  SerialTransport(LinkState& link, TransportClient& client);
  ~SerialTransport() override;
  SerialTransport(const SerialTransport&) = delete;
  SerialTransport& operator=(const SerialTransport&) = delete;

  bool Open();   // false when the port cannot be opened
  void Close();  // closes an open port and drops RTS

  Outcome Transact(std::string_view ip, std::uint8_t row) override;
  // Lets events run until the line has been quiet long enough, then hands the collected text on.
  void ManageEVRecieve();

  platform::SerialPort& Port() { return *port_; }

 private:
  void OnSerialEvent();
  // Drops what the line brought that is not read yet, the port's buffer and SerialRxText, and
  // returns it.
  std::string DropHeard();

  LinkState& link_;
  TransportClient& client_;
  std::unique_ptr<platform::SerialPort> port_;
  // A line that echoed the request as it was written echoes its last character too, once the PC
  // listens. The first character heard then, when it is that one, is held aside: it is the echo
  // when what follows is whole frames, else the answer's first character.
  std::optional<char> owedEcho_;
  std::optional<char> heldEcho_;
};

}  // namespace scalelink::link
