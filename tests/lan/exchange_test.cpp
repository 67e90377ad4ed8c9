// The LAN exchange end to end: registry, live weight, guards, failures.
#include <gtest/gtest.h>

#include <functional>

#include "lan_fixture.h"

namespace scalelink::testing {
namespace {

TEST_F(LanTest, NewestConnectionOfAnIpIsTheActiveOne) {
  Connect("127.0.0.2");
  Connect("127.0.0.3");
  Connect("127.0.0.2");
  EXPECT_EQ(control->MaxScaleNO(), 3);
  const auto& table = link::Link().ScaleTable;
  EXPECT_FALSE(table[1].Active);
  EXPECT_TRUE(table[2].Active);
  EXPECT_TRUE(table[3].Active);
  EXPECT_EQ(control->SocketIndexOfIP("127.0.0.2"), 3);
  EXPECT_EQ(control->SocketIndexOfIP("127.0.0.3"), 2);
  EXPECT_EQ(control->SocketIndexOfIP("127.0.0.9"), 0);
  EXPECT_EQ(control->ReadIP(1), "127.0.0.2");
  EXPECT_THROW(control->ReadIP(4), std::out_of_range);
  EXPECT_FALSE(control->ReadOffScale());
}

TEST_F(LanTest, ReadWeightSendsTheBareHeaderAndDecodesTheAnswer) {
  struct Case {
    std::uint8_t hi, mid, lo;
    double weight;
  };
  // The three weight bytes read as one big-endian number: 0x12·65536 + 0x34·256 + 0x56 = 1193046;
  // three 0xFF bytes give the largest value, 16777215.
  const Case cases[] = {{0x12, 0x34, 0x56, 1193046}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 16777215}};
  for (const Case& c : cases) {
    auto& scale = Connect("127.0.0.2", [&](const std::string&) {
      return ScaleFrame(36, {c.hi, c.mid, c.lo, 0x77});  // position 9 must not matter
    });
    ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
    // The request is a bare five-byte header with code 0x23 at index 2; the answer it awaits
    // carries code 36.
    EXPECT_EQ(scale.requests.back(), Bytes({0x00, 0x00, 0x23, 0x00, 0x52}));
    EXPECT_EQ(control->Answer(1), Variant::Double(c.weight));
    EXPECT_EQ(control->ErrNumber(), 0);
    EXPECT_FALSE(link::Link().CommandBusy);
  }
}

// One frame has the awaited code from the wrong connection, the other the wrong code from the
// right one. Neither completes the exchange, so it runs out with 3.
TEST_F(LanTest, AnswersFromAnotherScaleOrWithAnotherCodeAreOnlyLogged) {
  platform::VirtualClock clock;
  auto& other = Connect("127.0.0.3");
  auto& scale = Connect("127.0.0.2", [&](const std::string&) {
    other.Send(WeightAnswer(1, 2, 3));                // right code, wrong scale
    return ScaleFrame(38, {1, 2, 3, 4, 5, 6, 7, 8});  // right scale, wrong code
  });
  EXPECT_FALSE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(control->ErrNumber(), 3);
  // A single request shows that neither stray frame made the control send again.
  EXPECT_EQ(scale.requests.size(), 1u);
}

TEST_F(LanTest, FailuresEndWithTheTimeoutCode) {
  platform::VirtualClock clock;
  Connect("127.0.0.2");  // never answers
  struct Case {
    const char* ip;
    std::int64_t minWaitMs;
  };
  // The silent scale costs the full 4000 ms wait; an IP with no connection fails with no wait.
  // Both end below 4100 ms with 3 and leave Answer(1) at 0.
  for (const Case c : {Case{"127.0.0.2", 4000}, Case{"127.0.0.99", 0}}) {
    const std::int64_t start = platform::NowMs();
    EXPECT_FALSE(control->ReadWeight(c.ip)) << c.ip;
    EXPECT_EQ(control->ErrNumber(), 3) << c.ip;
    EXPECT_GE(platform::NowMs() - start, c.minWaitMs) << c.ip;
    EXPECT_LT(platform::NowMs() - start, 4100) << c.ip;
    EXPECT_EQ(control->Answer(1), Variant::Integer(0));
  }
}

// A scale that will not carry out a command answers with the refusal: the exchange ends at once
// with the refusal's code. Only the addressed scale can refuse; another's refusal is only logged.
TEST_F(LanTest, ARefusalEndsTheExchangeAtOnce) {
  platform::VirtualClock clock;
  // A refusal is a frame with code 85 and no payload.
  const std::string refusal = ScaleFrame(85, {});
  auto& other = Connect("127.0.0.3");
  Connect("127.0.0.2", [&](const std::string& request) {
    // An activation with the data byte 0 is left to the other scale to refuse.
    if (request[2] != 19 || request[5] != 0) return refusal;
    other.Send(refusal);
    return std::string();
  });
  struct Case {
    const char* name;
    std::function<bool()> command;
    int err;
    std::int64_t minMs, maxMs;
  };
  // A refusal from the addressed scale ends the exchange within 100 ms with 6; one from another
  // scale leaves only the 4000 ms timeout and 3.
  const Case cases[] = {
      {"weight refused", [&] { return control->ReadWeight("127.0.0.2"); }, 6, 0, 100},
      {"activation refused", [&] { return control->ActivateScale("127.0.0.2", true); }, 6, 0, 100},
      {"another scale's refusal", [&] { return control->ActivateScale("127.0.0.2", false); }, 3,
       4000, 4100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t start = platform::NowMs();
    EXPECT_FALSE(c.command());
    EXPECT_EQ(control->ErrNumber(), c.err);
    EXPECT_GE(platform::NowMs() - start, c.minMs);
    EXPECT_LE(platform::NowMs() - start, c.maxMs);
    EXPECT_EQ(control->Answer(1), Variant::Integer(0));
    EXPECT_FALSE(link::Link().CommandBusy);
  }
}

// The error set beforehand must survive each connection type that is not LAN, which shows that
// these calls return before any exchange starts.
TEST_F(LanTest, WithoutATransportNothingIsSentAndErrNumberStays) {
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return WeightAnswer(0, 0, 1); });
  control->SetErrNumber(6);
  for (int type : {0, 3, -1}) {
    control->ConnectionType(static_cast<TypeEnum>(type));
    EXPECT_FALSE(control->ReadWeight("127.0.0.2"));
    EXPECT_EQ(control->ErrNumber(), 6);
  }
  // A real exchange afterwards: anything sent before it would have reached the scale first.
  control->ConnectionType(LAN);
  ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
  EXPECT_EQ(scale.requests.size(), 1u);
}

TEST_F(LanTest, GuardsRefuseWithoutSendingAndKeepTheAnswers) {
  auto& scale = Connect("127.0.0.2", [](const std::string&) { return WeightAnswer(0, 1, 0); });
  ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
  auto& link = link::Link();
  struct Case {
    bool polling;
    bool sale;
    const char* saleIp;
    bool runs;
    int err;
  };
  // Polling is checked first, so polling during a sale gives 8, not 9. A sale blocks only a SaleIP
  // of exactly the same text: a different IP, or the same one with a leading space, lets the
  // command run.
  const Case cases[] = {
      {true, false, "", false, 8},          {false, true, "127.0.0.2", false, 9},
      {true, true, "127.0.0.2", false, 8},  {false, true, "127.0.0.3", true, 0},
      {false, true, " 127.0.0.2", true, 0}, {false, false, "127.0.0.2", true, 0},
  };
  for (const Case& c : cases) {
    link.PollingActive = c.polling;
    link.SaleInProgress = c.sale;
    link.SaleIP = c.saleIp;
    const auto sent = scale.requests.size();
    EXPECT_EQ(control->ReadWeight("127.0.0.2"), c.runs);
    EXPECT_EQ(control->ErrNumber(), c.err);
    // Answer(1) keeps 256, the value from the first reading (bytes 0, 1, 0 → 1·256), whether the
    // guard refuses or the same value is read again.
    EXPECT_EQ(control->Answer(1), Variant::Double(256));
    link.PollingActive = false;
    link.SaleInProgress = false;
    // A real exchange afterwards: a refused call that sent anything would show up before it.
    ASSERT_TRUE(control->ReadWeight("127.0.0.2"));
    // A run adds its own request plus the follow-up one; a refusal adds only the follow-up.
    EXPECT_EQ(scale.requests.size(), sent + (c.runs ? 2 : 1));
  }
  link.SaleIP.clear();
}

// After the control is destroyed, its listening port can be opened again; a second open on that
// same port then fails with std::system_error because it is in use.
TEST_F(LanTest, DestroyingTheControlReleasesItsSockets) {
  Connect("127.0.0.2");
  const std::uint16_t used = port;
  control.reset();
  ZelvorScaleOCX3 again;
  EXPECT_NO_THROW(again.OpenConnection(static_cast<std::int16_t>(used)));
  ZelvorScaleOCX3 clash;
  EXPECT_THROW(clash.OpenConnection(static_cast<std::int16_t>(used)), std::system_error);
}

}  // namespace
}  // namespace scalelink::testing
