// What every command shares: the refusals before anything is sent, a silent scale, no transport.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

// One command under a name, with fixed arguments that get past its own argument checks, so any
// refusal it gives comes from the shared guards; the silent-scale test shows each of them reaching
// the wire.
struct Named {
  const char* name;
  std::function<bool(ZelvorScaleOCX3&, const char* ip)> call;
  // True only for WriteDirectMemory, the one command that also refuses while another scale's sale
  // is announced; the others refuse only a sale on their own IP.
  bool refusedDuringAnySale = false;
};

std::vector<Named> Commands() {
  return {
      {"ReadScaleInfo", [](auto& c, auto ip) { return c.ReadScaleInfo(ip); }},
      {"WriteScaleInfo", [](auto& c, auto ip) { return c.WriteScaleInfo(1, 2, "123456", ip); }},
      {"ReadVersion", [](auto& c, auto ip) { return c.ReadVersion(ip); }},
      {"WriteClockDate", [](auto& c, auto ip) { return c.WriteClockDate(1, 1, 1, 1, 1390, ip); }},
      {"ReadClockDate", [](auto& c, auto ip) { return c.ReadClockDate(ip); }},
      {"WriteDescription", [](auto& c, auto ip) { return c.WriteDescription("a", "b", ip); }},
      {"ReadDescription", [](auto& c, auto ip) { return c.ReadDescription(ip); }},
      {"ManagerLockOn", [](auto& c, auto ip) { return c.ManagerLockOn(ip); }},
      {"ManagerLockOff", [](auto& c, auto ip) { return c.ManagerLockOff(ip); }},
      {"ReadManagerLock", [](auto& c, auto ip) { return c.ReadManagerLock(ip); }},
      {"WriteAccessCode",
       [](auto& c, auto ip) {
         // WriteAccessCode takes its two flags as Variant values; zero passes the range check that
         // the flag-of-2 case below trips.
         Variant zero = Variant::Integer(0);
         return c.WriteAccessCode(0, 0, 0, 0, zero, zero, ip);
       }},
      {"WriteFactorNumber", [](auto& c, auto ip) { return c.WriteFactorNumber(5, ip); }},
      {"ReadFactorNumber", [](auto& c, auto ip) { return c.ReadFactorNumber(ip); }},
      {"WritePavilionNumber", [](auto& c, auto ip) { return c.WritePavilionNumber(1, 2, ip); }},
      {"WriteDirectMemory",
       [](auto& c, auto ip) { return c.WriteDirectMemory(1, 0, "a", 1, 0, 0, false, ip); }, true},
      {"ReadDirectMemory", [](auto& c, auto ip) { return c.ReadDirectMemory(1, ip); }},
      {"ReadDisplay", [](auto& c, auto ip) { return c.ReadDisplay(ip); }},
      {"EraseE2prom", [](auto& c, auto ip) { return c.EraseE2prom(ip); }},
      {"DefaultEErom", [](auto& c, auto ip) { return c.DefaultEErom(ip); }},
  };
}

// The refusal a command gives with these flags set; ErrNone when it runs. With no activation
// timer running no pass can come, so the maintenance commands refuse a pending one as well.
int Expected(const Named& command, bool polling, const char* saleIp) {
  // Polling decides before any sale is looked at, so even a command that would run during a sale
  // refuses while polling is active.
  if (polling) return ErrPollingPending;
  const bool thisScale = saleIp != nullptr && std::string(saleIp) == kIp;
  if (thisScale || (saleIp != nullptr && command.refusedDuringAnySale)) return ErrSaleInProgress;
  return ErrNone;
}

class GuardTest : public CommandTest {
 protected:
  // Answer slot 1 as the last successful exchange left it.
  void Prime() { ASSERT_TRUE(control->ReadVersion(kIp)); }
  void SetUp() override {
    CommandTest::SetUp();
    // ReadVersion reads bytes 0..3 big-endian, so 0*2^24 + 1*2^16 + 0 + 0 gives that 65536.
    model.version = {0, 1, 0, 0, 0, 0, 0, 0};  // slot 1 = 65536
  }
};

TEST_F(GuardTest, RefusalsSendNothingAndKeepTheAnswers) {
  auto& link = link::Link();
  struct Case {
    const char* what;
    bool polling;
    const char* saleIp;  // null: no sale
    bool busy;           // CommandBusy as a refusal must leave it
  };
  // Every case is tried on every command; pairs whose expected result is ErrNone are skipped here.
  const Case cases[] = {
      {"polling", true, nullptr, false},
      {"polling while busy", true, nullptr, true},
      {"sale of this scale", false, kIp, false},
      {"sale of another scale", false, "127.0.0.3", false},
  };
  for (const Named& command : Commands()) {
    for (const Case& c : cases) {
      const int expected = Expected(command, c.polling, c.saleIp);
      if (expected == ErrNone) continue;  // runs: covered by the command's own tests
      // Prime runs before the count is taken, so its own request is not counted and slot 1 holds
      // 65536 going in.
      ASSERT_NO_FATAL_FAILURE(Prime());
      const std::size_t before = scale->requests.size();
      link.PollingActive = c.polling;
      link.SaleInProgress = c.saleIp != nullptr;
      link.SaleIP = c.saleIp ? c.saleIp : "";
      // Setting CommandBusy beforehand checks that a refusal neither takes nor releases the busy
      // flag.
      link.CommandBusy = c.busy;
      EXPECT_FALSE(command.call(*control, kIp)) << command.name << ", " << c.what;
      EXPECT_EQ(control->ErrNumber(), expected) << command.name << ", " << c.what;
      EXPECT_EQ(link.CommandBusy, c.busy) << command.name << ", " << c.what;
      // A refusal must leave the answers as they were, so slot 1 still holds what Prime put there.
      EXPECT_EQ(control->Answer(1), Variant::Double(65536)) << command.name << ", " << c.what;
      // The flags are reset before the probe, or ReadWeight would be refused by the same guard.
      link.PollingActive = link.SaleInProgress = link.CommandBusy = false;
      link.SaleIP.clear();
      ASSERT_TRUE(control->ReadWeight(kIp));
      // Exactly one more request, the ReadWeight, shows that the refused call put nothing on the
      // wire.
      EXPECT_EQ(scale->requests.size(), before + 1) << command.name << ", " << c.what;
    }
  }
}

// A host may read SendBuffer after a refused call. Commands that check an argument only after
// clearing the buffer leave slots 1..100 cleared; the others leave what the last command put there.
TEST_F(GuardTest, ARefusedArgumentLeavesTheSendBufferAsItsCommandDoes) {
  struct Case {
    const char* what;
    std::function<bool(ZelvorScaleOCX3&)> call;
    bool cleared;
  };
  Variant two = Variant::Integer(2);
  const Case cases[] = {
      {"WriteAccessCode, a flag of 2",
       [&](auto& c) { return c.WriteAccessCode(0, 0, 0, 0, two, two, kIp); }, false},
      {"WriteClockDate, 13:00", [](auto& c) { return c.WriteClockDate(0, 13, 1, 1, 1390, kIp); },
       false},
      {"WriteClockDate, year 1402", [](auto& c) { return c.WriteClockDate(1, 1, 1, 1, 1402, kIp); },
       false},
      {"ReadDirectMemory, memory 771", [](auto& c) { return c.ReadDirectMemory(771, kIp); }, false},
      {"WriteDirectMemory, price 100000",
       [](auto& c) { return c.WriteDirectMemory(1, 0, "a", 100000, 0, 0, false, kIp); }, false},
      {"WriteScaleInfo, model 16", [](auto& c) { return c.WriteScaleInfo(16, 0, "123456", kIp); },
       false},
      {"WriteScaleInfo, a short serial",
       [](auto& c) { return c.WriteScaleInfo(1, 2, "12345", kIp); }, true},
      {"WriteFactorNumber, 2001", [](auto& c) { return c.WriteFactorNumber(2001, kIp); }, true},
  };
  auto& buffer = link::Link().SendBuffer;
  for (const Case& c : cases) {
    // Slot i holds i, so any slot a command zeroes shows up; SendBuffer is indexed from 1 to
    // kSize.
    for (std::size_t i = 1; i <= buffer.kSize; ++i) buffer(i) = static_cast<std::int16_t>(i);
    EXPECT_FALSE(c.call(*control)) << c.what;
    EXPECT_EQ(control->ErrNumber(), ErrArgument) << c.what;
    for (std::size_t i = 1; i <= buffer.kSize; ++i) {
      // Slots above 100 keep their marks even for the clearing commands.
      const bool clearedSlot = c.cleared && i <= 100;
      ASSERT_EQ(buffer(i), clearedSlot ? 0 : static_cast<std::int16_t>(i))
          << c.what << ", slot " << i;
    }
  }
}

// A scale that never answers: every command gets past its guards and its arguments, sends, and
// times out.
TEST_F(GuardTest, ASilentScaleFailsWithTheTimeoutAndClearedAnswers) {
  platform::VirtualClock clock;
  model.silent = true;
  for (const Named& command : Commands()) {
    // Slot 1 is set to 1 before each call, so the check below shows this command's timeout cleared
    // it.
    control->Answers()(1) = Variant::Double(1);
    EXPECT_FALSE(command.call(*control, kIp)) << command.name;
    EXPECT_EQ(control->ErrNumber(), ErrNoAnswer) << command.name;
    EXPECT_EQ(control->Answer(1), Variant::Integer(0)) << command.name;
    // The busy flag is released again after each timeout, so the next command in the loop is not
    // blocked by it.
    EXPECT_FALSE(link::Link().CommandBusy) << command.name;
  }
}

TEST_F(GuardTest, WithoutATransportNothingIsSent) {
  // Zero matches no transport, so each command has to fail before anything is sent.
  control->ConnectionType(static_cast<TypeEnum>(0));
  for (const Named& command : Commands()) {
    // ErrNumber is preset to 6 to show that the call fails without writing an error code.
    control->SetErrNumber(6);
    EXPECT_FALSE(command.call(*control, kIp)) << command.name;
    EXPECT_EQ(control->ErrNumber(), 6) << command.name;
    EXPECT_FALSE(link::Link().CommandBusy) << command.name;
  }
  // Back on LAN, one ReadWeight makes exactly one request, so none of the loop's calls reached the
  // scale.
  control->ConnectionType(LAN);
  ASSERT_TRUE(control->ReadWeight(kIp));
  EXPECT_EQ(scale->requests.size(), 1u);
}

}  // namespace
}  // namespace scalelink::testing
