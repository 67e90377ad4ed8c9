// The serial receive path: any text handed to BufferProcessing while an exchange of any row waits
// (or none does), piece after piece, or collected character by character as the port delivers it
// and handed on when the line falls quiet.
//
// Input: row (1 + byte % 50), flags (bit 0: an exchange waits; bit 1: character by character;
// bits 2-5: rows already in the log, 0 / 3 / 999 / 9999), then pieces of text.
#include <string>

#include "input.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "link/receiver.h"

namespace scalelink::fuzz {
namespace {

using namespace link;

struct Before {
  std::size_t packetCount;
  bool answerOk;
  bool waiting;
  int position;
  int expectedLength;
};

Before Snapshot(const LinkState& s) {
  return {s.PacketCount, s.InFlight.AnswerOk, s.InFlight.WaitingAnswer, s.InFlight.ReceivePosition,
          s.InFlight.ExpectedAnswerLength};
}

std::uint8_t At(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

// What an answer must be for the receiver to accept it, read straight from the text: every check
// byte right, except the plain acknowledgement an activation may carry a sale packet behind.
bool AcceptableAnswer(std::string_view text, std::uint8_t row, int expectedLength) {
  if (row != ActivateScale) {
    return static_cast<int>(text.size()) == expectedLength && FrameChecksValid(text);
  }
  if (text.size() < 4) return false;
  const bool plainAckAhead = text.size() > 5 && At(text, 3) == 0 && At(text, 2) != kRefusalCode;
  const int n = At(text, 3);
  const bool wholeFrame =
      IsSaleDataLength(n) && text.size() >= static_cast<std::size_t>(FrameLength(n)) &&
      FrameChecksValid(text.substr(0, static_cast<std::size_t>(FrameLength(n))));
  return plainAckAhead || wholeFrame;
}

void CheckAfter(const LinkState& s, const Before& before, std::string_view text, std::uint8_t row) {
  FUZZ_CHECK(s.InFlight.ReceivePosition >= 0 &&
             s.InFlight.ReceivePosition <= static_cast<int>(kBufferSize));
  FUZZ_CHECK(s.InFlight.ExpectedAnswerLength >= 0 &&
             s.InFlight.ExpectedAnswerLength <= static_cast<int>(kBufferSize));
  FUZZ_CHECK(s.SerialRxText.size() <= kMaxSerialText);

  // Rows count on from where they were, without gaps, and every row exists.
  FUZZ_CHECK(s.PacketCount >= before.packetCount);
  FUZZ_CHECK(s.PacketCount <= s.Log.Rows());
  const std::size_t added = s.PacketCount - before.packetCount;
  // One text is one message, or an activation's answer with what came behind it.
  FUZZ_CHECK(added <= 1 || (added == 2 && before.waiting && row == ActivateScale));
  std::size_t bytes = 0;
  for (std::size_t r = before.packetCount + 1; r <= s.PacketCount; ++r) {
    const PacketRecord& record = s.Log(r);
    FUZZ_CHECK(record.IP.empty());
    FUZZ_CHECK(!record.Consumed);
    FUZZ_CHECK(text.find(record.Data) != std::string_view::npos);
    const std::uint8_t code = record.Data.size() >= 3 ? At(record.Data, 2) : 0;
    FUZZ_CHECK(record.Code == code);
    FUZZ_CHECK(record.Aux == (code == kSalePacketCode ? At(record.Data, 1) : 0));
    bytes += record.Data.size();
  }
  FUZZ_CHECK(bytes <= text.size());

  // An answer is accepted only while an exchange waits, and only when the text holds it.
  if (s.InFlight.AnswerOk && !before.answerOk) {
    FUZZ_CHECK(before.waiting);
    if (before.position == 0) FUZZ_CHECK(AcceptableAnswer(text, row, before.expectedLength));
  }
  if (s.InFlight.ScaleRefused && before.position == 0 && before.waiting) {
    FUZZ_CHECK(text.size() >= 3 && At(text, 2) == kRefusalCode);
  }
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scalelink::link;
  using namespace scalelink::fuzz;
  Input in(data, size);
  static FreshLinkState fresh;
  LinkState& s = fresh.Next();
  const auto row = static_cast<std::uint8_t>(1 + in.Byte() % 50);
  const std::uint8_t flags = in.Byte();
  // Rows already counted; 9999 (growth at 10000, slow under the sanitizers) in one input of 16.
  static constexpr std::size_t kLogged[] = {0, 3, 999, 3, 0, 3, 999, 3,
                                            0, 3, 999, 3, 0, 3, 999, 9999};
  s.PacketCount = kLogged[(flags >> 2) & 15];
  if (s.PacketCount > 0) s.Log.Grow(s.PacketCount);

  ResetReceiveState(s);
  ClearReceiveBuffer(s);
  LoadRow(s, row);
  s.InFlight.AnswerOk = false;
  s.InFlight.WaitingAnswer = (flags & 1) != 0;
  const bool byCharacter = (flags & 2) != 0;

  while (!in.Empty()) {
    const std::string piece = in.Piece();
    if (!byCharacter) {
      const Before before = Snapshot(s);
      BufferProcessing(s, piece);
      CheckAfter(s, before, piece, row);
      continue;
    }
    // The port delivers one character per event; the exchange's wait hands on what it collected
    // once the line is quiet (here: at the end of the piece) or the text is full. Between
    // exchanges a character may complete a sale report, which is logged from the text so far.
    for (char c : piece) {
      const Before before = Snapshot(s);
      const std::string heard = s.SerialRxText + c;
      CollectSerialText(s, std::string_view(&c, 1));
      if (!before.waiting) CheckAfter(s, before, heard, row);
      if (s.InFlight.WaitingAnswer && SerialTextFull(s)) break;
    }
    if (s.InFlight.WaitingAnswer) {
      const Before before = Snapshot(s);
      const std::string text = s.SerialRxText;
      BufferProcessing(s, text);
      CheckAfter(s, before, text, row);
      s.InFlight.WaitingAnswer = false;  // the exchange is over
      s.SerialRxText.clear();
    }
  }
  return 0;
}
