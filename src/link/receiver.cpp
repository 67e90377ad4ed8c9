#include "link/receiver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"

namespace scalelink::link {

namespace {

// The frame receiver's states. Which one a byte meets is fixed by its position in the frame
// (ReceivePosition) and by the length the receiver expects; the flags carry the outcome.
enum class FrameStep { Header, Code, Length, Last, Body, Overflow, kCount };

FrameStep StepAt(const LinkState& state, int p) {
  if (p > static_cast<int>(kBufferSize)) return FrameStep::Overflow;
  if (p <= 2) return FrameStep::Header;
  if (p == 3) return FrameStep::Code;
  if (p == 4) return FrameStep::Length;
  if (p == state.InFlight.ExpectedAnswerLength) return FrameStep::Last;
  return FrameStep::Body;
}

void FailAnswer(LinkState& state) {
  state.InFlight.WaitingAnswer = false;
  state.InFlight.AnswerOk = false;
}

std::uint8_t At(const LinkState& state, int p) {
  return state.ReceiveBuffer(static_cast<std::size_t>(p));
}

// True when p closes a five-byte group whose check byte does not match its four bytes.
bool GroupCheckFails(const LinkState& state, int p) {
  if (p % 5 != 0) return false;
  return FrameChecksum(At(state, p - 4), At(state, p - 3), At(state, p - 2), At(state, p - 1)) !=
         At(state, p);
}

void OnHeader(LinkState&, int) {}

void OnCode(LinkState& state, int p) {
  if (At(state, p) != kRefusalCode) return;
  state.InFlight.WaitingAnswer = false;
  state.InFlight.FrameInProgress = false;
  state.InFlight.ScaleRefused = true;
}

// An acknowledgement may carry sale records (ten bytes each); its length byte then tells how long
// the whole answer is.
void OnLength(LinkState& state, int p) {
  if (state.InFlight.ExpectedAnswerCode != kAcknowledgeCode) return;
  const int n = At(state, p);
  if (!IsSaleDataLength(n)) {
    FailAnswer(state);
    return;
  }
  state.InFlight.SaleRecordCount = static_cast<std::uint8_t>(n / 10);
  state.InFlight.ExpectedAnswerLength = FrameLength(n);
}

void OnLast(LinkState& state, int p) {
  state.InFlight.FrameInProgress = false;
  if (GroupCheckFails(state, p)) {
    FailAnswer(state);
    return;
  }
  state.InFlight.AnswerOk = true;
}

void OnBody(LinkState& state, int p) {
  if (GroupCheckFails(state, p)) {
    state.InFlight.FrameInProgress = false;
    FailAnswer(state);
  }
  if (p > state.InFlight.ExpectedAnswerLength) FailAnswer(state);
}

// A frame longer than the buffer cannot be the awaited answer. It fails like any other frame that
// runs past its expected length, and the byte is dropped rather than written past the buffer.
void OnOverflow(LinkState& state, int) {
  FailAnswer(state);
}

using StepHandler = void (*)(LinkState&, int);
constexpr std::array<StepHandler, static_cast<std::size_t>(FrameStep::kCount)> kStepHandlers{
    OnHeader, OnCode, OnLength, OnLast, OnBody, OnOverflow};

// An activation's answer is more than a plain acknowledgement when its length byte announces
// data, or when it is a refusal, which the frame receiver must see.
bool AnnouncesData(std::string_view answer) {
  if (answer.size() < 4) return false;
  return static_cast<std::uint8_t>(answer[3]) != 0 ||
         static_cast<std::uint8_t>(answer[2]) == kRefusalCode;
}

// The length of the frame an answer's length byte announces; a length byte no sale data can have
// claims the whole text, which the frame receiver then fails at that byte.
std::size_t AnnouncedLength(std::string_view answer) {
  const int n = static_cast<std::uint8_t>(answer[3]);
  if (!IsSaleDataLength(n)) return answer.size();
  return std::min(answer.size(), static_cast<std::size_t>(FrameLength(n)));
}

std::string Describe(double x) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.15g", x);
  return text.data();
}

}  // namespace

void ReceiveByte(LinkState& state, int c) {
  state.InFlight.FrameInProgress = true;
  const int p = state.InFlight.ReceivePosition + 1;
  const FrameStep step = StepAt(state, p);
  if (step != FrameStep::Overflow) {
    state.InFlight.ReceivePosition = p;
    state.ReceiveBuffer(static_cast<std::size_t>(p)) = static_cast<std::uint8_t>(c & 0xFF);
  }
  kStepHandlers[static_cast<std::size_t>(step)](state, p);
}

void BufferProcessing(LinkState& state, std::string_view InputStr) {
  std::string_view toLog = InputStr;
  if (state.InFlight.WaitingAnswer) {
    const auto expected =
        static_cast<std::size_t>(std::max(0, state.InFlight.ExpectedAnswerLength));
    if (state.InFlight.CurrentCommand == ActivateScale && InputStr.size() > expected) {
      if (!AnnouncesData(InputStr)) {
        // The scale sent a sale packet right behind its plain activation acknowledgement.
        Convert(state, InputStr.substr(0, expected));
        state.InFlight.AnswerOk = true;
        state.InFlight.SaleRecordCount = 0;  // what the acknowledgement's length byte announced
        toLog = InputStr.substr(expected);
      } else {
        // The acknowledgement carries the sales itself: one frame, checked whole by the frame
        // receiver; anything behind the length it announces came separately. The accepted
        // frame is logged as well, so that the host can poll the sales it carries.
        const std::string_view frame = InputStr.substr(0, AnnouncedLength(InputStr));
        for (const char c : frame) {
          ReceiveByte(state, static_cast<unsigned char>(c));
          if (!state.InFlight.WaitingAnswer) break;
        }
        if (!state.InFlight.AnswerOk) return;
        AppendPacket(state, std::string(), std::string(frame));
        if (frame.size() == InputStr.size()) return;
        toLog = InputStr.substr(frame.size());
      }
    } else if (InputStr.size() == expected) {
      for (const char c : InputStr) {
        ReceiveByte(state, static_cast<unsigned char>(c));
        if (!state.InFlight.WaitingAnswer) break;
      }
      return;
    } else {
      return;  // wrong length: the exchange reports it when its wait ends
    }
  }
  const std::size_t row = AppendPacket(state, std::string(), std::string(toLog));
  Convert(state, toLog);
  if (state.Log(row).Code == kSalePacketCode) state.InFlight.ExpectedAnswerCode = kSalePacketCode;
}

void CollectSerialText(LinkState& state, std::string_view chars) {
  std::string& rx = state.SerialRxText;
  rx.append(chars.substr(0, kMaxSerialText - std::min(rx.size(), kMaxSerialText)));

  if (state.InFlight.WaitingAnswer) {
    // Once the scale has started to answer, the silence allowed between its characters shrinks;
    // an activation's answer may pause while the scale gathers its sales.
    if (state.InFlight.CurrentCommand == ActivateScale) return;
    if (rx.size() == 1) {
      state.InFlight.WaitLimit = state.InFlight.CommandTimeout;
    } else {
      state.InFlight.WaitLimit -= 1;
    }
    return;
  }

  // Nobody asked: a sale report the scale sends on its own is logged once it is whole.
  if (rx.size() > 3 && static_cast<std::uint8_t>(rx[2]) == kSalePacketCode) {
    const int n = static_cast<std::uint8_t>(rx[3]);
    if (IsSaleDataLength(n)) state.ExpectedSaleLength = FrameLength(n);
  }
  if (rx.size() > 4 && static_cast<int>(rx.size()) == state.ExpectedSaleLength) {
    BufferProcessing(state, rx);
    rx.clear();
  } else if (SerialTextFull(state)) {
    rx.clear();  // longer than any report: noise, not a message
  }
}

bool SerialTextFull(const LinkState& state) {
  return state.SerialRxText.size() >= kMaxSerialText;
}

std::int16_t Convert(LinkState& state, std::string_view msg) {
  const std::size_t count = std::min(msg.size(), kBufferSize);
  for (std::size_t i = 1; i <= count; ++i) {
    state.ReceiveBuffer(i) = static_cast<std::uint8_t>(msg[i - 1]);
  }
  return 0;
}

std::size_t LogRowOf(const PacketLog& log, double Index) {
  if (!std::isfinite(Index)) return 0;
  // Ties go to the even neighbour.
  const double below = std::floor(Index);
  const double fraction = Index - below;
  const bool up = fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0);
  const double row = up ? below + 1.0 : below;
  if (row < 1.0 || row > static_cast<double>(log.Rows())) return 0;
  return static_cast<std::size_t>(row);
}

void ChangeToReadState(LinkState& state, double Index) {
  const std::size_t row = LogRowOf(state.Log, Index);
  if (row == 0) {
    throw std::out_of_range("ChangeToReadState: index " + Describe(Index) +
                            " names no packet log row (1.." + std::to_string(state.Log.Rows()) +
                            ")");
  }
  state.Log(row).Consumed = true;
}

void ReadPacketCodes(PacketRecord& record) {
  const std::string& data = record.Data;
  record.Code = data.size() >= 3 ? static_cast<std::uint8_t>(data[2]) : 0;
  record.Aux = record.Code == kSalePacketCode ? static_cast<std::uint8_t>(data[1]) : 0;
}

std::size_t AppendPacket(LinkState& state, std::string ip, std::string data) {
  const std::size_t row = state.PacketCount + 1;
  PacketRecord& record = state.Log.Grow(row);
  record = PacketRecord{std::move(ip), std::move(data), 0, false, 0};
  ReadPacketCodes(record);
  state.PacketCount = row;
  return row;
}

}  // namespace scalelink::link
