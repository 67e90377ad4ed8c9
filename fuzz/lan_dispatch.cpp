// The LAN receive path from the bytes of two connections on: each connection's stream, cut at
// points the input chooses and with pauses between the pieces, goes through its frame joiner,
// the messages are taken from the whole frames as the arrival handler takes them, then stored,
// dispatched and (when accepted) collected by the exchange, including the split of an
// activation answer into its acknowledgement and what came behind it. Sale packets go to an
// announcer that decodes them as the control does.
//
// Input: row (1 + byte % 50), flags (bit 0: an exchange waits), then arrivals, each a meta byte
// (bit 0: from another scale; bit 1: the exchange collects an accepted answer at once; bit 2: a new
// exchange of row 1 + next byte % 50 begins first; bit 3: another scale's message, the piece after
// this one, takes row 1 before the exchange collects; bit 4: the next byte times 8 ms pass before
// this arrival) and the piece of the connection's byte stream that arrives.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "input.h"
#include "link/command_table.h"
#include "link/dispatch.h"
#include "link/frame.h"
#include "link/frame_joiner.h"
#include "link/frame_layout.h"
#include "link/lan_transport.h"
#include "link/receiver.h"
#include "sales/sale_decoder.h"

namespace scalelink::fuzz {
namespace {

using namespace link;

constexpr const char* kAddressed = "127.0.0.2";
constexpr const char* kOther = "127.0.0.3";

// Decodes what it is handed, as the control's announcement does, and checks that it is a sale
// packet of the scale that sent the arrival.
class Announcer : public SaleAnnouncer {
 public:
  explicit Announcer(LinkState& s) : s_(s) {}
  void AnnounceSalePacket(std::size_t row) override {
    FUZZ_CHECK(s_.Log.Has(row));
    const PacketRecord record = s_.Log(row);
    FUZZ_CHECK(record.Code == kSalePacketCode);
    FUZZ_CHECK(record.IP == sender);  // a peer speaks only for itself
    sales::SaleSlots slots;
    std::uint8_t count = 0;
    if (sales::DecodeSalePacket(s_, record, slots, count)) FUZZ_CHECK(count <= sales::kMaxSales);
    s_.Log(row).Consumed = true;
    ++announced;
  }
  std::string sender;
  int announced = 0;

 private:
  LinkState& s_;
};

void Begin(LinkState& s, std::uint8_t row) {
  ResetReceiveState(s);
  ClearReceiveBuffer(s);
  s.InFlight.CurrentIP = kAddressed;
  LoadRow(s, row);
  s.InFlight.AnswerOk = false;
  s.InFlight.AnswerIndex = 0;
}

// A message is one whole frame whose every check byte verifies, or an acknowledgement with a
// report behind it.
bool WholeVerifiedFrames(std::string_view message) {
  std::size_t at = 0;
  int frames = 0;
  while (at < message.size()) {
    if (message.size() - at < static_cast<std::size_t>(FrameLength(0))) return false;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(message[at + i]); };
    const std::size_t length = static_cast<std::size_t>(FrameLength(byte(3)));
    if (message.size() - at < length) return false;
    for (std::size_t g = 0; g < length; g += 5) {
      if (FrameChecksum(byte(g), byte(g + 1), byte(g + 2), byte(g + 3)) != byte(g + 4)) {
        return false;
      }
    }
    at += length;
    ++frames;
  }
  return frames == 1 || (frames == 2 && static_cast<std::uint8_t>(message[2]) == kAcknowledgeCode);
}

bool ReceiveBufferStartsWith(const LinkState& s, std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kBufferSize);
  for (std::size_t i = 1; i <= n; ++i) {
    if (s.ReceiveBuffer(i) != static_cast<std::uint8_t>(bytes[i - 1])) return false;
  }
  return true;
}

// takeover: before the exchange collects an accepted answer, another scale's message reuses
// row 1 (as one that arrives inside the exchange's last wait does).
void Arrive(LinkState& s, Announcer& announcer, const std::string& ip, std::string data,
            bool collect, const std::optional<std::string>& takeover) {
  StoreLanArrival(s, ip, std::move(data));
  FUZZ_CHECK(s.PacketCount == 1);
  const PacketRecord stored = s.Log(1);
  FUZZ_CHECK(stored.Data.size() <= kMaxLanMessage);
  const std::uint8_t expectedCode = s.InFlight.ExpectedAnswerCode;
  const int expectedLength = s.InFlight.ExpectedAnswerLength;

  announcer.sender = ip;
  announcer.announced = 0;
  const LanMessage outcome = DispatchLanMessage(s, 1, announcer);

  const bool isSale = stored.Data.size() >= 3 && stored.Data[2] == kSalePacketCode;
  const bool awaited = ip == s.InFlight.CurrentIP && stored.Data.size() >= 3 &&
                       static_cast<std::uint8_t>(stored.Data[2]) == expectedCode;
  const bool rightLength = static_cast<int>(stored.Data.size()) == expectedLength;
  switch (outcome) {
    case LanMessage::Short:
      FUZZ_CHECK(stored.Data.size() < 3);
      break;
    case LanMessage::SalePacket:
      FUZZ_CHECK(isSale && announcer.announced == 1);
      break;
    case LanMessage::Accepted:
      FUZZ_CHECK(!isSale && awaited && (rightLength || s.InFlight.CurrentCommand == ActivateScale));
      FUZZ_CHECK(s.InFlight.AnswerOk && s.InFlight.AnswerIndex == 1);
      break;
    case LanMessage::WrongLength:
      FUZZ_CHECK(!isSale && awaited && !rightLength && s.InFlight.CurrentCommand != ActivateScale);
      FUZZ_CHECK(!s.InFlight.AnswerOk);
      break;
    case LanMessage::LoggedOnly:
      FUZZ_CHECK(!isSale && !awaited);
      break;
    case LanMessage::Refused:
      FUZZ_CHECK(ip == s.InFlight.CurrentIP && s.ExchangeDepth > 0);
      FUZZ_CHECK(static_cast<std::uint8_t>(stored.Data[2]) == kRefusalCode);
      FUZZ_CHECK(!s.InFlight.AnswerOk && s.InFlight.ScaleRefused);
      break;
  }
  if (outcome != LanMessage::SalePacket) FUZZ_CHECK(announcer.announced == 0);

  if (outcome == LanMessage::Accepted && collect) {
    constexpr std::size_t kAck = FrameLength(0);
    const bool split =
        s.InFlight.CurrentCommand == ActivateScale && !rightLength && stored.Data.size() > kAck;
    if (takeover) StoreLanArrival(s, kOther, *takeover);
    const PacketRecord other = s.Log(1);
    TakeLanAnswer(s, announcer);
    // The answer's own row is marked; a row another message took over is left as it is.
    FUZZ_CHECK(takeover ? s.Log(1).Data == other.Data && s.Log(1).Consumed == other.Consumed
                        : s.Log(1).Consumed);
    if (split) {
      const std::string rest = stored.Data.substr(kAck);
      FUZZ_CHECK(s.PacketCount == 2);
      if (!takeover) FUZZ_CHECK(s.Log(1).Data == stored.Data.substr(0, kAck));
      FUZZ_CHECK(s.Log(2).IP == ip && s.Log(2).Data == rest);
      FUZZ_CHECK(announcer.announced == (rest.size() >= 3 && rest[2] == kSalePacketCode ? 1 : 0));
      FUZZ_CHECK(ReceiveBufferStartsWith(s, stored.Data.substr(0, kAck)));
    } else {
      FUZZ_CHECK(s.PacketCount == 1);
      FUZZ_CHECK(announcer.announced == 0);
      FUZZ_CHECK(ReceiveBufferStartsWith(s, stored.Data));
    }
  }
  // The LAN reuses row 1 (and row 2 for an activation's remainder): the log never grows.
  FUZZ_CHECK(s.Log.Rows() == PacketLog::kInitialRows);
  FUZZ_CHECK(s.PacketCount >= 1 && s.PacketCount <= 2);
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scalelink::link;
  using namespace scalelink::fuzz;
  Input in(data, size);
  static FreshLinkState fresh;
  LinkState& s = fresh.Next();
  Begin(s, static_cast<std::uint8_t>(1 + in.Byte() % 50));
  s.ExchangeDepth = in.Byte() & 1;
  Announcer announcer(s);
  // The two connections, as the transport keeps them.
  struct Connection {
    FrameJoiner Joiner;
    std::deque<LanFrame> Ready;
    std::uint64_t Arrivals = 0;
  };
  Connection connections[2];
  std::int64_t nowMs = 0;
  while (!in.Empty()) {
    const std::uint8_t meta = in.Byte();
    if (meta & 4) Begin(s, static_cast<std::uint8_t>(1 + in.Byte() % 50));
    if (meta & 16) nowMs += 8 * in.Byte();
    const std::string piece = in.Piece();
    std::optional<std::string> takeover;
    if (meta & 8) takeover = in.Piece();
    const std::string ip = (meta & 1) ? kOther : kAddressed;
    Connection& c = connections[meta & 1];
    JoinResult joined = c.Joiner.Arrive(piece, nowMs);
    const std::uint64_t arrival = ++c.Arrivals;
    for (std::string& frame : joined.Frames) {
      FUZZ_CHECK(frame.size() <= kBufferSize);
      if (c.Ready.size() < LanTransport::kMaxReadyFrames) {
        c.Ready.push_back(LanFrame{std::move(frame), arrival});
      }
    }
    while (std::optional<std::string> message = NextLanMessage(s, ip, c.Ready)) {
      FUZZ_CHECK(WholeVerifiedFrames(*message));
      Arrive(s, announcer, ip, std::move(*message), (meta & 2) != 0, takeover);
      takeover.reset();  // it takes the row of the first message only
    }
    if (c.Joiner.ShouldClose()) {
      c.Joiner.Reset();
      c.Ready.clear();
    }
  }
  return 0;
}
