// The RS-232 side: one half-duplex port, frames written a character at a time with RTS dropped,
// and answers collected until the line falls quiet.
#include <cstdint>
#include <exception>
#include <string>

#include "control/scale_control.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "link/receiver.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "platform/timer.h"
#include "values/scoped.h"

namespace scalelink {

namespace {

constexpr const char* kSlowLine = "9600,n,8,1";    // NetWork False
constexpr const char* kFastLine = "115200,n,8,1";  // NetWork True

// A character heard more recently than this: the scale is still talking, the line is busy.
constexpr std::int32_t kLineBusyMs = 40;
// After dropping RTS the line settles for more than this before the first character.
constexpr double kSettleMs = 50;
// A line that has not settled this long after the exchange began is busy.
constexpr std::int64_t kMaxSettleMs = 1000;
// The scale's receiver takes the request one character at a time, this far apart.
constexpr std::int64_t kCharacterGapMs = 10;
// After the last character has left the port, before raising RTS to listen.
constexpr std::int64_t kTurnaroundMs = 1;
// Added to the command's time before the first answer character has arrived.
constexpr float kFirstCharacterMarginMs = 60 + 10;
// Added to every quiet-time limit.
constexpr double kQuietMarginMs = 40;

}  // namespace

bool ZelvorScaleOCX3::OpenSerialPort() {
  try {
    if (!serial_->IsOpen()) {
      serial_->SetCommPort(commPort_);  // a value loaded from the property bag is checked here
      serial_->SetSettings(netWork_ ? kFastLine : kSlowLine);
      serial_->Open();
    }
    serial_->SetRts(true);
    link::Link().TurnaroundArmed = true;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ZelvorScaleOCX3::CloseSerialPort() {
  if (!serial_->IsOpen()) return;
  serial_->Close();
  serial_->SetRts(false);
}

void ZelvorScaleOCX3::WaitForDuePass() {
  auto& link = link::Link();
  // A due pass runs at a tick of the timer that finds no command busy. A running pass is beneath
  // this call on the thread's stack, and a busy command or a stopped timer keeps a due one from
  // starting: waiting for either would never end.
  auto due = [this, &link] {
    return link.PollingActive && !link.PassRunning && !link.CommandBusy &&
           activationTimer_->Enabled();
  };
  platform::EventLoop::Current().RunUntil([&due] { return !due(); }, platform::kNoDeadline);
}

void ZelvorScaleOCX3::TransactSerial(std::uint8_t row) {
  auto& link = link::Link();
  WaitForDuePass();
  ScopedValue busy(link.CommandBusy, true);
  link.InFlight.AnswerOk = false;
  errNumber_ = ErrNone;
  // Another exchange owns the line, its text and its flags: leave all of them alone.
  if (link.InFlight.WaitingAnswer || link.SerialExchangeRunning) {
    errNumber_ = ErrLineBusy;
    return;
  }
  if (!link.SerialRxText.empty() && platform::Stopwatch::Current().ElapsedMs() < kLineBusyMs) {
    errNumber_ = ErrLineBusy;
    return;
  }

  // Cleared however the exchange ends: a flag left set would refuse every later serial exchange
  // with ErrNumber 2. The count lets a re-activation after a LAN sale wait for this exchange.
  ScopedValue running(link.SerialExchangeRunning, true, false);
  ScopedCount depth(link.ExchangeDepth);
  ++link.ExchangesStarted;
  if (OpenSerialPort()) {
    try {
      serial_->SetRts(false);
      link.TurnaroundArmed = false;
      link::ResetReceiveState(link);
      ClearAnswers();
      link::LoadRow(link, row);
      const std::string frame = link::AssembleRequest(link, row);

      // Every port event restarts the stopwatch, so the line has settled once it has been quiet
      // that long. A scale that never stops talking keeps the line busy: nothing is sent.
      platform::Stopwatch::Current().Restart();
      const std::int64_t giveUp = platform::NowMs() + kMaxSettleMs;
      if (platform::WaitOnStopwatch([giveUp] { return platform::NowMs() >= giveUp; }, kSettleMs)) {
        serial_->SetRts(true);
        link.SerialRxText.clear();
        errNumber_ = ErrLineBusy;
        return;
      }
      // The pauses between characters let no event run: nothing may come between the
      // characters of one frame, neither another command's frame nor a handler's pump.
      for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i > 0) platform::Pause(kCharacterGapMs);
        serial_->Write(frame.substr(i, 1));
      }

      link.TurnaroundArmed = true;
      serial_->SetRts(true);
      link.SerialRxText.clear();  // our own characters, heard back while RTS was down
      ManageEVRecieve();
    } catch (const std::exception&) {
      link.InFlight.AnswerOk = false;  // the port failed under the exchange: no answer
    }
    if (!link.InFlight.AnswerOk) {
      errNumber_ = link.InFlight.ScaleRefused      ? ErrRefused
                   : link.InFlight.FrameInProgress ? ErrWrongLength
                                          : ErrNoAnswer;
    }
  }
  link.SerialRxText.clear();
}

void ZelvorScaleOCX3::ManageEVRecieve() {
  auto& link = link::Link();
  link.InFlight.WaitLimit = link.InFlight.CommandTimeout + kFirstCharacterMarginMs;
  {
    ScopedValue waiting(link.InFlight.WaitingAnswer, true, false);
    // Every port event restarts the stopwatch and may lower WaitLimit: the wait ends once the
    // line has been quiet that long.
    platform::Stopwatch::Current().Restart();
    // A scale that never falls quiet is cut off once it has sent more than any answer holds.
    platform::WaitOnStopwatch([&link] { return link::SerialTextFull(link); },
                              [&link] { return link.InFlight.WaitLimit + kQuietMarginMs; });
    link::BufferProcessing(link, link.SerialRxText);
  }
}

void ZelvorScaleOCX3::BufferProcessing(std::string_view InputStr) {
  link::BufferProcessing(link::Link(), InputStr);
}

void ZelvorScaleOCX3::OnSerialEvent() {
  try {
    auto& link = link::Link();
    const platform::SerialEvent event = serial_->LastEvent();
    WaitForDuePass();
    ScopedValue busy(link.CommandBusy, true);
    platform::Stopwatch::Current().Restart();

    if (event == platform::SerialEvent::Send && link.TurnaroundArmed) {
      // The frame has left the port: listen.
      link.SerialRxText.clear();
      platform::Pause(kTurnaroundMs);
      serial_->SetRts(true);
      return;
    }
    if (event != platform::SerialEvent::Receive && serial_->InBufferCount() == 0) return;

    serial_->SetInputLength(1);
    platform::EventLoop::Current().Pump();
    const std::string c = serial_->Read();
    if (c.empty()) return;  // a handler inside the pump took it
    link::CollectSerialText(link, c);
  } catch (const std::exception&) {
    // Failures inside an event handler are swallowed: the next character starts afresh.
  }
}

}  // namespace scalelink
