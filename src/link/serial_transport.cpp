#include "link/serial_transport.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "link/frame.h"
#include "link/frame_layout.h"
#include "link/receiver.h"
#include "link/serial_line.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "values/scoped.h"

namespace scalelink::link {

SerialTransport::SerialTransport(LinkState& link, TransportClient& client)
    : link_(link), client_(client), port_(std::make_unique<platform::SerialPort>()) {
  port_->OnComm([this] { OnSerialEvent(); });
}

SerialTransport::~SerialTransport() = default;

bool SerialTransport::Open() {
  try {
    if (!port_->IsOpen()) {
      port_->SetCommPort(
          client_.SerialPortNumber());  // a value loaded from the bag is checked here
      port_->SetSettings(LineSettings(client_.SerialFast()));
      port_->Open();
    }
    port_->SetRts(true);
    link_.TurnaroundArmed = true;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SerialTransport::Close() {
  if (!port_->IsOpen()) return;
  port_->Close();
  port_->SetRts(false);
}

Outcome SerialTransport::Transact(std::string_view /*ip*/, std::uint8_t row) {
  client_.WaitForDuePass();
  ScopedValue busy(link_.CommandBusy, true);
  link::Exchange& now = link_.InFlight;
  now.AnswerOk = false;
  // Another exchange owns the line, its text and its flags: leave all of them alone.
  if (now.WaitingAnswer || link_.SerialExchangeRunning) return Outcome::LineBusy;
  if (!link_.SerialRxText.empty() && platform::Stopwatch::Current().ElapsedMs() < kLineBusyMs) {
    return Outcome::LineBusy;
  }

  // Cleared however the exchange ends: a flag left set would refuse every later serial exchange
  // with ErrNumber 2. The count lets a re-activation after a LAN sale wait for this exchange.
  ScopedValue running(link_.SerialExchangeRunning, true, false);
  ScopedCount depth(link_.ExchangeDepth);
  ++link_.ExchangesStarted;
  if (!Open()) {
    link_.SerialRxText.clear();
    return Outcome::PortClosed;
  }
  try {
    port_->SetRts(false);
    link_.TurnaroundArmed = false;
    ResetReceiveState(link_);
    client_.ClearAnswers();
    LoadRow(link_, row);
    const std::string frame = AssembleRequest(link_, row);

    // Every port event restarts the stopwatch, so the line has settled once it has been quiet
    // that long. A scale that never stops talking keeps the line busy: nothing is sent.
    platform::Stopwatch::Current().Restart();
    const std::int64_t giveUp = platform::NowMs() + kMaxSettleMs;
    if (platform::WaitOnStopwatch([giveUp] { return platform::NowMs() >= giveUp; }, kSettleMs)) {
      port_->SetRts(true);
      link_.SerialRxText.clear();
      return Outcome::LineBusy;
    }
    // The pauses between characters let no event run: nothing may come between the
    // characters of one frame, neither another command's frame nor a handler's pump.
    bool echoing = false;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      if (i > 0) platform::Pause(kCharacterGapMs);
      // What the line brought while we wrote (our own characters heard back, noise) is still in
      // the port. Dropped just before the last character: nothing can answer a request before
      // it is whole, and a quick scale's answer must not be taken for it.
      if (i + 1 == frame.size()) {
        const std::string heard = DropHeard();
        echoing = i > 0 && heard.ends_with(std::string_view(frame).substr(0, i));
      }
      port_->Write(frame.substr(i, 1));
    }
    if (echoing) owedEcho_ = frame.back();

    link_.TurnaroundArmed = true;
    port_->SetRts(true);
    link_.SerialRxText.clear();  // characters heard while RTS was down
    ManageEVRecieve();
  } catch (const std::exception&) {
    now.AnswerOk = false;  // the port failed under the exchange: no answer
  }
  owedEcho_.reset();
  heldEcho_.reset();
  const Outcome outcome = now.AnswerOk          ? Outcome::Answered
                          : now.ScaleRefused    ? Outcome::Refused
                          : now.FrameInProgress ? Outcome::WrongLength
                                                : Outcome::NoAnswer;
  link_.SerialRxText.clear();
  return outcome;
}

void SerialTransport::ManageEVRecieve() {
  link_.InFlight.WaitLimit = link_.InFlight.CommandTimeout + kFirstCharacterMarginMs;
  ScopedValue waiting(link_.InFlight.WaitingAnswer, true, false);
  // Every port event restarts the stopwatch and may lower WaitLimit: the wait ends once the
  // line has been quiet that long.
  platform::Stopwatch::Current().Restart();
  // A scale that never falls quiet is cut off once it has sent more than any answer holds.
  platform::WaitOnStopwatch([this] { return SerialTextFull(link_); },
                            [this] { return link_.InFlight.WaitLimit + kQuietMarginMs; });
  // Answers are whole frames (an acknowledgement with a report behind it is two), five-byte
  // groups all: a held character that leaves one over was the answer's own.
  if (heldEcho_ && link_.SerialRxText.size() % FrameLength(0) != 0) {
    link_.SerialRxText.insert(link_.SerialRxText.begin(), *heldEcho_);
  }
  heldEcho_.reset();
  BufferProcessing(link_, link_.SerialRxText);
}

std::string SerialTransport::DropHeard() {
  // The pauses between the characters of a request let no event run, so what the line brought
  // meanwhile is still in the port (and the system's buffer), not yet in SerialRxText.
  port_->SetInputLength(0);
  std::string heard = std::exchange(link_.SerialRxText, {});
  heard += port_->Read();
  return heard;
}

void SerialTransport::OnSerialEvent() {
  try {
    const platform::SerialEvent event = port_->LastEvent();
    client_.WaitForDuePass();
    ScopedValue busy(link_.CommandBusy, true);
    platform::Stopwatch::Current().Restart();

    if (event == platform::SerialEvent::Send && link_.TurnaroundArmed) {
      // The frame has left the port: listen.
      link_.SerialRxText.clear();
      platform::Pause(kTurnaroundMs);
      port_->SetRts(true);
      return;
    }
    if (event != platform::SerialEvent::Receive && port_->InBufferCount() == 0) return;

    port_->SetInputLength(1);
    platform::EventLoop::Current().Pump();
    std::string c = port_->Read();
    // The first character after the request on a line that echoed it may be the echo of its
    // last character: held aside until the answer shows.
    if (!c.empty() && owedEcho_) {
      if (c.front() == *owedEcho_) {
        heldEcho_ = c.front();
        c.erase(0, 1);
      }
      owedEcho_.reset();
    }
    if (c.empty()) return;  // a handler inside the pump took it
    CollectSerialText(link_, c);
  } catch (const std::exception&) {
    // Failures inside an event handler are swallowed: the next character starts afresh.
  }
}

}  // namespace scalelink::link
