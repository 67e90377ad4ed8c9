// The LAN side: the listener, the registry of connected scales, and one request/answer exchange.
#include <system_error>

#include "control/scale_control.h"
#include "link/command_table.h"
#include "link/dispatch.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "link/receiver.h"
#include "platform/clock.h"
#include "platform/tcp_socket.h"
#include "values/scoped.h"

namespace scalelink {

namespace {
constexpr double kAnswerWaitMs = 4000;       // a connected scale gets this long to answer
constexpr double kNoConnectionWaitMs = 400;  // a socket that could not be reconnected
}  // namespace

void ZelvorScaleOCX3::WireSockets() {
  sockets_->OnConnectionRequest(
      [this](int /*index*/, platform::RequestId request) { OnConnectionRequest(request); });
  sockets_->OnDataArrival([this](int index, std::size_t /*bytes*/) { OnDataArrival(index); });
}

void ZelvorScaleOCX3::OpenConnection(std::int16_t NewPort) {
  auto& listener = (*sockets_)[0];
  listener.Close();
  listener.SetLocalPort(static_cast<std::uint16_t>(NewPort));
  listener.Listen();
}

void ZelvorScaleOCX3::CloseConnection() {
  (*sockets_)[0].Close();
}

std::uint16_t ZelvorScaleOCX3::ListeningPort() const {
  return (*sockets_)[0].LocalPort();
}

std::string ZelvorScaleOCX3::ReadIP(std::int16_t Index) const {
  if (Index < 0 || Index >= sockets_->Count()) {
    throw std::out_of_range("ReadIP: there is no socket " + std::to_string(Index));
  }
  return (*sockets_)[Index].RemoteHostIP();
}

bool ZelvorScaleOCX3::ScaleConnected(std::int16_t Index) const {
  return Index >= 1 && Index < sockets_->Count() &&
         (*sockets_)[Index].State() == platform::SocketState::Connected;
}

bool ZelvorScaleOCX3::ScaleActivated(std::int16_t Index) const {
  return Index >= 1 && Index <= maxScaleNo_ && link::Link().ScaleTable[Index].Activated;
}

std::int16_t ZelvorScaleOCX3::SocketIndexOfIP(std::string_view ip) const {
  const auto& table = link::Link().ScaleTable;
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

void ZelvorScaleOCX3::OnConnectionRequest(std::int64_t request) {
  try {
    auto& table = link::Link().ScaleTable;
    int index = 0;
    if (maxScaleNo_ < static_cast<int>(link::kMaxScales)) {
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
    table[index] = link::ScaleEntry{ip, false, true};
  } catch (const std::exception&) {
    // A failed accept leaves the registry as it was; the scale will connect again.
  }
}

void ZelvorScaleOCX3::OnDataArrival(int index) {
  try {
    auto& link = link::Link();
    auto& socket = (*sockets_)[index];
    const std::string ip = socket.RemoteHostIP();
    for (std::string& message : link::SplitArrival(link, ip, socket.GetData())) {
      link::StoreLanArrival(link, ip, std::move(message));
      switch (link::DispatchLanMessage(link, 1, *this)) {
        case link::LanMessage::Accepted:
          errNumber_ = ErrNone;
          break;
        case link::LanMessage::WrongLength:
          errNumber_ = ErrWrongLength;
          break;
        default:
          break;
      }
    }
  } catch (const std::exception&) {
    // Failures inside an event handler are swallowed: the scale's next message starts afresh.
  }
}

void ZelvorScaleOCX3::TransactLan(std::string_view IPStr, std::uint8_t row) {
  auto& link = link::Link();
  ScopedCount depth(link.ExchangeDepth);
  ++link.ExchangesStarted;
  try {
    const int index = SocketIndexOfIP(IPStr);
    link.InFlight.AnswerOk = false;
    errNumber_ = ErrNone;
    link::ResetReceiveState(link);
    ClearAnswers();
    link.InFlight.CurrentIP = std::string(IPStr);
    link::LoadRow(link, row);
    const std::string frame = link::AssembleRequest(link, row);
    link.InFlight.AnswerIndex = 0;

    if (index != 0) {
      auto& socket = (*sockets_)[index];
      if (socket.State() != platform::SocketState::Connected) socket.Connect();
      if (socket.State() == platform::SocketState::Connected) {
        socket.SendData(frame);
        link.InFlight.WaitLimit = kAnswerWaitMs;
      } else {
        link.InFlight.WaitLimit = kNoConnectionWaitMs;
      }
      platform::Stopwatch::Current().Restart();
      platform::WaitOnStopwatch([&link] { return link.InFlight.AnswerOk; },
                                [&link] { return static_cast<double>(link.InFlight.WaitLimit); });
      if (link.InFlight.AnswerOk) link::TakeLanAnswer(link, *this);
    }
  } catch (const std::exception&) {
    link.InFlight.AnswerOk = false;
  }
  if (!link.InFlight.AnswerOk) errNumber_ = ErrNoAnswer;
}

}  // namespace scalelink
