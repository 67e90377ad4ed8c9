#include "link/lan_transport.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "link/dispatch.h"
#include "link/frame.h"
#include "link/receiver.h"
#include "platform/clock.h"
#include "platform/tcp_socket.h"
#include "values/scoped.h"

namespace scalelink::link {

namespace {
constexpr double kAnswerWaitMs = 4000;       // a connected scale gets this long to answer
constexpr double kNoConnectionWaitMs = 400;  // a socket that could not be reconnected
}  // namespace

LanTransport::LanTransport(LinkState& link, TransportClient& client)
    : link_(link), client_(client), sockets_(std::make_unique<platform::TcpSocketArray>()) {
  sockets_->OnConnectionRequest(
      [this](int /*index*/, platform::RequestId request) { OnConnectionRequest(request); });
  sockets_->OnDataArrival([this](int index, std::size_t /*bytes*/) { OnDataArrival(index); });
}

LanTransport::~LanTransport() = default;

void LanTransport::Listen(std::uint16_t port) {
  auto& listener = (*sockets_)[0];
  listener.Close();
  listener.SetLocalPort(port);
  listener.Listen();
}

void LanTransport::StopListening() {
  (*sockets_)[0].Close();
}

std::uint16_t LanTransport::ListeningPort() const {
  return (*sockets_)[0].LocalPort();
}

std::string LanTransport::ReadIP(std::int16_t Index) const {
  if (Index < 0 || Index >= sockets_->Count()) {
    throw std::out_of_range("ReadIP: there is no socket " + std::to_string(Index));
  }
  return (*sockets_)[Index].RemoteHostIP();
}

bool LanTransport::ScaleConnected(std::int16_t Index) const {
  return Index >= 1 && Index < sockets_->Count() &&
         (*sockets_)[Index].State() == platform::SocketState::Connected;
}

bool LanTransport::ScaleActivated(std::int16_t Index) const {
  return Index >= 1 && Index <= maxScaleNo_ && link_.ScaleTable[Index].Activated;
}

std::int16_t LanTransport::SocketIndexOfIP(std::string_view ip) const {
  const auto& table = link_.ScaleTable;
  for (int i = maxScaleNo_; i >= 1; --i) {
    // The row's IP text is the socket's, written when it was accepted: comparing it first spares
    // a copy of the socket's text for every row passed over (a pass over 1000 scales passes
    // half a million).
    if (i < sockets_->Count() && table[i].Active && table[i].IP == ip &&
        (*sockets_)[i].RemoteHostIP() == ip) {
      return static_cast<std::int16_t>(i);
    }
  }
  return 0;
}

void LanTransport::OnConnectionRequest(std::int64_t request) {
  try {
    auto& table = link_.ScaleTable;
    int index = 0;
    if (maxScaleNo_ < static_cast<int>(kMaxScales)) {
      index = sockets_->Add();
      maxScaleNo_ = static_cast<std::int16_t>(index);
    } else {
      // The table is full: take the first row whose connection has ended. With none, the
      // request is refused (the platform closes it) rather than written past the table.
      for (int i = 1; i <= maxScaleNo_ && index == 0; ++i) {
        if ((*sockets_)[i].State() != platform::SocketState::Connected) index = i;
      }
      if (index == 0) return;
    }
    auto& socket = (*sockets_)[index];
    socket.Accept(request);
    const std::string ip = socket.RemoteHostIP();
    for (int i = 1; i <= maxScaleNo_; ++i) {
      if (table[i].IP == ip) table[i].Active = false;
    }
    table[index] = ScaleEntry{ip, false, true};
  } catch (const std::exception&) {
    // A failed accept leaves the registry as it was; the scale will connect again.
  }
}

void LanTransport::OnDataArrival(int index) {
  try {
    auto& socket = (*sockets_)[index];
    const std::string ip = socket.RemoteHostIP();
    for (std::string& message : SplitArrival(link_, ip, socket.GetData())) {
      StoreLanArrival(link_, ip, std::move(message));
      switch (DispatchLanMessage(link_, 1, client_)) {
        case LanMessage::Accepted:
          client_.AnswerArrived(Outcome::Answered);
          break;
        case LanMessage::WrongLength:
          client_.AnswerArrived(Outcome::WrongLength);
          break;
        default:
          break;
      }
    }
  } catch (const std::exception&) {
    // Failures inside an event handler are swallowed: the scale's next message starts afresh.
  }
}

Outcome LanTransport::Transact(std::string_view ip, std::uint8_t row) {
  link::Exchange& now = link_.InFlight;
  ScopedCount depth(link_.ExchangeDepth);
  ++link_.ExchangesStarted;
  try {
    const int index = SocketIndexOfIP(ip);
    now.AnswerOk = false;
    ResetReceiveState(link_);
    client_.ClearAnswers();
    now.CurrentIP = std::string(ip);
    LoadRow(link_, row);
    const std::string frame = AssembleRequest(link_, row);
    now.AnswerIndex = 0;

    if (index != 0) {
      auto& socket = (*sockets_)[index];
      if (socket.State() != platform::SocketState::Connected) socket.Connect();
      if (socket.State() == platform::SocketState::Connected) {
        socket.SendData(frame);
        now.WaitLimit = kAnswerWaitMs;
      } else {
        now.WaitLimit = kNoConnectionWaitMs;
      }
      platform::Stopwatch::Current().Restart();
      // Read through link_ on every turn: a command inside the wait replaces InFlight and puts
      // it back, and a re-activation inside it changes what the wait waits for.
      platform::WaitOnStopwatch([this] { return link_.InFlight.AnswerOk; },
                                [this] { return static_cast<double>(link_.InFlight.WaitLimit); });
      if (now.AnswerOk) TakeLanAnswer(link_, client_);
    }
  } catch (const std::exception&) {
    now.AnswerOk = false;
  }
  return now.AnswerOk ? Outcome::Answered : Outcome::NoAnswer;
}

}  // namespace scalelink::link
