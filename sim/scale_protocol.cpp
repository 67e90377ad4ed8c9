/*
 * Carries out the scale's side of the protocol on a ScaleState. RequestReader buffers the PC's
 * bytes and cuts complete frames off by their header, dropping single bytes until a header's check
 * byte matches. Execute screens a frame by length, command code and check bytes, then hands its
 * payload to Carry, which reads or changes the state through the scale_records encoders and
 * decoders. An activation also drains up to ten stored sales through TakeSales, either packed into
 * the acknowledgement or as a sale report built by SalePayload and sent after it.
 */
#include "sim/scale_protocol.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "sim/scale_records.h"

namespace scalelink::sim {

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::uint8_t kLockOn = 170;  // the manager-lock byte that means "on"
constexpr int kRow39Bytes = 100;       // the row's 130-byte answer, whose content no one reads

std::uint8_t Byte(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// The memory number is the first two request bytes, high byte first: {2, 3} gives 515. A request
// shorter than two bytes yields -1, which the callers refuse.
int MemoryNumber(const Payload& request) {
  return request.size() >= 2 ? 256 * request[0] + request[1] : -1;
}

// The answer payload, or nothing when the scale refuses. An empty payload is a plain answer
// without data (the acknowledgement).
std::optional<Payload> Carry(ScaleState& s, link::Command command, const Payload& request) {
  using namespace link;
  // Counts request bytes from 1 and gives 0 past the end, so short write requests read as
  // zero-filled.
  const auto at = [&](std::size_t j) { return j <= request.size() ? request[j - 1] : 0; };
  switch (command) {
    case WriteDescription:
      DecodeDescription(request, s);
      return Payload{};
    case ReadDescription:
      return EncodeDescription(s);
    case WriteFactorNumber:
      // High byte first: payload {0x12, 0x34} stores 0x1234, and ReadFactorNumber hands back the
      // same two bytes.
      s.FactorNumber = static_cast<std::uint16_t>(256 * at(1) + at(2));
      return Payload{};
    case ReadFactorNumber:
      return Payload{static_cast<std::uint8_t>(s.FactorNumber >> 8),
                     static_cast<std::uint8_t>(s.FactorNumber & 0xFF)};
    case ManagerLockOn:
    case ManagerLockOff:
      s.ManagerLock = command == ManagerLockOn;
      return Payload{};
    case ReadScaleInfo:
      return EncodeIdentity(s);
    case WriteScaleInfo:
      DecodeIdentity(request, s);
      return Payload{};
    case WriteClockDate:
      s.Clock = DecodeClock(request);
      return Payload{};
    case ActivateScale:
      // Only the count and the kept byte change here; Execute hands over the stored sales, because
      // it knows the activation style.
      ++s.Activations;
      s.LastActivationByte = at(1);
      return Payload{};
    case WriteDirectMemory: {
      const int no = MemoryNumber(request);
      // Numbers 0..770 are accepted. 771 and above, or a request too short to hold a number, draw
      // a refusal frame instead of an answer.
      if (no < 0 || no >= kMemoryCount) return std::nullopt;
      // Skipping two bytes is in range, because a non-negative number means the request holds at
      // least two. The rest may be 19 or 27 bytes, and DecodeMemoryRecord keeps the fields a short
      // record does not reach.
      const std::span<const std::uint8_t> record(request.begin() + 2, request.end());
      s.Memories[no] = DecodeMemoryRecord(record, s.Memories[no]);
      return Payload{};
    }
    case ReadDirectMemory: {
      const int no = MemoryNumber(request);
      if (no < 0 || no >= kMemoryCount) return std::nullopt;
      return EncodeMemoryRecord(s.Memories[no]);
    }
    case ReadDisplay:
      return EncodeDisplay(s);
    case WritePavilionNumber:
      s.IDNo = at(1);
      s.PavilionNo = at(2);
      return Payload{};
    case WriteAccessCode:
      s.AccessFlags = at(1);
      return Payload{};
    case ReadClockDate:
      return EncodeClock(s.Clock);
    case EraseE2prom:
      EraseEeprom(s);
      return Payload{};
    case DefaultEErom:
      LoadDefaultEeprom(s);
      return Payload{};
    case ReadManagerLock:
      return Payload{static_cast<std::uint8_t>(s.ManagerLock ? kLockOn : 0)};
    case ReadWeight:
      return EncodeWeight(s.Weight);
    case ReadVersion:
      return EncodeVersion(s);
    case Reserved39:
      return Payload(kRow39Bytes, 0);
    case Reserved41:
    case Reserved42:
      return Payload{};
  }
  // Codes that no case handles are refused rather than answered.
  return std::nullopt;
}

// The sale records, ten bytes each, as a frame carries them.
Payload SalePayload(std::span<const sales::SaleRecord> sales) {
  // The size is checked before anything is encoded, so an oversized list throws without building
  // any payload.
  if (sales.size() > static_cast<std::size_t>(sales::kMaxSales)) {
    throw std::invalid_argument("a frame carries at most 10 sales, not " +
                                std::to_string(sales.size()));
  }
  Payload payload;
  for (const sales::SaleRecord& sale : sales) {
    const sales::SaleRecordBytes bytes = sales::EncodeSaleRecord(sale);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  return payload;
}

// Up to ten sales from the front of the sale memory, removed from it.
std::vector<sales::SaleRecord> TakeSales(ScaleState& state) {
  // With fewer than ten stored, all of them are taken; with none stored, the list is empty.
  const std::size_t n =
      std::min(state.SaleMemory.size(), static_cast<std::size_t>(sales::kMaxSales));
  std::vector<sales::SaleRecord> sales(state.SaleMemory.begin(), state.SaleMemory.begin() + n);
  // The sales are copied out before the erase, so each one leaves the sale memory exactly once.
  state.SaleMemory.erase(state.SaleMemory.begin(), state.SaleMemory.begin() + n);
  return sales;
}

}  // namespace

std::optional<std::string> RequestReader::Next() {
  // A header is the first five bytes, and its fifth byte is a check over the first four.
  while (buffer_.size() >= kHeader) {
    if (link::FrameChecksum(Byte(buffer_, 0), Byte(buffer_, 1), Byte(buffer_, 2),
                            Byte(buffer_, 3)) != Byte(buffer_, 4)) {
      // The reader slides by one byte, because a bad header's length byte cannot be used to skip a
      // whole frame.
      buffer_.erase(0, 1);
      ++discarded_;
      continue;
    }
    const auto length = static_cast<std::size_t>(link::FrameLength(Byte(buffer_, 3)));
    // An incomplete frame stays buffered with its header and is checked again when more bytes are
    // fed.
    if (buffer_.size() < length) return std::nullopt;
    std::string frame = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return frame;
  }
  return std::nullopt;
}

Reply Execute(ScaleState& state, std::string_view request, std::uint8_t saleRepeat,
              ActivationReply style) {
  Reply reply;
  // A frame that is too short, or has an unknown code, leaves Result at Unknown with no answer.
  // The code is screened before the check bytes, so an unknown code never reports BadFrame.
  if (request.size() < kHeader) return reply;
  const std::uint8_t code = Byte(request, 2);
  if (code < 1 || code > 50) return reply;
  const link::CommandDescriptor row = link::BuiltInRow(code);
  if (row.Code == 0) return reply;
  if (!link::FrameChecksValid(request)) {
    reply.Result = Outcome::BadFrame;
    return reply;
  }
  const std::optional<Payload> answer =
      Carry(state, static_cast<link::Command>(code), link::FramePayload(request));
  if (!answer) {
    reply.Result = Outcome::Refused;
    reply.Answer = RefusalFrame();
    return reply;
  }
  reply.Result = Outcome::Answered;
  // The taken sales replace the acknowledgement's empty payload, so with none stored the
  // acknowledgement goes out with no records.
  if (code == link::ActivateScale && style == ActivationReply::SalesInAck) {
    reply.Answer = link::BuildFrame(row.AnswerCode, SalePayload(TakeSales(state)));
    return reply;
  }
  reply.Answer = link::BuildFrame(row.AnswerCode, *answer);
  // The trailer is empty when the sale memory is empty. Carry has already counted the activation
  // in both styles.
  if (code == link::ActivateScale) reply.Trailer = TakeSaleReport(state, saleRepeat);
  return reply;
}

std::string RefusalFrame() {
  return link::BuildFrame(link::kRefusalCode, {});
}

std::string SaleReport(std::span<const sales::SaleRecord> sales, std::uint8_t repeat) {
  return link::BuildFrame(link::kSalePacketCode, SalePayload(sales), repeat);
}

std::string TakeSaleReport(ScaleState& state, std::uint8_t repeat) {
  const std::vector<sales::SaleRecord> sales = TakeSales(state);
  // With nothing stored there is no frame at all, rather than a code-20 frame with no records.
  return sales.empty() ? std::string() : SaleReport(sales, repeat);
}

}  // namespace scalelink::sim
