// Sales on the serial line: reports the scale sends on its own are only logged, and the sale
// memory read takes the sales either inside its acknowledgement or behind it.
#include "serial_fixture.h"

namespace scalelink::testing {
namespace {

TEST_F(SerialTest, AnUnsolicitedSaleReportIsLoggedOnceWholeAndFoundByPolling) {
  platform::VirtualClock clock(kSettleMs);
  ASSERT_TRUE(control->OpenSerialPort());
  auto& link = link::Link();
  const std::string report = sim::SaleReport(Sales(1), 7);
  ASSERT_EQ(report.size(), 20u);

  scale.PushBytes(report.substr(0, 19));
  ASSERT_TRUE(RunUntil([&] { return link.SerialRxText.size() == 19; }));
  EXPECT_EQ(link.PacketCount, 0u) << "not logged before its last character";
  EXPECT_EQ(control->ISExistNewSalePacket(), 0);

  scale.PushBytes(report.substr(19));
  ASSERT_TRUE(RunUntil([&] { return control->ISExistNewSalePacket() != 0; }));
  const double row = control->ISExistNewSalePacket();
  const link::PacketRecord& record = link.Log(static_cast<std::size_t>(row));
  EXPECT_EQ(record.Data, report);
  EXPECT_EQ(record.Code, 20);
  EXPECT_EQ(record.Aux, 7);
  EXPECT_EQ(record.IP, "");
  EXPECT_FALSE(record.Consumed);
  EXPECT_TRUE(link.SerialRxText.empty());
  EXPECT_TRUE(host.events.empty()) << "serial sales are polled, never announced";

  EXPECT_EQ(control->ReadSalePacket(row), "");
  EXPECT_EQ(control->SaleNumber(), 1);
  EXPECT_EQ(control->SaleAnswer(2), Variant::Integer(298));
  control->ChangeToReadState(row);
  EXPECT_EQ(control->ISExistNewSalePacket(), 0);
}

// Three stored sales, handed over inside the acknowledgement (its length byte 30, one 45-byte
// frame) or as a plain acknowledgement with a sale report behind it. Either way the sales are
// logged for the host to poll.
TEST_F(SerialTest, ReadSaleMemoryCountsTheSalesItsAcknowledgementAnnounces) {
  platform::VirtualClock clock(kSettleMs);
  struct Case {
    const char* name;
    sim::ActivationReply style;
    int saleNumber;
    int loggedCode;
  };
  const Case cases[] = {
      {"sales in the acknowledgement", sim::ActivationReply::SalesInAck, 3, 170},
      {"report behind the acknowledgement", sim::ActivationReply::AckThenReport, 0, 20},
  };
  auto& link = link::Link();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scale.Options().Activation = c.style;
    scale.StoreSales(Sales(3));
    scale.ClearRequests();
    const std::size_t logged = link.PacketCount;
    control->SaleNumberRef() = 9;

    ASSERT_TRUE(control->ReadSaleMemory(true, ""));
    EXPECT_EQ(control->ErrNumber(), 0);
    EXPECT_EQ(control->SaleNumber(), c.saleNumber);
    EXPECT_EQ(scale.Heard(),
              Bytes({0, 0, 19, 1, link::FrameChecksum(0, 0, 19, 1), 170, 0, 0, 0, 13}));
    EXPECT_TRUE(scale.State().SaleMemory.empty());

    ASSERT_EQ(link.PacketCount, logged + 1);
    const double row = control->ISExistNewSalePacket();
    ASSERT_EQ(row, static_cast<double>(logged + 1));
    EXPECT_EQ(link.Log(logged + 1).Code, c.loggedCode);
    control->ReadSalePacket(row);
    EXPECT_EQ(control->SaleNumber(), 3);
    EXPECT_EQ(control->SaleAnswer(7 * 2 + 2), Variant::Integer(300));
    control->ChangeToReadState(row);
  }
}

}  // namespace
}  // namespace scalelink::testing
