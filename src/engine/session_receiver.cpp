#include "engine/session_receiver.h"

#include <utility>

#include "link/command_table.h"
#include "link/frame_layout.h"

namespace scalelink::engine {

namespace {

constexpr std::size_t kHeader = static_cast<std::size_t>(link::FrameLength(0));

std::uint8_t At(std::string_view frame, std::size_t i) {
  return static_cast<std::uint8_t>(frame[i]);
}

}  // namespace

Awaited Awaited::ForRow(std::uint8_t row) {
  return For(row, link::BuiltInRow(row));
}

Awaited Awaited::For(std::uint8_t row, const link::CommandDescriptor& descriptor) {
  return Awaited{row, descriptor.AnswerCode, descriptor.AnswerLength};
}

void SessionReceiver::Await(const Awaited& awaited) {
  awaited_ = awaited;
  wrongLength_ = false;
}

void SessionReceiver::StopAwaiting() {
  awaited_.reset();
}

Reception SessionReceiver::Arrive(std::string_view bytes, std::int64_t nowMs) {
  return Take(joiner_.Arrive(bytes, nowMs));
}

Reception SessionReceiver::Expire(std::int64_t nowMs) {
  return Take(joiner_.Expire(nowMs));
}

Reception SessionReceiver::Take(link::JoinResult joined) {
  Reception out;
  for (std::size_t i = 0; i < joined.Dropped.size(); ++i) {
    const link::DroppedPiece& piece = joined.Dropped[i];
    if (i < kNoticesPerArrival) out.Dropped.push_back(link::Describe(piece));
    // The awaited answer that never became whole came with the wrong length: the exchange
    // goes on waiting for a right one. An activation takes any length, so none is wrong.
    if (awaited_ && piece.Reason == link::DropReason::Incomplete && piece.Bytes >= kHeader &&
        piece.Code == awaited_->AnswerCode && piece.Code != link::kSalePacketCode &&
        awaited_->Row != link::ActivateScale) {
      wrongLength_ = true;
    }
  }
  if (joined.Dropped.size() > kNoticesPerArrival) {
    out.Dropped.push_back(std::to_string(joined.Dropped.size() - kNoticesPerArrival) +
                          " more pieces that were no frame");
  }
  std::size_t taken = 0;
  for (std::string& frame : joined.Frames) {
    if (taken == kMaxReadyFrames) break;
    ++taken;
    TakeFrame(std::move(frame), out);
  }
  if (joined.Frames.size() > taken) {
    out.Dropped.push_back(std::to_string(joined.Frames.size() - taken) +
                          " frames more than a scale sends at once");
  }
  if (!out.Outcome) out.ReportsBeforeAnswer = out.Reports.size();
  if (joiner_.ShouldClose()) out.Close = link::Describe(joiner_.GetVerdict());
  return out;
}

// Every frame the joiner hands out is whole and verified, so at least a header.
void SessionReceiver::TakeFrame(std::string frame, Reception& out) {
  const std::uint8_t code = At(frame, 2);
  // A report is never an answer: no command is answered with its code.
  if (code == link::kSalePacketCode) {
    std::optional<std::vector<link::SaleRecord>> records = link::DecodeSaleReport(frame);
    if (!records) {
      out.Dropped.push_back("a sale report whose length byte " + std::to_string(At(frame, 3)) +
                            " announces no whole records");
      return;
    }
    out.Reports.push_back(ReportFrame{At(frame, 1), std::move(*records), std::move(frame)});
    return;
  }
  if (!awaited_) return;  // an answer nobody waits for: dropped
  if (code == link::kRefusalCode) {
    out.Outcome = Status::Refused;
    out.ReportsBeforeAnswer = out.Reports.size();
    awaited_.reset();
    return;
  }
  if (code != awaited_->AnswerCode) return;
  TakeAnswer(std::move(frame), out);
}

void SessionReceiver::TakeAnswer(std::string frame, Reception& out) {
  if (awaited_->Row != link::ActivateScale) {
    if (frame.size() != awaited_->AnswerLength) {
      wrongLength_ = true;
      return;
    }
    out.Outcome = Status::Answered;
    out.ReportsBeforeAnswer = out.Reports.size();
    out.Frame = std::move(frame);
    awaited_.reset();
    return;
  }
  // An activation's acknowledgement counts, in its length byte, the sale data it carries: its
  // first five bytes are the answer, and records it carries are a report like any other, so
  // that none is lost.
  out.Outcome = Status::Answered;
  out.ReportsBeforeAnswer = out.Reports.size();
  const int length = At(frame, 3);
  if (link::IsSaleDataLength(length)) {
    out.SaleRecordCount = static_cast<std::uint8_t>(length / link::kSaleRecordBytes);
    if (length > 0) {
      if (std::optional<std::vector<link::SaleRecord>> records = link::DecodeSaleReport(frame)) {
        out.Reports.push_back(ReportFrame{At(frame, 1), std::move(*records), frame});
      }
    }
  }
  out.Frame = frame.substr(0, kHeader);
  awaited_.reset();
}

}  // namespace scalelink::engine
