#pragma once
// The LAN side: the listener, the registry of connected scales (one socket and one ScaleTable row
// per accepted connection), the arrival handler, and one request/answer exchange.
//
// TCP keeps no message boundaries, so each connection's bytes go through a FrameJoiner: only
// whole frames whose every check byte verifies are handled, each as one message. A piece that
// does not become whole within kPieceWaitMs, or fails a check byte, is dropped unread (the host
// hears of it through TransportClient::Notice); a connection that keeps sending what is no frame
// is closed.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame_joiner.h"
#include "link/link_state.h"
#include "link/transport.h"

namespace scalelink::platform {
class PeriodicTimer;
class TcpSocketArray;
}  // namespace scalelink::platform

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

  // Activations to many scales (the polling pass, the re-activations after sales): the
  // activation request in SendBuffer goes to the scales of the given registry rows all at once,
  // each on its own connection, and their acknowledgements are collected until every scale has
  // answered or the answer wait has passed; so it lasts one answer wait, however many scales stay
  // silent. The answers are taken in the order of the rows, each once every row before it is
  // decided (a sale report behind one is split off and announced then), as asking one scale after
  // the other would take them; answered(row) runs for each row as its acknowledgement is taken.
  // Returns the outcome of the last row, which one-at-a-time exchanges would have left behind.
  using PassAnswered = std::function<void(std::int16_t row, const std::string& ip)>;
  Outcome ActivateAll(const std::vector<std::int16_t>& rows, const PassAnswered& answered);

  // Handles now what the scale of this IP sent that has reached this side and waits to be read,
  // as its arrival event would at the loop's next turn (a report among it is announced).
  void HandleWaiting(std::string_view ip);

  // Ends the waits of this transport's exchanges and pass now: whatever has not answered by then
  // counts as not answered. For a host that is stopping and must not wait for silent scales.
  void EndWaits() { ++waitsEnded_; }

  platform::TcpSocketArray& Sockets() { return *sockets_; }

  // Whole frames of one connection waiting to be handled are kept up to this many; more at once
  // is no scale's doing (one answer, or an acknowledgement and a report), and is dropped.
  static constexpr std::size_t kMaxReadyFrames = 32;

 private:
  // What one connection sent that is not handled yet. Lives as long as its socket; a new
  // connection on the socket starts it afresh.
  struct Connection {
    FrameJoiner Joiner;
    std::deque<LanFrame> Ready;  // whole frames, oldest first
    std::uint64_t Arrivals = 0;  // counts what the joiner handed out, to tag the frames with
  };

  void OnConnectionRequest(std::int64_t request);
  void OnDataArrival(int index);
  Connection& ConnectionAt(int index);
  // Takes what the joiner made of an arrival or of the time passing: reports the drops, queues
  // the frames, closes a connection that earned it. Lets no events run.
  void Take(int index, const std::string& ip, JoinResult result);
  void Dropped(const std::string& ip, const DroppedPiece& piece);
  void OnPieceTimer();
  void SchedulePieceTimer();
  // Takes the message from ip as an answer to the running pass; false when it is not one (it is
  // then stored and dispatched as any other message).
  bool TakePassAnswer(const std::string& ip, const std::string& message);
  // Takes the pass's answers that are next in the order of its rows, as far as they are decided;
  // each is stored in PacketLog row 1 as it arrived, then taken as its exchange's answer.
  void TakeInOrder(PassExchanges& pass);
  // Lays the request in SendBuffer out as the activation, and sends it on the connection of each
  // row (one record per scale); no events run.
  void SendAll(PassExchanges& pass, const std::vector<std::int16_t>& rows);

  LinkState& link_;
  TransportClient& client_;
  std::unique_ptr<platform::TcpSocketArray> sockets_;
  std::int16_t maxScaleNo_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;  // by socket index
  std::set<int> holdingPiece_;  // connections whose joiner waits for the rest of a frame
  std::optional<std::int64_t> pieceTimerAt_;  // the deadline the piece timer is set for
  std::unique_ptr<platform::PeriodicTimer> pieceTimer_;
  std::uint64_t waitsEnded_ = 0;  // counts EndWaits calls; a wait ends when it changes
  const PassAnswered* passAnswered_ = nullptr;
};

}  // namespace scalelink::link
