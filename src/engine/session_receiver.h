#pragma once
// What one scale's connection sends, made into what its session acts on: the awaited answer,
// sale reports, and what was dropped. No I/O and no clock: the engine hands it each arrival with
// the time it was read, and the passing of time, and does the sending, the timers and the
// telling itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "link/command_table.h"
#include "link/frame_joiner.h"
#include "link/sale_record.h"

namespace scalelink::engine {

// Whole frames of one arrival that are handled; more at once is no scale's doing (an answer, or
// an acknowledgement and a report), and is dropped.
constexpr std::size_t kMaxReadyFrames = 32;
// Dropped pieces told one by one per arrival; the rest of a flood as one count.
constexpr std::size_t kNoticesPerArrival = link::kHostileDropsInARow;

// The answer a session waits for once it has sent a request of this command row.
struct Awaited {
  std::uint8_t Row = 0;
  std::uint8_t AnswerCode = 0;
  std::size_t AnswerLength = 0;
  // From the command table. Throws std::out_of_range outside rows 1..50.
  static Awaited ForRow(std::uint8_t row);
  // From the row's descriptor, for a caller that has it already.
  static Awaited For(std::uint8_t row, const link::CommandDescriptor& descriptor);
};

// A sale report as it came, its records decoded.
struct ReportFrame {
  std::uint8_t Repeat = 0;  // the frame's second byte
  std::vector<link::SaleRecord> Records;
  std::string Frame;
};

// What one arrival, or the passing of time, made.
struct Reception {
  // The awaited answer: Answered (Frame holds it; for an activation, the acknowledgement's first
  // five bytes) or Refused (code 85). The receiver then awaits nothing until told again.
  std::optional<Status> Outcome;
  std::string Frame;
  std::uint8_t SaleRecordCount = 0;  // an activation's acknowledgement announced this many
  // Sale reports in the order they came; the first ReportsBeforeAnswer of them came before the
  // answer (all of them when there is none).
  std::vector<ReportFrame> Reports;
  std::size_t ReportsBeforeAnswer = 0;
  // What was dropped that may have mattered (pieces that formed no frame, a report whose length
  // byte announces no whole records, frames beyond kMaxReadyFrames), in words for a notice.
  std::vector<std::string> Dropped;
  // The connection keeps sending what is no frame: it is to be closed, for this reason.
  std::optional<std::string> Close;
};

class SessionReceiver {
 public:
  // Waits for the answer to a request just sent; an earlier wait is forgotten.
  void Await(const Awaited& awaited);
  // Waits no more: the exchange ended without its answer (deadline, cancelled).
  void StopAwaiting();
  bool Awaiting() const { return awaited_.has_value(); }
  // The awaited code came with the wrong length (a whole frame, or a piece that never became
  // whole) since the last Await.
  bool SawWrongLength() const { return wrongLength_; }

  // The bytes of one arrival, read at nowMs (which must not go backwards).
  Reception Arrive(std::string_view bytes, std::int64_t nowMs);
  // Gives up on a piece whose time is up; call it at PieceDeadline().
  Reception Expire(std::int64_t nowMs);
  std::optional<std::int64_t> PieceDeadline() const { return joiner_.Deadline(); }
  // The stream breaks off (a serial line turning to send): a waiting piece is dropped and what
  // comes next starts afresh. What is awaited stays awaited.
  Reception CutOff() { return Take(joiner_.CutOff()); }

  // Forgets everything: for a new connection.
  void Reset() { *this = SessionReceiver{}; }
  const link::JoinerStats& Stats() const { return joiner_.Stats(); }

 private:
  Reception Take(link::JoinResult joined);
  void TakeFrame(std::string frame, Reception& out);
  void TakeAnswer(std::string frame, Reception& out);

  link::FrameJoiner joiner_;
  std::optional<Awaited> awaited_;
  bool wrongLength_ = false;
};

}  // namespace scalelink::engine
