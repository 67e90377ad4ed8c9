// Sale reports: pushed by a scale whenever it likes, or brought by an activation behind its
// acknowledgement; decoded into records, and acknowledged on the connection that brought them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "sim/scale_protocol.h"

namespace scalelink::engine::test {
namespace {

using sales::test::NumberedSales;

const std::string kActivate("\x00\x00\x13\x01\x05\x00\x00\x00\x00\x00", 10);
const std::string kAcknowledge("\x00\x00\x13\x01\x05\xAA\x00\x00\x00\x0D", 10);

TEST_F(EngineTest, APushedReportArrivesWithItsRecordsEvenWhileAnAnswerIsAwaited) {
  Start();
  sim::SimulatedScale& scale = AddScale("127.0.0.2");
  scale.SetWeight(77);
  // The weight answer leaves late: the report comes while the exchange waits for it.
  scale.SetCommandFaults(link::ReadWeight, {.DelayMs = 100});
  Results results;
  engine->Submit("127.0.0.2", ReadWeight(), results.Next());
  ASSERT_TRUE(RunUntil([&] { return scale.RequestCount() == 1; }));
  const std::vector<link::SaleRecord> sales = NumberedSales(40, 3);
  const std::int64_t before = platform::NowMs();
  scale.PushSales(sales, 7);
  ASSERT_TRUE(RunUntil([&] { return results.All() && reports.size() == 1; }));
  const SaleReport& r = reports[0];
  EXPECT_EQ(r.IP, "127.0.0.2");
  EXPECT_EQ(r.Connection, engine->Scale("127.0.0.2")->Connection);
  EXPECT_EQ(r.Repeat, 7);
  EXPECT_EQ(r.Records, sales);
  EXPECT_EQ(r.Frame, sim::SaleReport(sales, 7));
  EXPECT_GE(r.ArrivedMs, before);
  EXPECT_LE(r.ArrivedMs, platform::NowMs());
  EXPECT_EQ(results.Of(0), Status::Answered);
  EXPECT_EQ(results.byRequest[0]->Frame, link::BuildFrame(36, {0, 0, 77}));
  EXPECT_TRUE(notices.empty());
}

// An activation brings the stored sales behind its acknowledgement; acknowledging each report
// from the report's own handler brings the next, until none is left.
TEST_F(EngineTest, ActivationBringsStoredSalesAndAcknowledgingMovesThemOn) {
  Start();
  sim::SimulatedScale& scale = AddScale("127.0.0.2");
  const std::vector<link::SaleRecord> stored = NumberedSales(100, 13);
  scale.StoreSales(stored);
  std::vector<Status> acknowledged;
  std::vector<Status> weights;
  engine->OnSaleReport([&](const SaleReport& r) {
    // A call from inside a handler runs the loop until its own result is in.
    weights.push_back(engine->Call(r.IP, ReadWeight()).Outcome);
    engine->Acknowledge(r, [&](const Result& a) { acknowledged.push_back(a.Outcome); });
  });
  Results results;
  engine->Activate("127.0.0.2", false, results.Next());
  ASSERT_TRUE(RunUntil([&] { return results.All() && acknowledged.size() == 2; }));

  const Result& first = *results.byRequest[0];
  EXPECT_EQ(first.Outcome, Status::Answered);
  EXPECT_EQ(first.Frame, link::BuildFrame(link::kAcknowledgeCode, {}));
  ASSERT_EQ(reports.size(), 2u);
  std::vector<link::SaleRecord> delivered = reports[0].Records;
  delivered.insert(delivered.end(), reports[1].Records.begin(), reports[1].Records.end());
  EXPECT_EQ(delivered, stored);
  EXPECT_EQ(reports[0].Records.size(), 10u);
  EXPECT_EQ(acknowledged, (std::vector<Status>{Status::Answered, Status::Answered}));
  EXPECT_EQ(weights, (std::vector<Status>{Status::Answered, Status::Answered}));
  EXPECT_EQ(scale.StoredSales(), 0u);
  EXPECT_TRUE(engine->Scale("127.0.0.2")->Activated);

  std::vector<std::string> activationsSent;
  for (const std::string& request : scale.Requests()) {
    if (request[2] == link::ActivateScale) activationsSent.push_back(request);
  }
  EXPECT_EQ(activationsSent, (std::vector<std::string>{kActivate, kAcknowledge, kAcknowledge}));
  ASSERT_EQ(activations.size(), 3u);
  EXPECT_FALSE(activations[0].BeforeSale);
  EXPECT_TRUE(activations[1].BeforeSale);
  for (const ActivationOutcome& a : activations) EXPECT_EQ(a.Outcome, Status::Answered);
  // The activation's outcome is heard before the report its answer brought.
  EXPECT_EQ(events[1], "activation 127.0.0.2 Answered");
  EXPECT_EQ(events[2], "report 127.0.0.2");
}

// A scale that puts the records into its acknowledgement: the answer is the first five bytes,
// and the records are a report all the same, not lost.
TEST_F(EngineTest, RecordsCarriedInTheAcknowledgementAreAReport) {
  Start();
  const std::vector<link::SaleRecord> sales = NumberedSales(3, 2);
  std::vector<std::uint8_t> payload;
  for (const auto& s : sales) {
    const auto bytes = link::EncodeSaleRecord(s);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  const std::string answer = link::BuildFrame(link::kAcknowledgeCode, payload);
  AddPeer("127.0.0.2", [&](const std::string&) { return answer; });
  const Result r = engine->Call("127.0.0.2", {link::ReadSaleMemory, {{0}}});
  EXPECT_EQ(r.Outcome, Status::Answered);
  EXPECT_EQ(r.Frame, answer.substr(0, 5));
  EXPECT_EQ(r.SaleRecordCount, 2);
  ASSERT_TRUE(RunUntil([&] { return reports.size() == 1; }));
  EXPECT_EQ(reports[0].Records, sales);
  EXPECT_EQ(reports[0].Frame, answer);
}

// A report whose connection has gone is not acknowledged on the new one: the scale sends it
// again there, and an acknowledgement meant for the old one could move it past a newer report.
TEST_F(EngineTest, AcknowledgingOnAConnectionThatHasGoneSendsNothing) {
  Start();
  Peer& old = AddPeer("127.0.0.2");
  old.Send(link::BuildFrame(link::kSalePacketCode, {}));
  ASSERT_TRUE(RunUntil([&] { return reports.size() == 1; }));
  old.Close();
  ASSERT_TRUE(RunUntil([&] { return downs.size() == 1; }));
  Peer& now = AddPeer("127.0.0.2", [](const std::string&) {
    return link::BuildFrame(36, {1, 2, 3, 0});
  });
  EXPECT_NE(engine->Scale("127.0.0.2")->Connection, reports[0].Connection);

  std::optional<Result> acknowledged;
  engine->Acknowledge(reports[0], [&](const Result& r) { acknowledged = r; });
  ASSERT_TRUE(RunUntil([&] { return acknowledged.has_value(); }));
  EXPECT_EQ(acknowledged->Outcome, Status::Cancelled);
  EXPECT_TRUE(activations.empty());
  // The next request is the first the new connection sees.
  EXPECT_EQ(engine->Call("127.0.0.2", ReadWeight()).Outcome, Status::Answered);
  ASSERT_EQ(now.requests.size(), 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(now.requests[0][2]), link::ReadWeight);
}

TEST_F(EngineTest, AReportWithABadLengthIsANoticeNotAReport) {
  Start();
  Peer& peer = AddPeer("127.0.0.2");
  peer.Send(link::BuildFrame(link::kSalePacketCode, std::vector<std::uint8_t>(25, 1)));
  peer.Send(link::BuildFrame(link::kSalePacketCode, {}));  // a report of no sales
  ASSERT_TRUE(RunUntil([&] { return reports.size() == 1; }));
  EXPECT_TRUE(reports[0].Records.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].What, Notice::Kind::PieceDropped);
  EXPECT_EQ(notices[0].IP, "127.0.0.2");
  EXPECT_TRUE(engine->Scale("127.0.0.2")->Connected);
}

}  // namespace
}  // namespace scalelink::engine::test
