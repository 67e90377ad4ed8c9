#include "link/dispatch.h"

#include <string>
#include <utility>

#include "link/command_table.h"
#include "link/frame_layout.h"
#include "link/receiver.h"

namespace scalelink::link {

namespace {

// An activation acknowledgement without sale records is a bare header.
constexpr std::size_t kAcknowledgeLength = FrameLength(0);

bool LengthMatches(const Exchange& exchange, std::size_t length) {
  return exchange.ExpectedAnswerLength >= 0 &&
         length == static_cast<std::size_t>(exchange.ExpectedAnswerLength);
}

}  // namespace

void StoreLanArrival(LinkState& state, std::string ip, std::string data) {
  if (data.size() > kMaxLanMessage) data.resize(kMaxLanMessage);
  state.PacketCount = 1;
  PacketRecord& row = state.Log(1);
  row.IP = std::move(ip);
  row.Data = std::move(data);
  row.Consumed = false;
}

LanMessage DispatchLanMessage(LinkState& state, std::size_t row, SaleAnnouncer& announcer) {
  PacketRecord& record = state.Log(row);
  ReadPacketCodes(record);
  if (record.Data.size() < 3) return LanMessage::Short;

  if (record.Code == kSalePacketCode) {
    // A report that lands while an exchange waits must not spoil it: the exchange keeps what it
    // expects and an answer it has already accepted.
    const bool exchangeWaiting = state.ExchangeDepth > 0;
    if (!exchangeWaiting) state.InFlight.ExpectedAnswerCode = kSalePacketCode;
    // The announcement may run a nested exchange that rewrites the log: record is not used after.
    announcer.AnnounceSalePacket(row);
    if (!exchangeWaiting) state.InFlight.AnswerOk = false;
    return LanMessage::SalePacket;
  }

  if (record.IP != state.InFlight.CurrentIP) return LanMessage::LoggedOnly;
  // A scale that will not carry out the command says so instead of answering: waiting on would
  // only end in the time limit.
  if (record.Code == kRefusalCode && state.ExchangeDepth > 0 && !state.InFlight.AnswerOk) {
    state.InFlight.ScaleRefused = true;
    return LanMessage::Refused;
  }
  if (record.Code != state.InFlight.ExpectedAnswerCode) return LanMessage::LoggedOnly;
  // An activation may carry a sale packet behind its acknowledgement, so any length will do.
  if (!LengthMatches(state.InFlight, record.Data.size()) &&
      state.InFlight.CurrentCommand != ActivateScale) {
    state.InFlight.AnswerOk = false;
    return LanMessage::WrongLength;
  }
  state.InFlight.AnswerOk = true;
  state.InFlight.AnswerIndex = row;
  state.InFlight.AcceptedAnswer = record;
  return LanMessage::Accepted;
}

std::optional<std::string> NextLanMessage(const LinkState& state, std::string_view ip,
                                          std::deque<LanFrame>& frames) {
  if (frames.empty()) return std::nullopt;
  LanFrame first = std::move(frames.front());
  frames.pop_front();
  std::string message = std::move(first.Bytes);
  const bool awaitedActivation =
      (state.ExchangeDepth > 0 && state.InFlight.CurrentCommand == ActivateScale &&
       ip == state.InFlight.CurrentIP) ||
      (state.Pass != nullptr && state.Pass->Awaiting(std::string(ip)) != nullptr);
  const bool acknowledgement =
      message.size() >= 3 && static_cast<std::uint8_t>(message[2]) == kAcknowledgeCode;
  if (awaitedActivation && acknowledgement && !frames.empty() &&
      frames.front().Arrival == first.Arrival) {
    message += frames.front().Bytes;
    frames.pop_front();
  }
  return message;
}

void TakeLanAnswer(LinkState& state, SaleAnnouncer& announcer) {
  TakeLanAnswer(state, Exchange(state.InFlight), announcer);
}

void TakeLanAnswer(LinkState& state, const Exchange& exchange, SaleAnnouncer& announcer) {
  // Work from the copy taken at acceptance: another scale's message may have reused the row
  // since, and the row is touched only while it still holds this answer.
  const PacketRecord& answer = exchange.AcceptedAnswer;
  PacketRecord* row = nullptr;
  if (state.Log.Has(exchange.AnswerIndex)) {
    PacketRecord& stored = state.Log(exchange.AnswerIndex);
    if (stored.Data == answer.Data && stored.IP == answer.IP) row = &stored;
  }
  const bool carriesMore = exchange.CurrentCommand == ActivateScale &&
                           !LengthMatches(exchange, answer.Data.size()) &&
                           answer.Data.size() > kAcknowledgeLength;
  if (!carriesMore) {
    Convert(state, answer.Data);
    if (row) row->Consumed = true;
    return;
  }
  const std::string ack = answer.Data.substr(0, kAcknowledgeLength);
  Convert(state, ack);
  if (row) {
    row->Data = ack;
    row->Consumed = true;
  }
  // Appending may grow the log and move its rows: row is not used after this.
  const std::size_t rest = AppendPacket(state, answer.IP, answer.Data.substr(kAcknowledgeLength));
  if (state.Log(rest).Code == kSalePacketCode) announcer.AnnounceSalePacket(rest);
}

}  // namespace scalelink::link
