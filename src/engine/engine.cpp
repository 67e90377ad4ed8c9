#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "engine/echo_guard.h"
#include "engine/session_receiver.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/serial_line.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "platform/timer.h"

namespace scalelink::engine {

namespace {

constexpr const char* kTakenOver = "taken over by a new connection";
// The IP text of the serial line's session.
constexpr std::string_view kLineIP = "";
// Before the first character heard: long enough ago for any quiet time, far from overflowing.
constexpr std::int64_t kNeverHeard = std::numeric_limits<std::int64_t>::min() / 4;
// A day: longer waits are no scale's, and deadlines stay far from overflowing the clock.
constexpr std::int64_t kMaxWaitMs = 24 * 60 * 60 * 1000;

// A result without an answer frame.
Result Ended(Status status) {
  Result result;
  result.Outcome = status;
  return result;
}

}  // namespace

std::uint8_t ErrNumberOf(Status status) {
  switch (status) {
    case Status::Answered:
      return 0;
    case Status::WrongLength:
      return 4;
    case Status::Refused:
      return 6;
    case Status::BadRequest:
      return 5;
    case Status::LineBusy:
      return 2;
    case Status::NoAnswer:
    case Status::NotConnected:
    case Status::QueueFull:
    case Status::Cancelled:
      break;
  }
  return 3;
}

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::Answered:
      return "Answered";
    case Status::NoAnswer:
      return "NoAnswer";
    case Status::WrongLength:
      return "WrongLength";
    case Status::Refused:
      return "Refused";
    case Status::NotConnected:
      return "NotConnected";
    case Status::QueueFull:
      return "QueueFull";
    case Status::Cancelled:
      return "Cancelled";
    case Status::BadRequest:
      return "BadRequest";
    case Status::LineBusy:
      return "LineBusy";
  }
  return "?";
}

struct Engine::Impl {
  // A request in a session's queue, ready to send.
  struct Pending {
    std::string Frame;
    Awaited Await;
    Done OnDone;
    std::optional<bool> Activation;  // an activation: its BeforeSale
    std::int64_t LineWaitMs = 0;     // on the serial line: the row's time to answer
  };

  // The port of the serial line's session, and where the exchange on it stands.
  struct Line {
    enum class Step {
      Idle,    // no exchange runs
      Quiet,   // listening until the line has been quiet long enough and no frame is under way
      Settle,  // RTS dropped: the line settles before the first character
      Write,   // the request goes out a character at a time
      Listen,  // the request is out: its answer is awaited
    };
    platform::SerialPort Port;
    Step At = Step::Idle;
    std::int64_t StepAt = 0;    // Quiet, Settle, Write: when the next step is due
    std::int64_t GiveUpAt = 0;  // Quiet, Settle: the line has not fallen quiet by then: busy
    std::int64_t RtsDownAt = 0;
    std::int64_t HeardAt = kNeverHeard;  // when the line last brought a character
    // How long the line must be quiet before a request goes out.
    std::int64_t QuietMs = link::kLineBusyMs;
    std::size_t Written = 0;  // characters of the running request on the line
    std::string Heard;        // what the line brought while it was written (its tail)
    bool RaiseRts = false;    // the transmit event of the request's end turns the line round
    bool Stretched = false;   // the answer wait was stretched for a frame under way
    EchoGuard Echo;
  };

  struct Session;
  using Deadlines = std::multimap<std::int64_t, Session*>;

  // One scale: its newest connection, and the exchanges on it one at a time.
  struct Session {
    std::string IP;
    std::uint64_t Connection = 0;
    std::unique_ptr<platform::TcpSocket> Socket;
    std::unique_ptr<Line> Serial;  // the serial line's session only
    bool Connected = false;
    bool Activated = false;
    std::int64_t ConnectedAtMs = 0;
    SessionReceiver Receiver;
    std::deque<Pending> Queue;  // the head is running once Sent
    bool Sent = false;          // on the serial line: the head's exchange is under way
    std::int64_t AnswerAt = 0;  // while Sent (on the serial line, while listening)
    // Its entry in Impl::deadlines: the earliest of its answer wait and its piece wait.
    std::optional<Deadlines::iterator> Due;
    // The node of its last entry, kept for the next: an exchange allocates no entry.
    Deadlines::node_type Spare;
  };

  template <class E>
  using Handlers = std::vector<std::shared_ptr<const std::function<void(const E&)>>>;

  // Results and events wait here and are delivered from the loop, in the order they were made.
  // A result waits as itself, not in a call made for it: a result costs no allocation here.
  struct Delivery {
    bool IsResult = false;
    std::function<void()> Event;
    Done OnDone;
    Result Outcome;
    void Make() const {
      if (!IsResult) {
        Event();
      } else if (OnDone) {
        OnDone(Outcome);
      }
    }
  };

  explicit Impl(Options options);

  Session* Find(std::string_view ip) const;
  void OnConnectionRequest(platform::RequestId request);
  bool MakeRoom(const std::string& ip);
  void OnData(std::uint64_t connection);
  void OnClosed(std::uint64_t connection);
  void Take(Session& s, Reception r, std::int64_t arrivedMs);
  void EndConnection(Session& s, const std::string& why);
  // A new connection (or an opened line) on s: counted, not activated, read from scratch.
  std::uint64_t BeginConnection(Session& s);
  void CancelAll(Session& s);
  void SendNext(Session& s);
  void OpenSerial(int port, bool fast);
  void CloseSerial();
  void OnLineEvent(std::uint64_t connection);
  void StepLine(Session& s);
  bool WriteNext(Session& s, std::int64_t now);
  void LineIdle(Session& s, std::int64_t quietMs);
  void TellDropped(Session& s, std::vector<std::string> dropped);
  void FinishHead(Session& s, Result result);
  void Finish(const std::string& ip, Session* s, Pending pending, Result result);
  void Submit(std::string_view ip, Request request, Done done, std::optional<bool> activation);
  void Activate(std::string_view ip, bool beforeSale, Done done);
  void Stop();

  void UpdateDeadline(Session& s);
  void ScheduleTimer();
  void OnDeadline();
  void OnActivationTick();
  void SetActivation(bool on);

  // Holds back the drain while an arrival or a close is handled (see DeliverHere).
  struct Holding {
    Impl& impl;
    const int unwinding = std::uncaught_exceptions();
    explicit Holding(Impl& e) : impl(e) { ++impl.holding; }
    ~Holding();
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
  };
  void DeliverHere(bool later);
  void Deliver(Delivery delivery);
  void DeliverResult(Done done, Result result);
  template <class E>
  void Emit(Handlers<E>& handlers, E event);
  void Drain();
  void PostDrain();
  template <class E>
  static void Add(Handlers<E>& handlers, std::function<void(const E&)> handler);

  Options opt;
  platform::EventLoop& loop = platform::EventLoop::Current();
  platform::TcpSocket listener;
  std::vector<std::unique_ptr<Session>> sessions;  // in the order first seen
  std::unordered_map<std::string, Session*> byIP;
  std::unordered_map<std::uint64_t, Session*> byConnection;  // connections that are open
  std::uint64_t connections = 0;
  int keepaliveIdleS = platform::kKeepaliveIdleS;
  int keepaliveIntervalS = platform::kKeepaliveIntervalS;
  int keepaliveCount = platform::kKeepaliveCount;

  // Every session's earliest deadline (its answer wait, its joiner's piece), served by one timer.
  Deadlines deadlines;
  std::optional<std::int64_t> timerAt;  // while the timer is on: its tick, at or before them all
  platform::PeriodicTimer deadlineTimer{[this] { OnDeadline(); }};
  platform::PeriodicTimer activationTimer{[this] { OnActivationTick(); }};
  bool activationOn = false;
  bool stopped = false;
  bool dying = false;

  Handlers<SaleReport> onReport;
  Handlers<ScaleUp> onUp;
  Handlers<ScaleDown> onDown;
  Handlers<ActivationOutcome> onActivation;
  Handlers<Notice> onNotice;

  std::deque<Delivery> outbox;
  bool drainPosted = false;
  int holding = 0;  // Holding scopes open
  // Expires with the engine: what was posted to the loop checks it before touching anything.
  std::shared_ptr<char> token = std::make_shared<char>();
};

Engine::Impl::Impl(Options options) : opt(options) {
  if (opt.AnswerWaitMs < 1 || opt.AnswerWaitMs > kMaxWaitMs) {
    throw std::invalid_argument("answer wait of " + std::to_string(opt.AnswerWaitMs) +
                                " ms outside 1.." + std::to_string(kMaxWaitMs));
  }
  if (opt.ActivationIntervalMs < 0 || opt.ActivationIntervalMs > kMaxWaitMs) {
    throw std::invalid_argument("activation interval of " +
                                std::to_string(opt.ActivationIntervalMs) + " ms outside 0.." +
                                std::to_string(kMaxWaitMs));
  }
  if (opt.KeepaliveIdleS != 0) keepaliveIdleS = opt.KeepaliveIdleS;
  if (opt.KeepaliveIntervalS != 0) keepaliveIntervalS = opt.KeepaliveIntervalS;
  if (opt.KeepaliveCount != 0) keepaliveCount = opt.KeepaliveCount;
  // Checked now rather than at the first connection: throws std::invalid_argument.
  platform::TcpSocket().SetKeepalive(keepaliveIdleS, keepaliveIntervalS, keepaliveCount);
  listener.OnConnectionRequest([this](platform::RequestId r) { OnConnectionRequest(r); });
  activationTimer.SetInterval(opt.ActivationIntervalMs);
}

Engine::Impl::Session* Engine::Impl::Find(std::string_view ip) const {
  const auto it = byIP.find(std::string(ip));
  return it == byIP.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Connections

void Engine::Impl::OnConnectionRequest(platform::RequestId request) {
  std::string ip = platform::RequestRemoteIP(request);
  if (ip == kLineIP) return;  // no peer has it: it names the serial line
  Session* s = Find(ip);
  if (s == nullptr && sessions.size() >= opt.MaxScales && !MakeRoom(ip)) return;
  auto socket = std::make_unique<platform::TcpSocket>();
  try {
    socket->SetKeepalive(keepaliveIdleS, keepaliveIntervalS, keepaliveCount);
    socket->Accept(request);
  } catch (const std::exception&) {
    return;  // gone before it was taken: the scale connects again
  }
  if (s == nullptr) {
    sessions.push_back(std::make_unique<Session>());
    s = sessions.back().get();
    s->IP = ip;
    byIP.emplace(ip, s);
  }
  if (s->Connected) EndConnection(*s, kTakenOver);
  s->Socket = std::move(socket);  // the old one is closed, and not inside its own handler
  const std::uint64_t id = BeginConnection(*s);
  s->Socket->OnDataArrival([this, id](std::size_t) { OnData(id); });
  s->Socket->OnClose([this, id] { OnClosed(id); });
  Emit(onUp, ScaleUp{ip, id});
}

// The table is full: a session whose connection has ended gives way to the new scale (it has
// nothing queued and no deadline). False, and the connection refused, when every one is open.
bool Engine::Impl::MakeRoom(const std::string& ip) {
  const auto ended =
      std::find_if(sessions.begin(), sessions.end(), [](const std::unique_ptr<Session>& s) {
        return !s->Connected && !s->Serial;  // the line's session stays for the line
      });
  if (ended == sessions.end()) {
    Emit(onNotice, Notice{Notice::Kind::Refused, ip,
                          "all " + std::to_string(opt.MaxScales) + " sessions have a connection"});
    return false;
  }
  Session& gone = **ended;
  if (gone.Due) deadlines.erase(*gone.Due);
  byIP.erase(gone.IP);
  sessions.erase(ended);
  ScheduleTimer();
  return true;
}

void Engine::Impl::OnData(std::uint64_t connection) {
  const auto it = byConnection.find(connection);
  if (it == byConnection.end()) return;
  Session& s = *it->second;
  const std::int64_t now = platform::NowMs();
  bool closing = false;
  {
    const Holding hold(*this);
    Take(s, s.Receiver.Arrive(s.Socket->GetData(), now), now);
    // The stream ended with this data: the close is handled next, and a callback must see it.
    closing = s.Connected && s.Socket->State() != platform::SocketState::Connected;
  }
  DeliverHere(closing);
}

void Engine::Impl::OnClosed(std::uint64_t connection) {
  const auto it = byConnection.find(connection);
  if (it == byConnection.end()) return;
  Session& s = *it->second;
  const platform::TcpSocket& socket = *s.Socket;
  {
    const Holding hold(*this);
    EndConnection(s, socket.State() == platform::SocketState::Error
                         ? "connection lost: " + socket.LastError().message()
                         : std::string("closed by the scale"));
  }
  DeliverHere(false);
}

// Acts on what the receiver made of an arrival or of the time passing. Lets no events run.
void Engine::Impl::Take(Session& s, Reception r, std::int64_t arrivedMs) {
  TellDropped(s, std::move(r.Dropped));
  const auto report = [&](ReportFrame& frame) {
    Emit(onReport, SaleReport{s.IP, s.Connection, frame.Repeat, std::move(frame.Records), arrivedMs,
                              std::move(frame.Frame)});
  };
  for (std::size_t k = 0; k < r.ReportsBeforeAnswer && k < r.Reports.size(); ++k) {
    report(r.Reports[k]);
  }
  if (r.Outcome && s.Sent) {
    Result result;
    result.Outcome = *r.Outcome;
    result.Frame = std::move(r.Frame);
    result.SaleRecordCount = r.SaleRecordCount;
    FinishHead(s, std::move(result));
  }
  for (std::size_t k = r.ReportsBeforeAnswer; k < r.Reports.size(); ++k) report(r.Reports[k]);
  // The report an acknowledgement may bring has come: the line need not be left to it longer.
  if (s.Serial && !r.Reports.empty() &&
      (s.Serial->At == Line::Step::Idle || s.Serial->At == Line::Step::Quiet)) {
    s.Serial->QuietMs = link::kLineBusyMs;
  }
  if (r.Close && s.Serial) {
    // A line cannot be closed on the scale: it is read afresh, and told once each time it earns
    // it rather than with every piece.
    Emit(onNotice,
         Notice{Notice::Kind::PieceDropped, s.IP,
                "the line keeps sending what is no frame (" + *r.Close + "): read afresh"});
    s.Receiver.CutOff();  // what it drops was part of that
  } else if (r.Close) {
    Emit(onNotice, Notice{Notice::Kind::Closed, s.IP, *r.Close});
    EndConnection(s, "closed for sending what is no frame: " + *r.Close);
    UpdateDeadline(s);
    return;
  }
  SendNext(s);
  UpdateDeadline(s);
}

void Engine::Impl::TellDropped(Session& s, std::vector<std::string> dropped) {
  for (std::string& detail : dropped) {
    Emit(onNotice, Notice{Notice::Kind::PieceDropped, s.IP, std::move(detail)});
  }
  // It may have been a report: the scale keeps one it was not told to move past, and the next
  // activation asks for it again.
  if (!dropped.empty()) s.Activated = false;
}

std::uint64_t Engine::Impl::BeginConnection(Session& s) {
  s.Connection = ++connections;
  s.Connected = true;
  s.Activated = false;
  s.ConnectedAtMs = platform::NowMs();
  s.Receiver.Reset();
  byConnection[s.Connection] = &s;
  return s.Connection;
}

void Engine::Impl::EndConnection(Session& s, const std::string& why) {
  if (!s.Connected) return;
  byConnection.erase(s.Connection);
  s.Connected = false;
  if (s.Socket) s.Socket->Close();
  s.Receiver.Reset();
  CancelAll(s);
  if (s.Serial) {
    s.Serial->Port.Close();
    s.Serial->Port.SetRts(false);
  }
  Emit(onDown, ScaleDown{s.IP, s.Connection, why});
  UpdateDeadline(s);
}

// ---------------------------------------------------------------------------------------------
// Exchanges

void Engine::Impl::CancelAll(Session& s) {
  s.Receiver.StopAwaiting();
  s.Sent = false;
  if (s.Serial) LineIdle(s, link::kLineBusyMs);
  std::deque<Pending> queue = std::move(s.Queue);
  s.Queue.clear();
  for (Pending& p : queue) Finish(s.IP, &s, std::move(p), Ended(Status::Cancelled));
  UpdateDeadline(s);
}

// Sends the head of the queue when nothing is out. A send that fails ends the connection.
void Engine::Impl::SendNext(Session& s) {
  if (s.Serial) return StepLine(s);
  if (s.Connected && !s.Sent && !s.Queue.empty()) {
    Pending& head = s.Queue.front();
    try {
      s.Socket->SendData(head.Frame);
    } catch (const std::exception& e) {
      EndConnection(s, std::string("sending failed: ") + e.what());
      return;
    }
    s.Receiver.Await(head.Await);
    s.Sent = true;
    s.AnswerAt = platform::NowMs() + opt.AnswerWaitMs;
  }
  UpdateDeadline(s);
}

void Engine::Impl::FinishHead(Session& s, Result result) {
  Pending head = std::move(s.Queue.front());
  s.Queue.pop_front();
  s.Sent = false;
  s.Receiver.StopAwaiting();
  if (s.Serial) {
    // A scale may send a report behind its acknowledgement, after a pause of its own: the line
    // is left to it for as long as the activation's answer may take, before anything goes out.
    const bool acknowledged =
        head.Await.Row == link::ActivateScale && result.Outcome == Status::Answered;
    LineIdle(s, acknowledged
                    ? head.LineWaitMs + static_cast<std::int64_t>(link::kFirstCharacterMarginMs +
                                                                  link::kQuietMarginMs)
                    : link::kLineBusyMs);
  }
  Finish(s.IP, &s, std::move(head), std::move(result));
}

// s: the session the request ran on, when it got that far.
void Engine::Impl::Finish(const std::string& ip, Session* s, Pending pending, Result result) {
  if (pending.Activation) {
    if (s != nullptr) s->Activated = result.Outcome == Status::Answered;
    Emit(onActivation, ActivationOutcome{ip, *pending.Activation, result.Outcome});
  }
  DeliverResult(std::move(pending.OnDone), std::move(result));
}

void Engine::Impl::Submit(std::string_view ip, Request request, Done done,
                          std::optional<bool> activation) {
  Pending p;
  p.OnDone = std::move(done);
  p.Activation = activation;
  const std::string scale(ip);
  if (stopped) return Finish(scale, nullptr, std::move(p), Ended(Status::Cancelled));
  try {
    const link::CommandDescriptor row = link::BuiltInRow(request.Row);
    if (row.Code == 0) throw std::out_of_range("no command uses this row");
    p.Frame = link::BuildRequest(row, request.Payload);
    p.Await = Awaited::For(request.Row, row);
    p.LineWaitMs = static_cast<std::int64_t>(std::ceil(row.TimeMs));
  } catch (const std::exception&) {
    return Finish(scale, nullptr, std::move(p), Ended(Status::BadRequest));
  }
  Session* s = Find(ip);
  if (s == nullptr || !s->Connected) {
    return Finish(scale, nullptr, std::move(p), Ended(Status::NotConnected));
  }
  if (s->Queue.size() >= opt.MaxQueue) {
    return Finish(scale, nullptr, std::move(p), Ended(Status::QueueFull));
  }
  s->Queue.push_back(std::move(p));
  SendNext(*s);
}

void Engine::Impl::Activate(std::string_view ip, bool beforeSale, Done done) {
  Request request;
  request.Row = link::ActivateScale;
  request.Payload.Payload = {beforeSale ? link::kAcknowledgeCode : std::uint8_t{0}};
  Submit(ip, std::move(request), std::move(done), beforeSale);
}

void Engine::Impl::Stop() {
  stopped = true;
  listener.Close();
  SetActivation(false);
  for (const auto& s : sessions) CancelAll(*s);
}

// ---------------------------------------------------------------------------------------------
// The serial line

void Engine::Impl::OpenSerial(int port, bool fast) {
  if (stopped) throw std::logic_error("the engine is stopped");
  auto line = std::make_unique<Line>();
  line->Port.SetCommPort(port);
  line->Port.SetSettings(link::LineSettings(fast));
  // The device takes one user at a time: an open line goes first.
  CloseSerial();
  line->Port.Open();
  line->Port.SetInputLength(0);
  line->Port.SetRts(true);  // listening
  Session* s = Find(kLineIP);
  if (s == nullptr) {
    sessions.push_back(std::make_unique<Session>());
    s = sessions.back().get();
    s->IP = std::string(kLineIP);
    byIP.emplace(s->IP, s);
  }
  s->Serial = std::move(line);
  const std::uint64_t id = BeginConnection(*s);
  s->Serial->Port.OnComm([this, id] { OnLineEvent(id); });
  Emit(onUp, ScaleUp{s->IP, id});
}

void Engine::Impl::CloseSerial() {
  Session* s = Find(kLineIP);
  if (s != nullptr && s->Connected) EndConnection(*s, "the serial port was closed");
}

void Engine::Impl::OnLineEvent(std::uint64_t connection) {
  const auto it = byConnection.find(connection);
  if (it == byConnection.end()) return;
  Session& s = *it->second;
  Line& line = *s.Serial;
  if (line.Port.LastEvent() == platform::SerialEvent::Send) {
    // The request has left the port: the line turns round to listen.
    if (std::exchange(line.RaiseRts, false)) {
      platform::Pause(link::kTurnaroundMs);
      line.Port.SetRts(true);
    }
    return;
  }
  const std::string bytes = line.Port.Read();
  const std::int64_t now = platform::NowMs();
  if (!line.Port.IsOpen()) return EndConnection(s, "the serial port went away");
  if (bytes.empty()) return;
  line.HeardAt = now;
  if (line.At == Line::Step::Write) {
    // The line's own while the PC talks (the request heard back, noise): dropped, its tail kept
    // to tell an echo by.
    line.Heard += bytes;
    const std::size_t keep = s.Queue.front().Frame.size();
    if (line.Heard.size() > keep) line.Heard.erase(0, line.Heard.size() - keep);
    return;
  }
  Take(s, line.Echo.Arrive(s.Receiver, bytes, now), now);
}

// The exchange on the line is over, however it ended; the line listens, and lets the next request
// go out once it has been quiet for quietMs.
void Engine::Impl::LineIdle(Session& s, std::int64_t quietMs) {
  Line& line = *s.Serial;
  line.At = Line::Step::Idle;
  line.Echo.Forget();
  line.RaiseRts = false;
  line.Stretched = false;
  line.Heard.clear();
  line.QuietMs = quietMs;
  if (line.Port.IsOpen() && !line.Port.Rts()) line.Port.SetRts(true);
}

// Moves the exchange on the line on as far as the time and the line allow, and starts the next
// one when none runs. Lets no events run.
void Engine::Impl::StepLine(Session& s) {
  Line& line = *s.Serial;
  const std::int64_t now = platform::NowMs();
  for (;;) {
    switch (line.At) {
      case Line::Step::Idle:
        if (!s.Connected || s.Queue.empty()) return UpdateDeadline(s);
        // The device went away while the line was idle (an adapter unplugged).
        if (!line.Port.IsOpen()) return EndConnection(s, "the serial port went away");
        s.Sent = true;
        line.At = Line::Step::Quiet;
        line.GiveUpAt = now + line.QuietMs + link::kMaxSettleMs;
        continue;

      case Line::Step::Quiet: {
        // What the scale is still sending (a late answer, a report) is heard out first: on a
        // half-duplex line the request would go over it.
        const std::int64_t quietAt = line.HeardAt + line.QuietMs;
        if (now >= quietAt && !s.Receiver.PieceDeadline()) {
          line.Port.SetRts(false);
          line.RtsDownAt = now;
          line.GiveUpAt = now + link::kMaxSettleMs;
          line.At = Line::Step::Settle;
          continue;
        }
        if (now >= line.GiveUpAt) {
          FinishHead(s, Ended(Status::LineBusy));
          continue;
        }
        // A frame under way: its own deadline, or its end, steps the line again.
        line.StepAt = now < quietAt ? std::min(quietAt, line.GiveUpAt) : line.GiveUpAt;
        return UpdateDeadline(s);
      }

      case Line::Step::Settle: {
        // More than kSettleMs since RTS went down and since the last character heard.
        const std::int64_t settledAt =
            std::max(line.RtsDownAt, line.HeardAt) + static_cast<std::int64_t>(link::kSettleMs) + 1;
        if (now >= settledAt) {
          // The line turns to send: the rest of a frame under way cannot come now.
          TellDropped(s, s.Receiver.CutOff().Dropped);
          line.Heard.clear();
          line.Written = 0;
          line.StepAt = now;
          line.At = Line::Step::Write;
          continue;
        }
        if (now >= line.GiveUpAt) {
          FinishHead(s, Ended(Status::LineBusy));
          continue;
        }
        line.StepAt = std::min(settledAt, line.GiveUpAt);
        return UpdateDeadline(s);
      }

      case Line::Step::Write:
        if (now < line.StepAt) return UpdateDeadline(s);
        if (!WriteNext(s, now)) return;  // the port failed: the session has ended
        continue;

      case Line::Step::Listen: {
        const std::optional<std::int64_t> piece = s.Receiver.PieceDeadline();
        if (now < s.AnswerAt && !(line.Stretched && !piece)) return UpdateDeadline(s);
        if (now >= s.AnswerAt && !line.Stretched && piece) {
          // A frame under way when the wait ends gets the time any frame has to become whole.
          line.Stretched = true;
          s.AnswerAt = std::max(*piece, now);
          return UpdateDeadline(s);
        }
        FinishHead(s, Ended(s.Receiver.SawWrongLength() ? Status::WrongLength : Status::NoAnswer));
        continue;
      }
    }
  }
}

// Writes the next character of the running request; after the last one the line listens for
// its answer. False when the port failed, which has ended the session.
bool Engine::Impl::WriteNext(Session& s, std::int64_t now) {
  Line& line = *s.Serial;
  const Pending& head = s.Queue.front();
  const std::string& frame = head.Frame;
  const bool last = line.Written + 1 == frame.size();
  try {
    if (last) {
      // What the line brought meanwhile and the loop has not delivered yet is the line's own too.
      line.Heard += line.Port.Read();
      line.Echo.Listen(frame, line.Heard);
    }
    line.Port.Write(frame.substr(line.Written, 1));
  } catch (const std::exception& e) {
    EndConnection(s, std::string("the serial port failed: ") + e.what());
    return false;
  }
  ++line.Written;
  if (!last) {
    line.StepAt = now + link::kCharacterGapMs;
    return true;
  }
  line.At = Line::Step::Listen;
  line.RaiseRts = true;
  line.Stretched = false;
  line.Heard.clear();
  s.Receiver.Await(head.Await);
  // The scale answers within the row's time; the line gives its first character the margin the
  // control gives it before it calls the line silent.
  s.AnswerAt = now + head.LineWaitMs +
               static_cast<std::int64_t>(link::kFirstCharacterMarginMs + link::kQuietMarginMs);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Time

void Engine::Impl::UpdateDeadline(Session& s) {
  std::optional<std::int64_t> due;
  if (s.Serial) {
    switch (s.Serial->At) {
      case Line::Step::Quiet:
      case Line::Step::Settle:
      case Line::Step::Write:
        due = s.Serial->StepAt;
        break;
      case Line::Step::Listen:
        due = s.AnswerAt;
        break;
      case Line::Step::Idle:
        break;
    }
  } else if (s.Sent) {
    due = s.AnswerAt;
  }
  if (s.Connected) {
    if (const std::optional<std::int64_t> piece = s.Receiver.PieceDeadline()) {
      due = due ? std::min(*due, *piece) : *piece;
    }
  }
  if (s.Due ? due == (*s.Due)->first : !due) return;
  if (s.Due) s.Spare = deadlines.extract(*s.Due);
  s.Due.reset();
  if (due && s.Spare) {
    s.Spare.key() = *due;
    s.Due = deadlines.insert(std::move(s.Spare));
  } else if (due) {
    s.Due = deadlines.emplace(*due, &s);
  }
  ScheduleTimer();
}

// The timer ticks at the earliest deadline or before it. A later deadline waits for the tick
// already set, which sets the next; a deadline that goes leaves the tick in place, and a tick that
// finds none left stops the timer. So an exchange answered in time neither arms nor stops it.
void Engine::Impl::ScheduleTimer() {
  if (deadlines.empty()) return;
  const std::int64_t earliest = deadlines.begin()->first;
  if (timerAt && *timerAt <= earliest) return;
  timerAt = earliest;
  // A new interval restarts the countdown: the tick comes at the earliest deadline.
  deadlineTimer.SetInterval(std::max<std::int64_t>(1, earliest - platform::NowMs()));
  deadlineTimer.SetEnabled(true);
}

// A tick of the periodic timer: it comes again one interval on unless ScheduleTimer sets another
// or it is stopped here.
void Engine::Impl::OnDeadline() {
  timerAt.reset();
  const std::int64_t now = platform::NowMs();
  std::vector<Session*> due;
  for (auto it = deadlines.begin(); it != deadlines.end() && it->first <= now; ++it) {
    due.push_back(it->second);
  }
  for (Session* s : due) {
    if (s->Connected) {
      if (const auto piece = s->Receiver.PieceDeadline(); piece && *piece <= now) {
        Take(*s, s->Serial ? s->Serial->Echo.Expire(s->Receiver, now) : s->Receiver.Expire(now),
             now);
      }
    }
    if (s->Serial) {
      StepLine(*s);
    } else if (s->Sent && s->AnswerAt <= now) {
      const Status outcome = s->Receiver.SawWrongLength() ? Status::WrongLength : Status::NoAnswer;
      FinishHead(*s, Ended(outcome));
      SendNext(*s);
    }
    UpdateDeadline(*s);
  }
  if (deadlines.empty()) {
    deadlineTimer.SetEnabled(false);
    timerAt.reset();
  } else {
    ScheduleTimer();
  }
}

void Engine::Impl::SetActivation(bool on) {
  activationOn = on && !stopped;
  activationTimer.SetEnabled(activationOn && opt.ActivationIntervalMs > 0);
}

// Each scale that has not acknowledged an activation on its connection, and is not busy, is
// asked once; the others are not held up, and nothing waits for the pass.
void Engine::Impl::OnActivationTick() {
  std::vector<std::string> due;
  for (const auto& s : sessions) {
    if (s->Connected && !s->Activated && s->Queue.empty()) due.push_back(s->IP);
  }
  for (const std::string& ip : due) Activate(ip, false, {});
}

// ---------------------------------------------------------------------------------------------
// Delivery

Engine::Impl::Holding::~Holding() {
  // A throw skips the delivery at the end of the handler: a drain at the next turn makes it.
  if (--impl.holding == 0 && std::uncaught_exceptions() > unwinding && !impl.outbox.empty() &&
      !impl.dying) {
    impl.PostDrain();
  }
}

// The end of a handler of the loop's (an arrival, a close): what it made is delivered at this
// same turn rather than by a drain posted to the next, which costs a wake-up, a poll and a read
// per exchange. later: there is an event of this connection still to handle at this turn, and
// the deliveries wait until after it.
void Engine::Impl::DeliverHere(bool later) {
  if (holding > 0 || outbox.empty() || dying) return;
  if (later) {
    PostDrain();
  } else {
    Drain();
  }
}

void Engine::Impl::Deliver(Delivery delivery) {
  outbox.push_back(std::move(delivery));
  if (!dying && holding == 0) PostDrain();
}

void Engine::Impl::PostDrain() {
  if (drainPosted) return;
  drainPosted = true;
  loop.Post([this, alive = std::weak_ptr<char>(token)] {
    if (alive.lock()) Drain();
  });
}

void Engine::Impl::DeliverResult(Done done, Result result) {
  Deliver(Delivery{true, {}, std::move(done), std::move(result)});
}

template <class E>
void Engine::Impl::Emit(Handlers<E>& handlers, E event) {
  if (dying || handlers.empty()) return;
  Delivery d;
  d.Event = [this, &handlers, event = std::move(event)] {
    const std::weak_ptr<char> alive = token;
    // By index and with a copy of each: a handler may add handlers, or destroy the engine.
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      const auto handler = handlers[i];
      (*handler)(event);
      if (alive.expired()) return;
    }
  };
  Deliver(std::move(d));
}

// A callback may run the loop (Call) and so drain the rest inside it; what is left here
// afterwards is still delivered in order.
void Engine::Impl::Drain() {
  drainPosted = false;
  const std::weak_ptr<char> alive = token;
  struct Resume {
    Impl* impl;
    const std::weak_ptr<char>& alive;
    // A callback that throws leaves the rest for the loop's next turn.
    ~Resume() {
      if (!alive.expired() && !impl->outbox.empty() && !impl->dying) impl->PostDrain();
    }
  } resume{this, alive};
  while (!outbox.empty()) {
    Delivery next = std::move(outbox.front());
    outbox.pop_front();
    next.Make();
    if (alive.expired()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// The face

Engine::Engine() : Engine(Options{}) {}

Engine::Engine(Options options) : impl_(std::make_unique<Impl>(options)) {}

Engine::~Engine() {
  Impl& e = *impl_;
  e.dying = true;
  e.Stop();
  for (const auto& s : e.sessions) {
    if (s->Socket) s->Socket->Close();
    if (s->Serial) s->Serial->Port.Close();
  }
  // Results only: every request hears how it ended; subscribers hear nothing more. A callback
  // that submits again gets Cancelled, delivered here as well.
  while (!e.outbox.empty()) {
    Impl::Delivery next = std::move(e.outbox.front());
    e.outbox.pop_front();
    if (!next.IsResult) continue;
    try {
      next.Make();
    } catch (const std::exception&) {
      // Nowhere to report it from a destructor; the other results are still owed.
    }
  }
}

void Engine::Listen(std::uint16_t port) {
  if (impl_->stopped) throw std::logic_error("the engine is stopped");
  platform::TcpSocket& listener = impl_->listener;
  listener.Close();
  listener.SetLocalPort(port);
  listener.Listen();
}

void Engine::StopListening() {
  impl_->listener.Close();
}

std::uint16_t Engine::Port() const {
  const platform::TcpSocket& listener = impl_->listener;
  return listener.State() == platform::SocketState::Listening ? listener.LocalPort() : 0;
}

template <class E>
void Engine::Impl::Add(Handlers<E>& handlers, std::function<void(const E&)> handler) {
  if (handler) {
    handlers.push_back(std::make_shared<const std::function<void(const E&)>>(std::move(handler)));
  }
}

void Engine::OnSaleReport(std::function<void(const SaleReport&)> handler) {
  Impl::Add(impl_->onReport, std::move(handler));
}
void Engine::OnScaleUp(std::function<void(const ScaleUp&)> handler) {
  Impl::Add(impl_->onUp, std::move(handler));
}
void Engine::OnScaleDown(std::function<void(const ScaleDown&)> handler) {
  Impl::Add(impl_->onDown, std::move(handler));
}
void Engine::OnActivation(std::function<void(const ActivationOutcome&)> handler) {
  Impl::Add(impl_->onActivation, std::move(handler));
}
void Engine::OnNotice(std::function<void(const Notice&)> handler) {
  Impl::Add(impl_->onNotice, std::move(handler));
}

void Engine::Submit(std::string_view ip, Request request, Done done) {
  impl_->Submit(ip, std::move(request), std::move(done), std::nullopt);
}

Result Engine::Call(std::string_view ip, Request request) {
  // Inside the destructor's last deliveries nothing can be waited for: the loop would never
  // deliver it.
  if (impl_->dying) return Ended(Status::Cancelled);
  auto out = std::make_shared<std::optional<Result>>();
  platform::EventLoop& loop = impl_->loop;
  Submit(ip, std::move(request), [out](const Result& r) { *out = r; });
  // The answer wait bounds it; the engine may be gone when it returns, so nothing of it is used.
  loop.RunUntil([seen = out.get()] { return seen->has_value(); }, platform::kNoDeadline);
  return out->value_or(Ended(Status::Cancelled));
}

void Engine::Activate(std::string_view ip, bool beforeSale, Done done) {
  impl_->Activate(ip, beforeSale, std::move(done));
}

void Engine::Acknowledge(const SaleReport& report, Done done) {
  const Impl::Session* s = impl_->Find(report.IP);
  if (s != nullptr && s->Connected && s->Connection == report.Connection) {
    impl_->Activate(report.IP, true, std::move(done));
  } else if (done) {
    impl_->DeliverResult(std::move(done), Ended(Status::Cancelled));
  }
}

void Engine::SetActivation(bool on) {
  impl_->SetActivation(on);
}

void Engine::OpenSerial(int port, bool fast) {
  impl_->OpenSerial(port, fast);
}

void Engine::CloseSerial() {
  impl_->CloseSerial();
}

bool Engine::SerialOpen() const {
  const Impl::Session* s = impl_->Find(kLineIP);
  return s != nullptr && s->Connected;
}

std::vector<ScaleState> Engine::Scales() const {
  std::vector<ScaleState> out;
  out.reserve(impl_->sessions.size());
  for (const auto& s : impl_->sessions) {
    out.push_back(ScaleState{s->IP, s->Connection, s->Connected, s->Activated, s->Queue.size(),
                             s->ConnectedAtMs});
  }
  return out;
}

std::optional<ScaleState> Engine::Scale(std::string_view ip) const {
  const Impl::Session* s = impl_->Find(ip);
  if (s == nullptr) return std::nullopt;
  return ScaleState{s->IP,        s->Connection,   s->Connected,
                    s->Activated, s->Queue.size(), s->ConnectedAtMs};
}

void Engine::Stop() {
  impl_->Stop();
}

}  // namespace scalelink::engine
