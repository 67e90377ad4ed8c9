// What a session makes of what its connection sends, without sockets: the awaited answer, and
// only it; reports whenever they come; what is dropped, and when a connection earns closing.
#include "engine/session_receiver.h"

#include "engine/echo_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/frame_joiner.h"
#include "sales/sale_records.h"

namespace scalelink::engine {
namespace {

using link::BuildFrame;

std::string Weight() {
  return BuildFrame(36, {0x12, 0x34, 0x56, 0});
}
// A frame with the acknowledgement code, bare unless a payload is given.
std::string Ack(std::vector<std::uint8_t> payload = {}) {
  return BuildFrame(link::kAcknowledgeCode, payload);
}
// Encoded records are placed back to back with nothing between them. Only the payload's length
// shows how many there are.
std::vector<std::uint8_t> RecordBytes(const std::vector<link::SaleRecord>& sales) {
  std::vector<std::uint8_t> payload;
  for (const auto& s : sales) {
    const auto bytes = link::EncodeSaleRecord(s);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  return payload;
}
// A sale-packet frame holding count numbered records starting at 1. The repeat value goes to
// BuildFrame as its third argument, and Report(0) has an empty payload.
std::string Report(int count, std::uint8_t repeat = 0) {
  return BuildFrame(link::kSalePacketCode, RecordBytes(sales::test::NumberedSales(1, count)),
                    repeat);
}

// Each case sets one expected result per field of the Reception. An empty outcome means the
// arrival ended no exchange, and wrongLength is what SawWrongLength must report afterwards.
struct Case {
  const char* name;
  int row;  // 0: nothing awaited
  std::string arrival;
  std::optional<Status> outcome;
  std::string frame = {};  // of the answer
  std::uint8_t saleRecordCount = 0;
  std::vector<std::size_t> reports = {};  // records per report
  std::size_t reportsBefore = 0;
  std::size_t dropped = 0;
  bool wrongLength = false;
};

TEST(SessionReceiver, TakesTheAwaitedAnswerAndOnlyIt) {
  const std::string wrong = BuildFrame(36, {1, 2, 3, 4, 5, 6, 7, 8});
  const std::string twoInAck = Ack(RecordBytes(sales::test::NumberedSales(5, 2)));
  const std::string ackOf7 = BuildFrame(link::kAcknowledgeCode, {1, 2, 3, 4, 5, 6, 7});
  const std::string refusal = BuildFrame(link::kRefusalCode, {});
  // An acknowledgement carrying records is answered with its first five bytes and a record count
  // of 2, and those records also come out as a report. A seven-byte payload holds no whole record,
  // so it yields only the five-byte header. Row 10 takes only a bare acknowledgement, so data in
  // one counts as the wrong length. A report with a 25-byte payload is dropped.
  const Case cases[] = {
      {"the answer", 35, Weight(), Status::Answered, Weight()},
      {"the right code with the wrong length", 35, wrong, std::nullopt, "", 0, {}, 0, 0, true},
      {"the wrong length, then the right one",
       35,
       wrong + Weight(),
       Status::Answered,
       Weight(),
       0,
       {},
       0,
       0,
       true},
      {"a refusal", 35, refusal, Status::Refused, ""},
      {"another command's answer", 35, BuildFrame(38, {1, 2, 3, 4, 5, 6}), std::nullopt, ""},
      {"a report, then the answer",
       35,
       Report(2) + Weight(),
       Status::Answered,
       Weight(),
       0,
       {2},
       1},
      {"the answer, then a report", 35, Weight() + Report(3), Status::Answered, Weight(), 0, {3}},
      {"two answers: only the first is this exchange's", 35,
       Weight() + BuildFrame(36, {9, 9, 9, 0}), Status::Answered, Weight()},
      {"an activation's acknowledgement with a report behind it",
       19,
       Ack() + Report(3),
       Status::Answered,
       Ack(),
       0,
       {3}},
      {"an acknowledgement that carries two records",
       19,
       twoInAck,
       Status::Answered,
       twoInAck.substr(0, 5),
       2,
       {2}},
      {"an acknowledgement whose length announces no records", 19, ackOf7, Status::Answered,
       ackOf7.substr(0, 5)},
      {"an acknowledgement to a command that expects a bare one", 10, Ack(), Status::Answered,
       Ack()},
      {"an acknowledgement with data where a bare one is expected",
       10,
       twoInAck,
       std::nullopt,
       "",
       0,
       {},
       0,
       0,
       true},
      {"an answer nobody waits for", 0, Weight() + refusal, std::nullopt, ""},
      {"a report nobody waits for", 0, Report(10, 7), std::nullopt, "", 0, {10}},
      {"a report of no sales", 0, Report(0), std::nullopt, "", 0, {0}},
      {"a report whose length byte is 25",
       35,
       link::BuildFrame(link::kSalePacketCode, std::vector<std::uint8_t>(25, 1)),
       std::nullopt,
       "",
       0,
       {},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionReceiver receiver;
    if (c.row != 0) receiver.Await(Awaited::ForRow(static_cast<std::uint8_t>(c.row)));
    // Arrive's second argument is the arrival time in milliseconds. Piece deadlines are measured
    // from it.
    const Reception r = receiver.Arrive(c.arrival, 1000);
    EXPECT_EQ(r.Outcome, c.outcome);
    EXPECT_EQ(r.Frame, c.frame);
    EXPECT_EQ(r.SaleRecordCount, c.saleRecordCount);
    std::vector<std::size_t> records;
    for (const ReportFrame& report : r.Reports) records.push_back(report.Records.size());
    EXPECT_EQ(records, c.reports);
    // When nothing was answered, every report counts as coming before the answer.
    EXPECT_EQ(r.ReportsBeforeAnswer, c.outcome ? c.reportsBefore : r.Reports.size());
    EXPECT_EQ(r.Dropped.size(), c.dropped);
    EXPECT_EQ(receiver.SawWrongLength(), c.wrongLength);
    // The receiver is still waiting exactly when a row was awaited and no outcome came.
    EXPECT_EQ(receiver.Awaiting(), c.row != 0 && !c.outcome);
    // None of these arrivals should close the connection.
    EXPECT_FALSE(r.Close);
  }
}

TEST(SessionReceiver, AReportKeepsItsBytesRepeatAndRecords) {
  SessionReceiver receiver;
  const std::string frame = Report(3, 7);
  const Reception r = receiver.Arrive(frame, 0);
  ASSERT_EQ(r.Reports.size(), 1u);
  EXPECT_EQ(r.Reports[0].Repeat, 7);
  EXPECT_EQ(r.Reports[0].Frame, frame);
  EXPECT_EQ(r.Reports[0].Records, sales::test::NumberedSales(1, 3));
}

// An answer in pieces is joined; one whose rest never comes is the awaited code with the wrong
// length, and the exchange goes on waiting.
TEST(SessionReceiver, JoinsPiecesAndDropsOneLeftIncomplete) {
  SessionReceiver receiver;
  receiver.Await(Awaited::ForRow(link::ReadWeight));
  // Three bytes make an incomplete piece with no outcome. The rest, arriving at 500, completes it.
  EXPECT_FALSE(receiver.Arrive(Weight().substr(0, 3), 0).Outcome);
  const Reception whole = receiver.Arrive(Weight().substr(3), 500);
  EXPECT_EQ(whole.Outcome, Status::Answered);
  EXPECT_EQ(whole.Frame, Weight());

  receiver.Await(Awaited::ForRow(link::ReadWeight));
  // An incomplete seven-byte piece is held without being dropped. Its deadline is the arrival time
  // plus kPieceWaitMs.
  EXPECT_TRUE(receiver.Arrive(Weight().substr(0, 7), 2000).Dropped.empty());
  ASSERT_EQ(receiver.PieceDeadline(), 2000 + link::kPieceWaitMs);
  // The test takes kPieceWaitMs to be 1000. The deadline is 3000, so nothing is dropped at 2999
  // and the piece goes at 3000.
  EXPECT_TRUE(receiver.Expire(2999).Dropped.empty());
  const Reception expired = receiver.Expire(3000);
  EXPECT_EQ(expired.Dropped.size(), 1u);
  EXPECT_FALSE(expired.Outcome);
  // The dropped piece counts as the wrong length, the exchange goes on waiting, and no piece
  // deadline remains.
  EXPECT_TRUE(receiver.SawWrongLength());
  EXPECT_TRUE(receiver.Awaiting());
  EXPECT_FALSE(receiver.PieceDeadline());
}

TEST(SessionReceiver, AConnectionThatSendsNoFramesEarnsClosing) {
  // Every arrival of this frame fails its check and is dropped.
  std::string bad = Report(2);
  bad[14] = static_cast<char>(bad[14] ^ 1);  // a check byte
  SessionReceiver receiver;
  Reception r;
  std::int64_t now = 0;
  // The frame is sent up to kHostileDropsInARow times, 10 ms apart, and sending stops as soon as
  // Close is set.
  for (int k = 0; k < link::kHostileDropsInARow && !r.Close; ++k)
    r = receiver.Arrive(bad, now += 10);
  EXPECT_TRUE(r.Close);
  EXPECT_FALSE(r.Dropped.empty());
}

TEST(SessionReceiver, AFloodOfFramesIsCutAtWhatAScaleSendsAtOnce) {
  std::string flood;
  // This sends kMaxReadyFrames + 8 whole reports in one arrival.
  for (std::size_t k = 0; k < kMaxReadyFrames + 8; ++k) flood += Report(1);
  SessionReceiver receiver;
  const Reception r = receiver.Arrive(flood, 0);
  EXPECT_EQ(r.Reports.size(), kMaxReadyFrames);
  // The first kMaxReadyFrames reports are delivered, and the rest is told as a single dropped
  // entry rather than eight.
  EXPECT_EQ(r.Dropped.size(), 1u);
}

TEST(SessionReceiver, StopAwaitingDropsALateAnswer) {
  SessionReceiver receiver;
  receiver.Await(Awaited::ForRow(link::ReadWeight));
  // After StopAwaiting, the answer is neither taken nor counted as dropped.
  receiver.StopAwaiting();
  const Reception r = receiver.Arrive(Weight(), 0);
  EXPECT_FALSE(r.Outcome);
  EXPECT_TRUE(r.Dropped.empty());
}

// On a line that hears the PC, the first byte after the request may be the echo of its last one
// or the scale's own first byte: either way the answer and the reports come out whole, and
// nothing is told as dropped.
TEST(EchoGuard, TellsTheEchoFromTheScalesFirstByte) {
  const std::string activate = link::BuildRequest(link::BuiltInRow(link::ActivateScale), {});
  const std::string weigh = link::BuildRequest(link::BuiltInRow(link::ReadWeight), {});
  ASSERT_EQ(activate.back(), '\0') << "ends in the byte every frame begins with";
  // What was heard during writing lacks the request's last byte, so that byte's echo is still
  // owed.
  const std::string echoing = activate.substr(0, activate.size() - 1);
  struct Case {
    const char* name;
    std::string request;
    std::string heard;  // while it was written
    std::vector<std::string> arrivals;
    std::string answer;
    std::vector<std::size_t> reports = {};  // records per report
  };
  // In each case the first byte after the request may be the owed echo or the start of the answer.
  // A line that echoes nothing owes no echo at all.
  const Case cases[] = {
      {"the echo, then the answer", activate, echoing, {'\0' + Ack()}, Ack()},
      {"the echo alone, then the answer", activate, echoing, {"\0", Ack()}, Ack()},
      {"no echo: the answer begins with its byte", activate, echoing, {Ack()}, Ack()},
      {"no echo, the answer a byte at first",
       activate,
       echoing,
       {Ack().substr(0, 1), Ack().substr(1, 2), Ack().substr(3)},
       Ack()},
      {"no echo: a report first", activate, echoing, {Report(2) + Ack()}, Ack(), {2}},
      {"the echo, the answer and a report behind it",
       activate,
       echoing,
       {'\0' + Ack() + Report(1)},
       Ack(),
       {1}},
      {"the echo of another byte", weigh, weigh.substr(0, 4), {weigh.back() + Weight()}, Weight()},
      {"the echo owed and not heard", weigh, weigh.substr(0, 4), {Weight()}, Weight()},
      {"a line that does not echo", activate, "", {Ack()}, Ack()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The awaited row is read from byte 2 of the request.
    const int row = static_cast<std::uint8_t>(c.request[2]);
    SessionReceiver receiver;
    receiver.Await(Awaited::ForRow(static_cast<std::uint8_t>(row)));
    EchoGuard guard;
    guard.Listen(c.request, c.heard);
    std::optional<Status> outcome;
    std::string answer;
    std::vector<std::size_t> reports;
    std::size_t dropped = 0;
    std::int64_t now = 0;
    for (const std::string& bytes : c.arrivals) {
      // The guard stands in front of the receiver. It settles on the owed echo and hands the rest
      // of the bytes on.
      const Reception r = guard.Arrive(receiver, bytes, now += 2);
      if (r.Outcome) {
        EXPECT_FALSE(outcome) << "answered twice";
        outcome = r.Outcome;
        answer = r.Frame;
      }
      for (const ReportFrame& f : r.Reports) reports.push_back(f.Records.size());
      dropped += r.Dropped.size();
    }
    EXPECT_EQ(outcome, Status::Answered);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(dropped, 0u);
    // By the end, every case has decided whether the echo came.
    EXPECT_FALSE(guard.Undecided());
    EXPECT_FALSE(receiver.Awaiting());
  }
}

}  // namespace
}  // namespace scalelink::engine
