// The engine's receive path of one connection (SessionReceiver), under any bytes in any splits at
// any pace, with the session starting and ending its waits in between. Whatever comes in, only
// the awaited answer ends a wait, and only once: with the awaited code and length (an activation:
// its acknowledgement's header); every report handed out verifies and its records are exactly
// its bytes; what is dropped stays bounded. An exchange of good frames, split anywhere and
// delivered briskly, comes out as exactly its answer and its reports. The serial line's path is
// the same receiver behind the echo guard, the stream cut off whenever the PC writes: the same
// holds there, with the echo of the request's last character ahead of the exchange or not.
//
// Input: a mode byte, then a row selector. Bit 1 of the mode: the serial line's path, its
// request ending in the byte that follows. Bit 0 of the mode clear, any bytes: then arrivals,
// each a meta byte (bit 0: the piece timer fires first; bit 1: the session starts waiting for
// the row's answer (on the line: having written its request on a line that echoes); bit 2: it
// stops waiting; bits 3-7: milliseconds passed, times 40) and a piece. Bit 0 set, a good
// exchange: reports before and after the answer (counts, then per report its repeat byte, record
// count and record bytes), the answer's payload bytes, then the sizes of the arrivals that carry
// the stream, a few milliseconds apart; on the line, bit 2 of the mode: the echo came back
// ahead of the stream.
#include <string>
#include <vector>

#include "engine/echo_guard.h"
#include "engine/session_receiver.h"
#include "input.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "link/sale_record.h"

namespace scalelink::fuzz {
namespace {

using namespace link;
using engine::Awaited;
using engine::EchoGuard;
using engine::Reception;
using engine::ReportFrame;
using engine::SessionReceiver;
using engine::Status;

// The rows a command uses; selector byte modulo their count.
std::vector<std::uint8_t> UsedRows() {
  std::vector<std::uint8_t> rows;
  for (int r = 1; r <= 50; ++r) {
    if (BuiltInRow(static_cast<std::uint8_t>(r)).Code != 0)
      rows.push_back(static_cast<std::uint8_t>(r));
  }
  return rows;
}

std::uint8_t At(const std::string& frame, std::size_t i) {
  return static_cast<std::uint8_t>(frame[i]);
}

void CheckReport(const ReportFrame& report) {
  const std::string& f = report.Frame;
  FUZZ_CHECK(f.size() >= 5 && FrameChecksValid(f));
  FUZZ_CHECK(At(f, 2) == kSalePacketCode || At(f, 2) == kAcknowledgeCode);
  FUZZ_CHECK(static_cast<int>(f.size()) == FrameLength(At(f, 3)));
  FUZZ_CHECK(IsSaleDataLength(At(f, 3)));
  FUZZ_CHECK(report.Records.size() == At(f, 3) / static_cast<std::size_t>(kSaleRecordBytes));
  FUZZ_CHECK(report.Repeat == At(f, 1));
  for (std::size_t k = 0; k < report.Records.size(); ++k) {
    const SaleRecordBytes bytes = EncodeSaleRecord(report.Records[k]);
    for (int j = 0; j < kSaleRecordBytes; ++j) {
      const int position = PayloadPosition(static_cast<int>(k) * kSaleRecordBytes + j + 1);
      FUZZ_CHECK(bytes[j] == At(f, static_cast<std::size_t>(position - 1)));
    }
  }
}

// A request whose last character is `last`, and what a line that echoes brings back of it while
// it is written: all of it but that character.
constexpr std::string_view kWritten("\x00\x00\x13\x01", 4);

class Checked {
 public:
  // line: the serial line's path, its requests ending in `last`.
  Checked(std::uint8_t row, bool line = false, char last = 0)
      : awaited_(Awaited::ForRow(row)), line_(line), request_(std::string(kWritten) + last) {}

  void Await() {
    if (line_) {
      // The stream breaks off while the request is written, and the line listens after it.
      const Reception cut = receiver_.CutOff();
      FUZZ_CHECK(!cut.Outcome && cut.Reports.empty() && !cut.Close && cut.Dropped.size() <= 1);
      FUZZ_CHECK(!receiver_.PieceDeadline());
      guard_.Listen(request_, kWritten);
    }
    receiver_.Await(awaited_);
    awaiting_ = true;
    FUZZ_CHECK(receiver_.Awaiting() && !receiver_.SawWrongLength());
  }
  void StopAwaiting() {
    receiver_.StopAwaiting();
    guard_.Forget();
    awaiting_ = false;
    FUZZ_CHECK(!receiver_.Awaiting());
  }
  Reception Arrive(const std::string& bytes, std::int64_t nowMs) {
    return Check(line_ ? guard_.Arrive(receiver_, bytes, nowMs) : receiver_.Arrive(bytes, nowMs));
  }
  Reception Expire(std::int64_t nowMs) {
    Reception r = Check(line_ ? guard_.Expire(receiver_, nowMs) : receiver_.Expire(nowMs));
    const auto deadline = receiver_.PieceDeadline();
    FUZZ_CHECK(!deadline || *deadline > nowMs);
    return r;
  }

 private:
  Reception Check(Reception r) {
    const bool wasAwaiting = awaiting_;
    FUZZ_CHECK(!r.Outcome || wasAwaiting);
    if (r.Outcome) {
      FUZZ_CHECK(*r.Outcome == Status::Answered || *r.Outcome == Status::Refused);
      FUZZ_CHECK(!receiver_.Awaiting());
    }
    if (r.Outcome == Status::Answered) {
      FUZZ_CHECK(FrameChecksValid(r.Frame) && At(r.Frame, 2) == awaited_.AnswerCode);
      if (awaited_.Row == ActivateScale) {
        FUZZ_CHECK(r.Frame.size() == 5);
        FUZZ_CHECK(r.SaleRecordCount <= kMaxSales);
      } else {
        FUZZ_CHECK(r.Frame.size() == awaited_.AnswerLength && r.SaleRecordCount == 0);
      }
    } else {
      FUZZ_CHECK(r.Frame.empty() && r.SaleRecordCount == 0);
    }
    FUZZ_CHECK(r.ReportsBeforeAnswer <= r.Reports.size());
    FUZZ_CHECK(r.Reports.size() <= engine::kMaxReadyFrames);
    for (const ReportFrame& report : r.Reports) CheckReport(report);
    // Notices of drops, a bad-length report per frame, and one for a flood.
    FUZZ_CHECK(r.Dropped.size() <= engine::kNoticesPerArrival + 1 + engine::kMaxReadyFrames + 1);
    // Once earned, closing stays earned (the line cuts its stream off whenever it writes).
    if (closing_ && !line_) FUZZ_CHECK(r.Close.has_value());
    closing_ = r.Close.has_value();
    awaiting_ = receiver_.Awaiting();
    return r;
  }

  SessionReceiver receiver_;
  Awaited awaited_;
  bool line_;
  std::string request_;
  EchoGuard guard_;
  bool awaiting_ = false;
  bool closing_ = false;
};

void AnyBytes(Input& in, std::uint8_t row, bool line) {
  Checked c(row, line, static_cast<char>(in.Byte()));
  std::int64_t now = 0;
  while (!in.Empty()) {
    const std::uint8_t meta = in.Byte();
    now += (meta >> 3) * 40;
    if (meta & 1) c.Expire(now);
    if (meta & 2) c.Await();
    if (meta & 4) c.StopAwaiting();
    c.Arrive(in.Piece(), now);
  }
}

std::vector<std::uint8_t> Bytes(Input& in, int n) {
  std::vector<std::uint8_t> bytes;
  for (int j = 0; j < n; ++j) bytes.push_back(in.Byte());
  return bytes;
}

struct Sent {
  std::uint8_t Repeat;
  std::vector<SaleRecord> Records;
};

void GoodExchange(Input& in, std::uint8_t row, bool line, bool echoed) {
  const Awaited awaited = Awaited::ForRow(row);
  const char last = line ? static_cast<char>(in.Byte()) : 0;
  std::string stream;
  std::vector<Sent> sent;
  const auto reports = [&](int count) {
    for (int k = 0; k < count; ++k) {
      // On the line a frame read a byte early (from the echo on) takes its code from the repeat
      // byte: one that is a code the receiver acts on could, on crafted records, make a frame
      // of its own. A scale's resend count is no such code.
      const std::uint8_t repeat = line ? in.Byte() % 9 : in.Byte();
      const int records = in.Byte() % (kMaxSales + 1);
      const std::vector<std::uint8_t> payload = Bytes(in, records * kSaleRecordBytes);
      std::vector<SaleRecord> decoded;
      for (int r = 0; r < records; ++r) {
        SaleRecordBytes bytes;
        for (int j = 0; j < kSaleRecordBytes; ++j) bytes[j] = payload[r * kSaleRecordBytes + j];
        decoded.push_back(DecodeSaleRecord(bytes));
      }
      stream += BuildFrame(kSalePacketCode, payload, repeat);
      sent.push_back({repeat, decoded});
    }
  };
  const int before = in.Byte() % 3, after = in.Byte() % 3;
  reports(before);
  // The answer: as long as its row expects; an activation's acknowledgement may carry records.
  const int n = row == ActivateScale ? (in.Byte() % (kMaxSales + 1)) * kSaleRecordBytes
                                     : (static_cast<int>(awaited.AnswerLength) - 5) / 5 * 4;
  const std::string answer = BuildFrame(awaited.AnswerCode, Bytes(in, n));
  FUZZ_CHECK(row == ActivateScale || answer.size() == awaited.AnswerLength);
  stream += answer;
  reports(after);

  // Whether the held byte was the echo or the stream's own is told by the frames that follow;
  // frames crafted to read well a byte late could tell it wrong, so without the echo ahead of
  // a stream that begins with the echo's byte only the invariants are checked.
  const bool telling = !line || echoed || stream.empty() || stream.front() != last;
  if (line && echoed) stream.insert(stream.begin(), last);

  Checked c(row, line, last);
  c.Await();
  std::vector<Reception> got;
  std::int64_t now = 0;
  // At most 4 ms between arrivals of at least one byte: no frame of 150 bytes takes 1000 ms.
  for (std::size_t at = 0; at < stream.size();) {
    const std::uint8_t meta = in.Byte();
    const std::size_t size = std::min<std::size_t>(1 + meta % 160, stream.size() - at);
    now += meta >> 6;
    got.push_back(c.Arrive(stream.substr(at, size), now));
    at += size;
  }
  if (!telling) return;
  std::vector<const ReportFrame*> reported;
  std::size_t answers = 0, reportsBeforeAnswer = 0;
  for (const Reception& r : got) {
    FUZZ_CHECK(r.Dropped.empty() && !r.Close);
    for (std::size_t k = 0; k < r.Reports.size(); ++k) {
      if (!answers && (!r.Outcome || k < r.ReportsBeforeAnswer)) ++reportsBeforeAnswer;
      reported.push_back(&r.Reports[k]);
    }
    if (r.Outcome) {
      ++answers;
      FUZZ_CHECK(*r.Outcome == Status::Answered);
      FUZZ_CHECK(r.Frame == (row == ActivateScale ? answer.substr(0, 5) : answer));
      FUZZ_CHECK(r.SaleRecordCount == (row == ActivateScale ? n / kSaleRecordBytes : 0));
    }
  }
  FUZZ_CHECK(answers == 1);
  FUZZ_CHECK(reportsBeforeAnswer == static_cast<std::size_t>(before));
  // The acknowledgement's own records come as a report too, right behind the answer.
  std::vector<Sent> expected(sent.begin(), sent.begin() + before);
  if (row == ActivateScale && n > 0) {
    std::vector<SaleRecord> carried;
    for (int r = 0; r < n / kSaleRecordBytes; ++r) {
      SaleRecordBytes bytes;
      for (int j = 0; j < kSaleRecordBytes; ++j) {
        bytes[j] =
            At(answer, static_cast<std::size_t>(PayloadPosition(r * kSaleRecordBytes + j + 1) - 1));
      }
      carried.push_back(DecodeSaleRecord(bytes));
    }
    expected.push_back({0, carried});
  }
  expected.insert(expected.end(), sent.begin() + before, sent.end());
  FUZZ_CHECK(reported.size() == expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    FUZZ_CHECK(reported[k]->Repeat == expected[k].Repeat);
    FUZZ_CHECK(reported[k]->Records == expected[k].Records);
  }
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> rows = scalelink::fuzz::UsedRows();
  scalelink::fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::uint8_t row = rows[in.Byte() % rows.size()];
  const bool line = (mode & 2) != 0;
  if (mode & 1) {
    scalelink::fuzz::GoodExchange(in, row, line, (mode & 4) != 0);
  } else {
    scalelink::fuzz::AnyBytes(in, row, line);
  }
  return 0;
}
