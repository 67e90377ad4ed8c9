#pragma once
// The LAN side: the listener, the registry of connected scales (one socket and one ScaleTable row
// per accepted connection), the arrival handler, and one request/answer exchange.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "link/transport.h"

namespace scalelink::platform {
class TcpSocketArray;
}

namespace scalelink::link {

class LanTransport : public Transport {
 public:
  LanTransport(LinkState& link, TransportClient& client);
  ~LanTransport() override;
  LanTransport(const LanTransport&) = delete;
  LanTransport& operator=(const LanTransport&) = delete;

  void Listen(std::uint16_t port);  // throws std::system_error (port in use)
  void StopListening();             // accepted connections stay open
  std::uint16_t ListeningPort() const;

  // Connections accepted so far (the highest registry row); only grows.
  std::int16_t MaxScaleNO() const { return maxScaleNo_; }
  std::string ReadIP(std::int16_t Index) const;  // throws std::out_of_range for no such socket
  bool ScaleConnected(std::int16_t Index) const;
  bool ScaleActivated(std::int16_t Index) const;
  // The newest active row whose connection has this IP text; 0 when there is none.
  std::int16_t SocketIndexOfIP(std::string_view ip) const;

  Outcome Transact(std::string_view ip, std::uint8_t row) override;

  platform::TcpSocketArray& Sockets() { return *sockets_; }

 private:
  void OnConnectionRequest(std::int64_t request);
  void OnDataArrival(int index);

  LinkState& link_;
  TransportClient& client_;
  std::unique_ptr<platform::TcpSocketArray> sockets_;
  std::int16_t maxScaleNo_ = 0;
};

}  // namespace scalelink::link
