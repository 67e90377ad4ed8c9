// Many scales on one thread, each from its own loopback address.
#include "sim/scale_farm.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "link/frame.h"
#include "pc_listener.h"

namespace scalelink::sim {
namespace {

using test::WaitFor;

TEST(ScaleFarm, ScalesConnectFromDistinctAddressesAndAnswerEachForItself) {
  test::PcListener pc;
  // The farm connects to the listener's ephemeral port on 127.0.0.1.
  ScaleFarm farm(FarmOptions{.Count = 3, .Port = pc.Port()});
  ASSERT_EQ(farm.Size(), 3u);
  ASSERT_TRUE(WaitFor([&] { return pc.connections.size() == 3; }));
  ASSERT_TRUE(WaitFor([&] { return farm.ConnectedCount() == 3; }));
  // Weights 100, 101 and 102 let each answer be traced to its own scale.
  for (std::size_t i = 0; i < farm.Size(); ++i) farm[i].SetWeight(100 + i);

  std::map<std::string, test::PcListener::Connection*> byIp;
  // Connections are keyed by peer address; three distinct keys prove that each scale connected
  // from its own address.
  for (auto& c : pc.connections) byIp[c->socket.RemoteHostIP()] = c.get();
  ASSERT_EQ(byIp.size(), 3u);
  for (std::size_t i = 0; i < farm.Size(); ++i) {
    ASSERT_EQ(byIp.count(farm[i].IP()), 1u) << farm[i].IP();
    // This is the weight request (row 35, no payload, check byte 0x52), sent on each scale's own
    // connection.
    byIp[farm[i].IP()]->Send(std::string("\x00\x00\x23\x00\x52", 5));
  }
  for (std::size_t i = 0; i < farm.Size(); ++i) {
    test::PcListener::Connection* c = byIp[farm[i].IP()];
    ASSERT_TRUE(WaitFor([&] { return c->Received().size() >= 10; }));
    // The answer must be exactly one frame with code 36 whose last payload byte is that scale's
    // weight, so no scale answered for another.
    EXPECT_EQ(c->Received(), link::BuildFrame(36, {0, 0, static_cast<std::uint8_t>(100 + i)}));
  }
  std::size_t requests = 0;
  // Three requests in total, alongside one answer each, means every scale heard only its own
  // request.
  farm.ForEach([&](std::size_t, ScaleDevice& d) { requests += d.Requests().size(); });
  EXPECT_EQ(requests, 3u);
}

TEST(ScaleFarm, AddressesStayOnLoopbackAndSkipNetworkAndBroadcastParts) {
  const struct {
    const char* First;
    std::size_t Index;
    const char* Want;
  } cases[] = {
      {"127.0.0.2", 0, "127.0.0.2"},     {"127.0.0.2", 1, "127.0.0.3"},
      {"127.0.0.2", 252, "127.0.0.254"}, {"127.0.0.2", 253, "127.0.1.1"},
      {"127.0.0.2", 999, "127.0.3.239"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScaleFarm::AddressAt(c.First, c.Index), c.Want) << c.First << " + " << c.Index;
  }
  // Refused: running past the end of 127/8, a non-loopback start, three parts and an octet of 256.
  EXPECT_THROW(ScaleFarm::AddressAt("127.255.255.254", 1), std::invalid_argument);
  EXPECT_THROW(ScaleFarm::AddressAt("10.0.0.2", 0), std::invalid_argument);
  EXPECT_THROW(ScaleFarm::AddressAt("127.0.0", 0), std::invalid_argument);
  EXPECT_THROW(ScaleFarm::AddressAt("127.0.0.256", 0), std::invalid_argument);
}

}  // namespace
}  // namespace scalelink::sim
