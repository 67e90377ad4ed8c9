#include "link/lan_transport.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "link/command_table.h"
#include "link/dispatch.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "link/receiver.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/tcp_socket.h"
#include "platform/timer.h"
#include "values/scoped.h"

namespace scalelink::link {

namespace {
constexpr double kAnswerWaitMs = 4000;       // a connected scale gets this long to answer
constexpr double kNoConnectionWaitMs = 400;  // a socket that could not be reconnected
// A command waiting for a record of the background pass: its timer closes the record at the
// deadline, the wait itself gives up this much later.
constexpr std::int64_t kRecordSlackMs = 100;

// Dropped pieces told to the host one by one per arrival; the rest of a flood as one count.
constexpr std::size_t kNoticesPerArrival = kHostileDropsInARow;

}  // namespace

LanTransport::LanTransport(LinkState& link, TransportClient& client)
    : link_(link),
      client_(client),
      sockets_(std::make_unique<platform::TcpSocketArray>()),
      pieceTimer_(
          std::make_unique<platform::PeriodicTimer>([this] { OnPieceTimer(); }, kPieceWaitMs)),
      passTimer_(std::make_unique<platform::PeriodicTimer>([this] { ClosePass(); })) {
  sockets_->OnConnectionRequest(
      [this](int /*index*/, platform::RequestId request) { OnConnectionRequest(request); });
  sockets_->OnDataArrival([this](int index, std::size_t /*bytes*/) { OnDataArrival(index); });
}

LanTransport::~LanTransport() {
  // The records die with the transport; nothing is told of them.
  if (background_ && link_.Background == &background_->Records) link_.Background = nullptr;
}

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
      // The table is full. A scale coming back while its earlier connection still looks open
      // (it lost power and the connection is half-open, not yet noticed) takes over its own row,
      // closing the dead connection; otherwise the first row whose connection has ended. With
      // neither, the request is refused (the platform closes it) rather than written past the
      // table.
      index = SocketIndexOfIP(platform::RequestRemoteIP(request));
      for (int i = 1; i <= maxScaleNo_ && index == 0; ++i) {
        if ((*sockets_)[i].State() != platform::SocketState::Connected) index = i;
      }
      if (index == 0) return;
    }
    auto& socket = (*sockets_)[index];
    socket.Accept(request);
    Connection& connection = ConnectionAt(index);
    connection.Joiner.Reset();
    connection.Ready.clear();
    holdingPiece_.erase(index);
    const std::string ip = socket.RemoteHostIP();
    for (int i = 1; i <= maxScaleNo_; ++i) {
      if (table[i].IP == ip) table[i].Active = false;
    }
    table[index] = ScaleEntry{ip, false, true};
  } catch (const std::exception&) {
    // A failed accept leaves the registry as it was; the scale will connect again.
  }
}

void LanTransport::HandleWaiting(std::string_view ip) {
  const int index = SocketIndexOfIP(ip);
  if (index != 0) (*sockets_)[index].ReadWaiting();
}

void LanTransport::OnDataArrival(int index) {
  try {
    auto& socket = (*sockets_)[index];
    const std::string ip = socket.RemoteHostIP();
    Connection& connection = ConnectionAt(index);
    Take(index, ip, connection.Joiner.Arrive(socket.GetData(), platform::NowMs()));
    // A handler below may pump, and a nested arrival on this connection queues its frames behind
    // these and handles them all: the messages keep the order they came in.
    while (std::optional<std::string> message = NextLanMessage(link_, ip, connection.Ready)) {
      StoreLanArrival(link_, ip, std::move(*message));
      if (TakePassAnswer(ip)) continue;
      switch (DispatchLanMessage(link_, 1, client_)) {
        case LanMessage::Accepted:
          client_.AnswerArrived(Outcome::Answered);
          break;
        case LanMessage::WrongLength:
          client_.AnswerArrived(Outcome::WrongLength);
          break;
        case LanMessage::Refused:
          client_.AnswerArrived(Outcome::Refused);
          break;
        default:
          break;
      }
    }
  } catch (const std::exception&) {
    // Failures inside an event handler are swallowed: the scale's next message starts afresh.
  }
}

LanTransport::Connection& LanTransport::ConnectionAt(int index) {
  if (index < 0 || index >= sockets_->Count()) {
    throw std::out_of_range("no socket " + std::to_string(index));
  }
  if (connections_.size() <= static_cast<std::size_t>(index)) connections_.resize(index + 1);
  auto& connection = connections_[index];
  if (!connection) connection = std::make_unique<Connection>();
  return *connection;
}

void LanTransport::Take(int index, const std::string& ip, JoinResult result) {
  for (std::size_t i = 0; i < result.Dropped.size() && i < kNoticesPerArrival; ++i) {
    Dropped(ip, result.Dropped[i]);
  }
  if (result.Dropped.size() > kNoticesPerArrival) {
    client_.Notice({ConnectionNotice::Kind::PieceDropped, ip,
                    std::to_string(result.Dropped.size() - kNoticesPerArrival) +
                        " more pieces that were no frame"});
  }
  Connection& connection = ConnectionAt(index);
  std::size_t excess = 0;
  for (std::string& frame : result.Frames) {
    if (connection.Ready.size() < kMaxReadyFrames) {
      connection.Ready.push_back(std::move(frame));
    } else {
      ++excess;
    }
  }
  if (excess > 0) {
    client_.Notice({ConnectionNotice::Kind::PieceDropped, ip,
                    std::to_string(excess) + " frames more than a scale sends at once"});
  }
  if (connection.Joiner.ShouldClose()) {
    const std::string why = Describe(connection.Joiner.GetVerdict());
    auto& socket = (*sockets_)[index];
    const bool open = socket.State() == platform::SocketState::Connected;
    socket.Close();
    connection.Joiner.Reset();
    connection.Ready.clear();
    if (open) client_.Notice({ConnectionNotice::Kind::Closed, ip, why});
  }
  if (connection.Joiner.Deadline()) {
    holdingPiece_.insert(index);
  } else {
    holdingPiece_.erase(index);
  }
  SchedulePieceTimer();
}

void LanTransport::Dropped(const std::string& ip, const DroppedPiece& piece) {
  client_.Notice({ConnectionNotice::Kind::PieceDropped, ip, Describe(piece)});
  // It may have been a report: the scale keeps a report it was not told to move past, and the
  // activation timer's next pass asks for it again, as after a report that was rejected.
  auto& table = link_.ScaleTable;
  for (int i = 1; i <= maxScaleNo_; ++i) {
    if (table[i].Active && table[i].IP == ip) table[i].Activated = false;
  }
  // A verified header with the awaited code whose frame never became whole is the awaited answer
  // arriving incomplete: ErrNumber 4 while the exchange goes on waiting, as for a whole frame of
  // the wrong length. It is no answer: the exchange still ends with 3 unless a right one comes.
  const Exchange& now = link_.InFlight;
  if (piece.Reason == DropReason::Incomplete &&
      piece.Bytes >= static_cast<std::size_t>(FrameLength(0)) && link_.ExchangeDepth > 0 &&
      ip == now.CurrentIP && piece.Code == now.ExpectedAnswerCode &&
      piece.Code != kSalePacketCode && now.CurrentCommand != ActivateScale && !now.AnswerOk) {
    client_.AnswerArrived(Outcome::WrongLength);
  }
}

void LanTransport::OnPieceTimer() {
  const std::int64_t now = platform::NowMs();
  // A copy: Take changes the set.
  const std::vector<int> holding(holdingPiece_.begin(), holdingPiece_.end());
  pieceTimerAt_.reset();
  for (const int index : holding) {
    try {
      const std::string ip = (*sockets_)[index].RemoteHostIP();
      Take(index, ip, ConnectionAt(index).Joiner.Expire(now));
    } catch (const std::exception&) {
      holdingPiece_.erase(index);
    }
  }
  SchedulePieceTimer();
}

void LanTransport::SchedulePieceTimer() {
  std::optional<std::int64_t> earliest;
  for (const int index : holdingPiece_) {
    const std::optional<std::int64_t> deadline = connections_[index]->Joiner.Deadline();
    if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
  }
  if (earliest == pieceTimerAt_) return;
  pieceTimerAt_ = earliest;
  if (!earliest) {
    pieceTimer_->SetEnabled(false);
    return;
  }
  // Setting the interval restarts the countdown: the tick comes at the earliest deadline.
  pieceTimer_->SetInterval(std::max<std::int64_t>(1, *earliest - platform::NowMs()));
  pieceTimer_->SetEnabled(true);
}

Outcome LanTransport::Transact(std::string_view ip, std::uint8_t row) {
  link::Exchange& now = link_.InFlight;
  ScopedCount depth(link_.ExchangeDepth);
  ++link_.ExchangesStarted;
  const std::uint64_t ended = waitsEnded_;
  try {
    // The scale still owes the pass its acknowledgement: a request now would have that taken
    // for its answer, or its answer for the acknowledgement. Commands run meanwhile (from a
    // host's event) lay requests of their own.
    if (const std::string scale(ip); OwesPassAnswer(scale)) {
      const auto request = link_.SendBuffer;
      AwaitPassRecord(scale);
      link_.SendBuffer = request;
    }
    // A stopping host ended the waits meanwhile: nothing more is sent.
    const int index = waitsEnded_ == ended ? SocketIndexOfIP(ip) : 0;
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
      platform::WaitOnStopwatch(
          [this, ended] {
            return link_.InFlight.AnswerOk || link_.InFlight.ScaleRefused || waitsEnded_ != ended;
          },
          [this] { return static_cast<double>(link_.InFlight.WaitLimit); });
      if (now.AnswerOk) TakeLanAnswer(link_, client_);
    }
  } catch (const std::exception&) {
    now.AnswerOk = false;
    now.ScaleRefused = false;
  }
  if (now.AnswerOk) return Outcome::Answered;
  return now.ScaleRefused ? Outcome::Refused : Outcome::NoAnswer;
}

bool LanTransport::TakePassAnswer(const std::string& ip) {
  PassExchanges* pass = link_.Pass;
  Exchange* waiting = nullptr;
  // A command run inside the batch's wait (from a host's event) that waits for this very scale
  // takes its answer: that command is what the scale answers now.
  if (pass != nullptr && !(link_.ExchangeDepth > pass->Depth && link_.InFlight.CurrentIP == ip)) {
    waiting = pass->Awaiting(ip);
  }
  // A command to a scale with a record open in the background pass waits for it to close before
  // it sends: what the scale sends meanwhile is the pass's.
  const bool background = waiting == nullptr && link_.Background != nullptr;
  if (background) {
    pass = link_.Background;
    waiting = pass->Awaiting(ip);
  }
  if (waiting == nullptr) return false;
  PacketRecord& record = link_.Log(1);
  ReadPacketCodes(record);
  if (record.Data.size() < 3 || record.Code != waiting->ExpectedAnswerCode) return false;
  waiting->AnswerOk = true;
  waiting->AnswerIndex = 1;
  waiting->AcceptedAnswer = record;
  --pass->Waiting;
  // Copies: the announcement of a report behind the acknowledgement runs the host's handlers,
  // and what they run may reach this pass's records, or end the pass.
  const Exchange taken = *waiting;
  const std::int16_t row = pass->Registry[pass->ByIP.at(ip)];
  if (background) {
    const Background* collecting = background_.get();
    const PassAnswered answered = background_->Answered;
    TakeLanAnswer(link_, taken, client_);
    if (answered) answered(row, ip);
    if (background_.get() == collecting && background_->Records.Waiting == 0) ClosePass();
    return true;
  }
  const PassAnswered* answered = passAnswered_;
  TakeLanAnswer(link_, taken, client_);
  if (answered != nullptr && *answered) (*answered)(row, ip);
  return true;
}

void LanTransport::SendAll(PassExchanges& pass, const std::vector<std::int16_t>& rows) {
  link::Exchange& now = link_.InFlight;
  link_.ExchangesStarted += rows.size();
  now.AnswerOk = false;
  ResetReceiveState(link_);
  client_.ClearAnswers();
  LoadRow(link_, ActivateScale);
  const std::string frame = AssembleRequest(link_, ActivateScale);
  now.AnswerIndex = 0;
  now.WaitLimit = kAnswerWaitMs;
  // No scale of the pass is the exchange in flight: their answers are taken by the pass.
  now.CurrentIP.clear();

  pass.Rows.reserve(rows.size());
  for (const std::int16_t row : rows) {
    if (row < 1 || row >= sockets_->Count()) continue;
    Exchange exchange = now;
    exchange.CurrentIP = link_.ScaleTable[row].IP;
    if (!pass.ByIP.emplace(exchange.CurrentIP, pass.Rows.size()).second) continue;
    pass.Rows.push_back(std::move(exchange));
    pass.Registry.push_back(row);
    pass.Sent.push_back(false);
  }
  // Sending delivers no events, so no answer can come before every request is out.
  for (std::size_t k = 0; k < pass.Rows.size(); ++k) {
    try {
      auto& socket = (*sockets_)[pass.Registry[k]];
      if (socket.State() != platform::SocketState::Connected) continue;
      socket.SendData(frame);
      pass.Sent[k] = true;
      ++pass.Waiting;
    } catch (const std::exception&) {
      // This scale's connection failed: it alone counts as not answering.
    }
  }
}

Outcome LanTransport::ActivateAll(const std::vector<std::int16_t>& rows,
                                  const PassAnswered& answered) {
  link::Exchange& now = link_.InFlight;
  ScopedCount depth(link_.ExchangeDepth);
  PassExchanges pass;
  pass.Depth = link_.ExchangeDepth;
  ScopedValue<PassExchanges*> collecting(link_.Pass, &pass);
  ScopedValue<const PassAnswered*> onAnswer(passAnswered_, &answered);
  try {
    SendAll(pass, rows);
    if (pass.Waiting > 0) {
      platform::Stopwatch::Current().Restart();
      const std::uint64_t ended = waitsEnded_;
      platform::WaitOnStopwatch(
          [this, &pass, ended] { return pass.Waiting == 0 || waitsEnded_ != ended; },
          [this] { return static_cast<double>(link_.InFlight.WaitLimit); });
    }
  } catch (const std::exception&) {
    // The rows not answered by now count as not answered.
  }
  if (pass.Rows.empty()) return Outcome::NoAnswer;
  // What the last exchange of a one-at-a-time pass would have left in flight.
  now.CurrentIP = pass.Rows.back().CurrentIP;
  now.AnswerOk = pass.Rows.back().AnswerOk;
  return now.AnswerOk ? Outcome::Answered : Outcome::NoAnswer;
}

bool LanTransport::StartPass(const std::vector<std::int16_t>& rows, PassAnswered answered,
                             PassEnded ended) {
  if (background_ || link_.Background != nullptr) return false;  // one pass at a time
  auto pass = std::make_unique<Background>();
  try {
    SendAll(pass->Records, rows);
  } catch (const std::exception&) {
    // The rows sent to are collected; the others count as not answered.
  }
  if (pass->Records.Waiting == 0) {
    if (!pass->Records.Rows.empty()) link_.InFlight.CurrentIP = pass->Records.Rows.back().CurrentIP;
    return false;
  }
  pass->Answered = std::move(answered);
  pass->Ended = std::move(ended);
  pass->Deadline = platform::NowMs() + static_cast<std::int64_t>(kAnswerWaitMs);
  pass->ExchangesAtStart = link_.ExchangesStarted;
  background_ = std::move(pass);
  link_.Background = &background_->Records;
  passTimer_->SetInterval(static_cast<std::int64_t>(kAnswerWaitMs));
  passTimer_->SetEnabled(true);
  return true;
}

bool LanTransport::OwesPassAnswer(const std::string& ip) const {
  return background_ && background_->Records.Awaiting(ip) != nullptr;
}

void LanTransport::AwaitPassRecord(const std::string& ip) {
  ++link_.PassWaits;
  const std::string scale = ip;  // a copy: what ip refers to may change meanwhile
  const Background* pass = background_.get();
  const std::int64_t deadline = pass->Deadline;
  const std::uint64_t ended = waitsEnded_;
  // The pass's timer closes the record at its deadline; the loop's own limit is a second bound.
  platform::EventLoop::Current().RunUntil(
      [this, &scale, pass, ended] {
        return background_.get() != pass || !OwesPassAnswer(scale) || waitsEnded_ != ended;
      },
      deadline + kRecordSlackMs);
}

void LanTransport::ClosePass() {
  passTimer_->SetEnabled(false);
  if (!background_) return;
  const std::unique_ptr<Background> pass = std::move(background_);
  if (link_.Background == &pass->Records) link_.Background = nullptr;
  const Exchange& last = pass->Records.Rows.back();
  PassEnd end;
  end.Last = last.AnswerOk ? Outcome::Answered : Outcome::NoAnswer;
  end.Untouched = link_.ExchangesStarted == pass->ExchangesAtStart && link_.ExchangeDepth == 0;
  // What the last exchange of a one-at-a-time pass would have left in flight, unless another
  // exchange has taken its place since.
  if (end.Untouched) {
    link_.InFlight.CurrentIP = last.CurrentIP;
    link_.InFlight.AnswerOk = last.AnswerOk;
  }
  if (pass->Ended) pass->Ended(end);
}

void LanTransport::EndWaits() {
  ++waitsEnded_;
  ClosePass();
}

}  // namespace scalelink::link
