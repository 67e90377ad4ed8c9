// The serial line: its one scale is the session of IP "", its requests go out paced for the
// scale once the line is quiet, and its bytes go through the same receive path as a
// connection's. The scale (or a raw line) sits at the far end of a pseudo-terminal on the
// test's thread, so a virtual clock runs every wait at once and the timings are exact.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "platform/serial_port.h"
#include "sim/scale_records.h"
#include "sim/serial_device.h"

namespace scalelink::engine::test {
namespace {

using sales::test::NumberedSales;
using sim::Faults;

// Real time a virtual-clock wait gives characters in flight through the pseudo-terminal before
// it moves the clock on: far longer than a round trip, so a busy machine does not make it flaky.
constexpr int kSettleMs = 60;

const std::string kWeightRequest("\x00\x00\x23\x00\x52", 5);
const std::string kActivate("\x00\x00\x13\x01\x05\x00\x00\x00\x00\x00", 10);
const std::string kAcknowledge("\x00\x00\x13\x01\x05\xAA\x00\x00\x00\x0D", 10);

// Until the line's first character: RTS down, then more than 50 ms of quiet.
constexpr std::int64_t kSettled = 51;
// A row's answer wait on the line once its request is out: its time, and 110 ms of margin.
constexpr std::int64_t AnswerWait(std::int64_t timeMs) {
  return timeMs + 110;
}
constexpr std::int64_t kWeightTimeMs = 40;
constexpr std::int64_t kActivationTimeMs = 2000;

class EngineSerialTest : public EngineTest {
 protected:
  void SetUp() override { UseDevice(scale.DevicePath()); }
  void TearDown() override {
    EngineTest::TearDown();
    ::unsetenv("SCALELINK_COM1");
  }
  static void UseDevice(const std::string& path) { ::setenv("SCALELINK_COM1", path.c_str(), 1); }
  // An engine with its serial line open on COM1.
  void OpenLine(bool fast = false, Engine::Options options = {}) {
    Make(options);
    engine->OpenSerial(1, fast);
  }
  std::uint64_t LineConnection() const { return engine->Scale("")->Connection; }

  sim::SerialScaleDevice scale;
};

TEST_F(EngineSerialTest, TheLineIsTheSessionOfTheEmptyIP) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  EXPECT_TRUE(engine->SerialOpen());
  ASSERT_TRUE(RunUntil([&] { return ups.size() == 1; }));
  EXPECT_EQ(ups[0].IP, "");
  const std::vector<ScaleState> all = engine->Scales();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].IP, "");
  EXPECT_TRUE(all[0].Connected);
  EXPECT_EQ(all[0].Connection, ups[0].Connection);

  scale.State().Weight = 0x123456;
  const Result r = engine->Call("", ReadWeight());
  EXPECT_EQ(r.Outcome, Status::Answered);
  EXPECT_EQ(r.Frame, link::BuildFrame(36, {0x12, 0x34, 0x56}));
  EXPECT_EQ(r.Answer().Data(3), 0x56);
  EXPECT_EQ(scale.Heard(), kWeightRequest) << "the request, and nothing but the request";
  EXPECT_EQ(scale.LineBaud(), 9600);
  EXPECT_EQ(engine->Scale("")->Queued, 0u);
  EXPECT_TRUE(notices.empty());
  // Another IP is another session: none is connected.
  EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::NotConnected);
}

// The far end is a bare pseudo-terminal: when each character of a request arrives shows the
// pacing, and the line's speed shows the setting.
TEST_F(EngineSerialTest, ARequestGoesOutACharacterAtATimeOnceTheLineHasSettled) {
  platform::VirtualClock clock(kSettleMs);
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "slow");
    platform::PseudoTerminalPair line;
    std::vector<std::pair<std::int64_t, std::string>> heard;
    line.OnData([&](std::string_view chunk) {
      heard.emplace_back(platform::NowMs(), std::string(chunk));
      if (line.ReceivedCount() == kWeightRequest.size()) {
        line.TakeReceived();
        line.Write(link::BuildFrame(36, {1, 2, 3}));
      }
    });
    UseDevice(line.SlavePath());
    OpenLine(fast);
    EXPECT_EQ(line.LineBaud(), fast ? 115200 : 9600);
    const std::int64_t start = platform::NowMs();
    const Result r = engine->Call("", ReadWeight());
    EXPECT_EQ(r.Outcome, Status::Answered);
    ASSERT_EQ(heard.size(), kWeightRequest.size());
    for (std::size_t k = 0; k < heard.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(heard[k].second, kWeightRequest.substr(k, 1));
      const std::int64_t due = start + kSettled + 10 * static_cast<std::int64_t>(k);
      EXPECT_GE(heard[k].first, due);
      EXPECT_LE(heard[k].first, due + 2);
    }
    engine.reset();
  }
}

TEST_F(EngineSerialTest, AProductMemoryWrittenIsReadBack) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  const sim::Payload record =
      sim::EncodeMemoryRecord(sim::Product("\xD8\xB3\xDB\x8C\xD8\xA8", 4500));
  // Memory 7, and the record without its two totals, as the row sends it.
  std::vector<std::uint8_t> write = {0, 7};
  write.insert(write.end(), record.begin(), record.begin() + sim::kShortMemoryRecordBytes);
  const Result written = engine->Call("", {link::WriteDirectMemory, {write}});
  ASSERT_EQ(written.Outcome, Status::Answered);
  EXPECT_EQ(written.Frame, link::BuildFrame(link::kAcknowledgeCode, {}));
  EXPECT_EQ(scale.State().Memories[7].UnitPrice, 4500u);

  const Result read = engine->Call("", {link::ReadDirectMemory, {{0, 7}}});
  ASSERT_EQ(read.Outcome, Status::Answered);
  const sim::Payload stored = sim::EncodeMemoryRecord(scale.State().Memories[7]);
  for (int j = 1; j <= sim::kShortMemoryRecordBytes; ++j) {
    EXPECT_EQ(read.Answer().Data(j), record[j - 1]) << "payload byte " << j;
  }
  for (int j = 1; j <= sim::kMemoryRecordBytes; ++j) {
    EXPECT_EQ(read.Answer().Data(j), stored[j - 1]) << "payload byte " << j;
  }
}

TEST_F(EngineSerialTest, ASilentScaleGetsTheRowsTimeAndTheLineGoesOn) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  scale.SetFaults(Faults{.Silent = true});
  const std::int64_t start = platform::NowMs();
  const Result silent = engine->Call("", ReadWeight());
  EXPECT_EQ(silent.Outcome, Status::NoAnswer);
  EXPECT_EQ(silent.ErrNumber(), 3);
  // Settling, four gaps between the five characters, then the answer wait.
  const std::int64_t waited = kSettled + 40 + AnswerWait(kWeightTimeMs);
  EXPECT_GE(platform::NowMs() - start, waited);
  EXPECT_LE(platform::NowMs() - start, waited + 3);

  scale.ClearFaults();
  EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, Status::Answered);
  EXPECT_EQ(scale.Requests().size(), 2u);
}

// When the answer comes decides the outcome: it must begin within the wait; begun, it gets the
// time any frame has to become whole.
TEST_F(EngineSerialTest, AnAnswerMustBeginWithinTheWaitAndMayFinishAfterIt) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  struct Case {
    const char* name;
    Faults faults;
    Status outcome;
  };
  const std::int64_t wait = AnswerWait(kWeightTimeMs);
  const Case cases[] = {
      {"at once", {}, Status::Answered},
      {"late, within the wait", {.DelayMs = static_cast<int>(wait) - 20}, Status::Answered},
      {"after the wait", {.DelayMs = static_cast<int>(wait) + 30}, Status::NoAnswer},
      {"begun within the wait, its rest long after it",
       {.DelayMs = static_cast<int>(wait) - 20, .SplitGapMs = 400},
       Status::Answered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale.SetFaults(c.faults);
    EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, c.outcome);
    // A late answer arrives after its exchange has ended, and is no one's.
    RunUntil([] { return false; }, 500);
  }
  scale.ClearFaults();
  EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, Status::Answered);
}

TEST_F(EngineSerialTest, FaultyAnswersEndAsOnTheLan) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  struct Case {
    const char* name;
    Faults faults;
    Status outcome;
  };
  const Case cases[] = {
      {"refusal", {.Refuse = true}, Status::Refused},
      {"bad check byte", {.BadCheck = true}, Status::NoAnswer},
      {"a byte short", {.LengthChange = -1}, Status::WrongLength},
      {"another command's answer", {.AnswerCode = 38}, Status::NoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale.SetFaults(c.faults);
    const Result r = engine->Call("", ReadWeight());
    EXPECT_EQ(r.Outcome, c.outcome);
    EXPECT_TRUE(r.Frame.empty());
    scale.ClearFaults();
    EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, Status::Answered);
  }
}

// Requests queue on the line's session and go out one at a time, each after the last has ended.
TEST_F(EngineSerialTest, RequestsTakeTheLineOneAtATimeInOrder) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  scale.SetFaults(Faults{.DelayMs = 30});
  Results results;
  const std::uint8_t rows[] = {link::ReadWeight, link::ReadVersion, link::ReadScaleInfo};
  for (const std::uint8_t row : rows) engine->Submit("", {row, {}}, results.Next());
  EXPECT_EQ(engine->Scale("")->Queued, 3u);
  ASSERT_TRUE(RunUntil([&] { return results.All(); }));
  EXPECT_EQ(results.order, (std::vector<std::size_t>{0, 1, 2}));
  const std::uint8_t codes[] = {36, 38, 16};
  std::string sent;
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(results.Of(k), Status::Answered) << k;
    EXPECT_EQ(static_cast<std::uint8_t>(results.byRequest[k]->Frame[2]), codes[k]);
    sent += link::BuildRequest(link::BuiltInRow(rows[k]), {});
  }
  EXPECT_EQ(scale.Heard(), sent) << "no request began before the one ahead of it had ended";
}

// An activation brings the stored sales (behind its acknowledgement or inside it); acknowledging
// each report from its handler brings the next, until none is left.
TEST_F(EngineSerialTest, ActivationBringsStoredSalesAndAcknowledgingMovesThemOn) {
  platform::VirtualClock clock(kSettleMs);
  for (const sim::ActivationReply reply :
       {sim::ActivationReply::AckThenReport, sim::ActivationReply::SalesInAck}) {
    const bool inAck = reply == sim::ActivationReply::SalesInAck;
    SCOPED_TRACE(inAck ? "sales inside the acknowledgement" : "a report behind it");
    scale.ClearRequests();
    reports.clear();
    activations.clear();
    scale.Options().Activation = reply;
    scale.Options().ActivationRepeat = 4;
    const std::vector<link::SaleRecord> stored = NumberedSales(100, 13);
    scale.StoreSales(stored);
    OpenLine();
    std::vector<Status> acknowledged;
    engine->OnSaleReport([&](const SaleReport& r) {
      engine->Acknowledge(r, [&](const Result& a) { acknowledged.push_back(a.Outcome); });
    });
    Results results;
    engine->Activate("", false, results.Next());
    ASSERT_TRUE(RunUntil([&] { return results.All() && acknowledged.size() == 2; }));
    RunUntil([] { return false; }, 3000);  // nothing more comes

    const Result& first = *results.byRequest[0];
    EXPECT_EQ(first.Outcome, Status::Answered);
    EXPECT_EQ(first.Frame.size(), 5u);
    EXPECT_EQ(first.SaleRecordCount, inAck ? 10 : 0);
    ASSERT_EQ(reports.size(), 2u);
    std::vector<link::SaleRecord> delivered = reports[0].Records;
    delivered.insert(delivered.end(), reports[1].Records.begin(), reports[1].Records.end());
    EXPECT_EQ(delivered, stored);
    for (const SaleReport& r : reports) {
      EXPECT_EQ(r.IP, "");
      EXPECT_EQ(r.Connection, LineConnection());
      EXPECT_EQ(r.Repeat, inAck ? 0 : 4);
      EXPECT_EQ(static_cast<std::uint8_t>(r.Frame[2]),
                inAck ? link::kAcknowledgeCode : link::kSalePacketCode);
    }
    EXPECT_EQ(acknowledged, (std::vector<Status>{Status::Answered, Status::Answered}));
    EXPECT_TRUE(scale.State().SaleMemory.empty());
    EXPECT_EQ(scale.Requests(), (std::vector<std::string>{kActivate, kAcknowledge, kAcknowledge}));
    ASSERT_EQ(activations.size(), 3u);
    EXPECT_FALSE(activations[0].BeforeSale);
    EXPECT_TRUE(activations[2].BeforeSale);
    EXPECT_TRUE(engine->Scale("")->Activated);
    EXPECT_TRUE(notices.empty());
    engine.reset();
  }
}

// A scale that sends its report a while after its acknowledgement: the next request waits for
// it rather than going out over it.
TEST_F(EngineSerialTest, AReportBehindAnAcknowledgementIsNotTalkedOver) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  const std::vector<link::SaleRecord> sales = NumberedSales(1, 2);
  std::size_t requestsAtReport = 0;
  engine->OnSaleReport([&](const SaleReport&) { requestsAtReport = scale.Requests().size(); });
  auto& loop = platform::EventLoop::Current();
  // Half a second after the activation has reached it, the scale sends its report.
  std::optional<std::int64_t> pushAt;
  const auto timer = loop.AddTimer(10, true, [&] {
    if (!pushAt && !scale.Requests().empty()) pushAt = platform::NowMs() + 500;
    if (pushAt && platform::NowMs() >= *pushAt) {
      scale.PushSales(sales);
      pushAt = platform::kNoDeadline;
    }
  });
  Results results;
  engine->Activate("", false, results.Next());
  engine->Submit("", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return results.All() && reports.size() == 1; }));
  loop.Remove(timer);
  EXPECT_EQ(results.Of(0), Status::Answered);
  EXPECT_EQ(results.Of(1), Status::Answered);
  EXPECT_EQ(reports[0].Records, sales);
  EXPECT_EQ(requestsAtReport, 1u) << "the weight request went out before the report came";
  EXPECT_TRUE(notices.empty());
}

TEST_F(EngineSerialTest, AReportTheScaleSendsOnItsOwnIsAReport) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  const std::vector<link::SaleRecord> idle = NumberedSales(10, 3);
  scale.PushSales(idle, 2);
  ASSERT_TRUE(RunUntil([&] { return reports.size() == 1; }));
  EXPECT_EQ(reports[0].IP, "");
  EXPECT_EQ(reports[0].Repeat, 2);
  EXPECT_EQ(reports[0].Records, idle);

  // While an answer is awaited: the answer leaves late, the report comes before it.
  scale.State().Weight = 77;
  scale.SetCommandFaults(link::ReadWeight, Faults{.DelayMs = 100});
  const std::vector<link::SaleRecord> waiting = NumberedSales(20, 1);
  Results results;
  engine->Submit("", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return scale.Requests().size() == 1; }));
  scale.PushSales(waiting);
  ASSERT_TRUE(RunUntil([&] { return results.All() && reports.size() == 2; }));
  EXPECT_EQ(reports[1].Records, waiting);
  EXPECT_EQ(results.Of(0), Status::Answered);
  EXPECT_EQ(results.byRequest[0]->Frame, link::BuildFrame(36, {0, 0, 77}));
  EXPECT_TRUE(notices.empty());
}

// A half-duplex line that hears the PC: every character of a request comes back while it is
// written, and the last one after the PC has turned to listen, or not. The activation's request
// ends in the byte its answer begins with, so the first byte heard can be either.
TEST_F(EngineSerialTest, EveryExchangeSucceedsOnALineThatEchoesTheRequest) {
  platform::VirtualClock clock(kSettleMs);
  for (const bool echoLast : {false, true}) {
    SCOPED_TRACE(echoLast ? "the last character echoed too" : "all but the last echoed");
    scale.Options().EchoWhileWriting = true;
    scale.Options().EchoLastCharacter = echoLast;
    scale.State().Weight = 1234;
    scale.StoreSales(NumberedSales(1, 2));
    reports.clear();
    OpenLine();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const Result weight = engine->Call("", ReadWeight());
      EXPECT_EQ(weight.Outcome, Status::Answered);
      EXPECT_EQ(weight.Frame, link::BuildFrame(36, {0, 0x04, 0xD2}));
      EXPECT_EQ(
          engine->Call("", {link::ReadDirectMemory, {{0, static_cast<std::uint8_t>(1 + round)}}})
              .Outcome,
          Status::Answered);
    }
    Results results;
    engine->Activate("", false, results.Next());
    ASSERT_TRUE(RunUntil([&] { return results.All() && reports.size() == 1; }));
    EXPECT_EQ(results.Of(0), Status::Answered);
    EXPECT_EQ(reports[0].Records, NumberedSales(1, 2));
    EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, Status::Answered);
    EXPECT_TRUE(notices.empty()) << notices[0].Detail;
    engine.reset();
  }
}

// A scale that streams bytes without end. Talking before the request, it keeps the line from
// falling quiet: the request gives up as the line busy and never goes out. Talking as its
// answer, the wait ends in its time. The line stays open and is read afresh once it has been
// found to send nothing but noise; once the noise stops, the next request is answered.
TEST_F(EngineSerialTest, ALineThatNeverFallsQuietHoldsNoRequestForEver) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  std::mt19937 noise(7);
  const auto garbage = [&] {
    std::string bytes(30, '\0');
    for (char& c : bytes) c = static_cast<char>(noise() & 0xFF);
    return bytes;
  };
  const struct {
    const char* name;
    bool waitForRequest;
    std::size_t requests;
    std::int64_t longest;  // the exchange ends within this
  } cases[] = {
      {"before the request", false, 0, 40 + 1000},
      {"as its answer", true, 1, kSettled + 40 + AnswerWait(kWeightTimeMs) + 1000},
  };
  auto& loop = platform::EventLoop::Current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scale.ClearRequests();
    scale.SetFaults(Faults{.Silent = true});  // the stream is all it says
    notices.clear();
    const auto stream = loop.AddTimer(20, true, [&] {
      if (!c.waitForRequest || !scale.Requests().empty()) scale.PushBytes(garbage());
    });
    const std::int64_t start = platform::NowMs();
    const Result r = engine->Call("", ReadWeight());
    EXPECT_LE(platform::NowMs() - start, c.longest + 5);
    if (c.waitForRequest) {
      EXPECT_NE(r.Outcome, Status::Answered);
    } else {
      EXPECT_EQ(r.Outcome, Status::LineBusy);
      EXPECT_EQ(r.ErrNumber(), 2);
    }
    EXPECT_EQ(scale.Requests().size(), c.requests);

    // Long enough for the receive path to give up on the stream as a whole.
    RunUntil([] { return false; }, 1000);
    loop.Remove(stream);
    bool readAfresh = false;
    for (const Notice& n : notices) {
      readAfresh = readAfresh || n.Detail.find("read afresh") != std::string::npos;
    }
    EXPECT_TRUE(readAfresh);
    EXPECT_TRUE(engine->SerialOpen());
    EXPECT_TRUE(downs.empty());
    EXPECT_TRUE(reports.empty()) << "noise is no sale report";

    scale.ClearFaults();
    EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, Status::Answered);
  }
}

TEST_F(EngineSerialTest, ClosingTheLineCancelsItsRequestsAndEndsItsSession) {
  platform::VirtualClock clock(kSettleMs);
  OpenLine();
  const std::uint64_t first = LineConnection();
  scale.SetFaults(Faults{.DelayMs = 100});
  Results results;
  engine->Submit("", ReadWeight(), results.Next());
  engine->Submit("", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return scale.Requests().size() == 1; }));
  engine->CloseSerial();
  ASSERT_TRUE(RunUntil([&] { return results.All() && downs.size() == 1; }));
  EXPECT_EQ(results.Of(0), Status::Cancelled);
  EXPECT_EQ(results.Of(1), Status::Cancelled);
  EXPECT_EQ(downs[0].IP, "");
  EXPECT_EQ(downs[0].Connection, first);
  EXPECT_FALSE(engine->SerialOpen());
  EXPECT_FALSE(engine->Scale("")->Connected);
  EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, Status::NotConnected);
  engine->CloseSerial();  // nothing more to close
  EXPECT_EQ(downs.size(), 1u);

  // Opened again: a new connection of the same session.
  scale.ClearFaults();
  engine->OpenSerial(1);
  ASSERT_TRUE(RunUntil([&] { return ups.size() == 2; }));
  EXPECT_GT(LineConnection(), first);
  EXPECT_EQ(engine->Scales().size(), 1u);
  EXPECT_EQ(engine->Call("", ReadWeight()).Outcome, Status::Answered);
}

TEST_F(EngineSerialTest, ALineThatCannotBeOpenedLeavesNoSession) {
  Make();
  ::setenv("SCALELINK_COM2", "/nonexistent/scalelink-tty", 1);
  EXPECT_THROW(engine->OpenSerial(0), std::out_of_range);
  EXPECT_THROW(engine->OpenSerial(5), std::out_of_range);
  EXPECT_THROW(engine->OpenSerial(2), std::system_error);
  ::unsetenv("SCALELINK_COM2");
  EXPECT_FALSE(engine->SerialOpen());
  EXPECT_FALSE(engine->Scale("").has_value());
  EXPECT_TRUE(ups.empty());
  engine->Stop();
  EXPECT_THROW(engine->OpenSerial(1), std::logic_error);
}

}  // namespace
}  // namespace scalelink::engine::test
