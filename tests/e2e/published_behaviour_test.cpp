// The activation timer, its polling pass and the answers of an activation, as a host of the
// control sees them: `scalelink shell` against simulated scales, the timer shortened with
// --activation-interval. Scales connect one at a time, so 127.0.0.2 is row 1, .3 row 2, ...
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/command_table.h"
#include "link/scale_frames.h"
#include "sales/sale_records.h"
#include "shell_fixture.h"
#include "sim/simulated_scale.h"

namespace scalelink::testing {
namespace {

std::string IpOfRow(std::size_t row) {
  return "127.0.0." + std::to_string(1 + row);
}

// The result line of a call, as the shell writes it.
std::string Result(const std::string& member, const std::string& result, int errNumber) {
  return R"({"call":")" + member + R"(","result":)" + result + R"(,"ErrNumber":)" +
         std::to_string(errNumber) + "}";
}

std::string ReadWeight(std::size_t row) {
  return R"(ReadWeight ")" + IpOfRow(row) + R"(")";
}

// The event line of the worked sale reported by the scale at ip.
std::string SaleEvent(const std::string& ip) {
  return R"({"event":"ReceiveSalePacket","Vazni":1,"DateStr":"1391/03/14","TimeStr":"09:30",)"
         R"("Memory":298,"FactorNo":332,"Price":66036,"Weight":1000,"IP":")" +
         ip + R"(","ISRepeat":0})";
}

// Activation requests a scale received with this data byte: 0 from a pass or a host, 170 after
// a sale.
std::size_t Activations(sim::ScaleHandle& scale, std::uint8_t dataByte = 0) {
  std::size_t n = 0;
  for (const std::string& r : scale.Requests()) {
    n += r.size() > 5 && static_cast<std::uint8_t>(r[2]) == link::ActivateScale &&
         static_cast<std::uint8_t>(r[5]) == dataByte;
  }
  return n;
}

class HallShell : public ShellFixture {
 protected:
  explicit HallShell(std::int64_t intervalMs = 0)
      : ShellFixture(intervalMs > 0 ? std::vector<std::string>{"--activation-interval",
                                                               std::to_string(intervalMs)}
                                    : std::vector<std::string>{}) {}

  // Listens, then connects n scales one after the other.
  void Hall(std::size_t n) {
    ASSERT_EQ(Ask("ConnectionType = 2"), R"({"set":"ConnectionType","value":2,"ErrNumber":0})");
    const std::uint16_t port = OpenListener();
    ASSERT_NE(port, 0);
    for (std::size_t row = 1; row <= n; ++row) {
      scales.push_back(std::make_unique<sim::SimulatedScale>(ScaleAt(port, IpOfRow(row))));
      ASSERT_EQ(Ask(".wait scales " + std::to_string(row) + " 20000"),
                R"({"wait":"scales","ok":true,"MaxScaleNO":)" + std::to_string(row) + "}");
    }
  }
  sim::SimulatedScale& Row(std::size_t row) { return *scales.at(row - 1); }

  // Lets the shell's loop run in turns of 50 ms until done() holds, checked between turns (a
  // turn that runs a pass returns once the pass has ended). Event lines written meanwhile go to
  // events. False when done() still fails after the bound.
  bool PumpUntil(const std::function<bool()>& done, std::vector<std::string>& events) {
    const std::int64_t deadline = platform::NowMs() + ShellProcess::kBoundMs;
    while (!done()) {
      if (platform::NowMs() > deadline) return false;
      if (!ReadThrough(".pump 50", R"({"pump":50})", events)) return false;
    }
    return true;
  }
  bool PumpUntil(const std::function<bool()>& done) {
    std::vector<std::string> events;
    const bool ok = PumpUntil(done, events);
    EXPECT_EQ(events, std::vector<std::string>{});
    return ok;
  }
  // Sends a line and reads up to its result line; the lines before it go to events.
  bool ReadThrough(const std::string& line, const std::string& result,
                   std::vector<std::string>& events) {
    shell.Send(line);
    for (std::string next = Next(); next != result; next = Next()) {
      if (next.empty()) return false;
      events.push_back(next);
    }
    return true;
  }

  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
};

// Ticks come during the first command's 4 s wait, which a ticking interval of 3000 ms leaves
// about 2 s before the next tick to look at the pending pass.
class DeferredPassTest : public HallShell {
 protected:
  DeferredPassTest() : HallShell(3000) {}
};

// A tick that finds a command running does not run the pass: commands are refused with 8, also
// after the loop has turned, until a later tick runs the pass; its end lets commands run again.
// A report that arrives meanwhile is announced at once, and its scale is activated again.
TEST_F(DeferredPassTest, ATickDuringACommandLeavesThePassToALaterTick) {
  Hall(2);
  Row(1).SetCommandFaults(link::ReadWeight, sim::Faults{.Silent = true});
  EXPECT_EQ(Ask("ActiveTimer"), Result("ActiveTimer", "null", 0));
  EXPECT_EQ(Ask(ReadWeight(1)), Result("ReadWeight", "false", 3)) << "a tick came during it";
  EXPECT_EQ(Activations(Row(1)) + Activations(Row(2)), 0u) << "the pass ran during the command";

  EXPECT_EQ(Ask(ReadWeight(2)), Result("ReadWeight", "false", 8));
  EXPECT_EQ(Ask(".pump 0"), R"({"pump":0})");
  EXPECT_EQ(Ask(ReadWeight(2)), Result("ReadWeight", "false", 8)) << "the loop's turn ran it";
  EXPECT_EQ(Activations(Row(1)) + Activations(Row(2)), 0u);

  std::vector<std::string> events;
  Row(2).PushSales({sales::test::WorkedSale()});
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }, events));
  EXPECT_EQ(events, std::vector<std::string>{SaleEvent(IpOfRow(2))});
  EXPECT_EQ(Ask(ReadWeight(2)), Result("ReadWeight", "false", 8)) << "the report ended the wait";

  ASSERT_TRUE(PumpUntil([&] { return Activations(Row(1)) == 1; }));
  EXPECT_EQ(Ask(ReadWeight(2)), Result("ReadWeight", "true", 0));
  EXPECT_EQ(Activations(Row(2), 170), 1u) << "activated again after its report";
  EXPECT_EQ(Activations(Row(2)), 0u) << "that activated it: the pass did not ask it";
}

class PassTest : public HallShell {
 protected:
  PassTest() : HallShell(500) {}
  // Lets the loop run until the pass has asked row `row` `times` times; the turn that ran the
  // pass has returned by then, so the pass is over.
  bool UntilAsked(std::size_t row, std::size_t times) {
    return PumpUntil([&] { return Activations(Row(row)) >= times; });
  }
};

enum class Kind { Good, Silent, Slow };

void Behave(sim::SimulatedScale& scale, Kind kind) {
  if (kind == Kind::Silent) scale.SetCommandFaults(link::ActivateScale, {.Silent = true});
  if (kind == Kind::Slow) scale.SetCommandFaults(link::ActivateScale, {.DelayMs = 1500});
}

struct PassCase {
  const char* name;
  std::vector<Kind> rows;
  int errNumber;  // after the first pass; the second asks only the silent scale (3)
};

void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name;
}

class PassOutcomeTest : public PassTest, public ::testing::WithParamInterface<PassCase> {};

// The pass asks every scale once, and each row takes its scale's outcome: a slow scale that
// answers within its answer wait is activated, a silent one is asked again at the next pass,
// alone. ErrNumber after a pass is what asking the rows one after the other leaves: the last
// row's outcome.
TEST_P(PassOutcomeTest, RowsAndErrNumberEndAsTheRowsAskedInTurnLeaveThem) {
  const PassCase& c = GetParam();
  Hall(c.rows.size());
  std::size_t silent = 0;
  for (std::size_t row = 1; row <= c.rows.size(); ++row) {
    Behave(Row(row), c.rows[row - 1]);
    if (c.rows[row - 1] == Kind::Silent) silent = row;
  }
  EXPECT_EQ(Ask("ActiveTimer"), Result("ActiveTimer", "null", 0));

  ASSERT_TRUE(UntilAsked(c.rows.size(), 1));
  const std::string err = std::to_string(c.errNumber);
  EXPECT_EQ(Ask("ErrNumber"), Result("ErrNumber", err, c.errNumber));
  EXPECT_EQ(Ask(ReadWeight(1)), Result("ReadWeight", "true", 0)) << "the pass is over";

  ASSERT_TRUE(UntilAsked(silent, 2));
  EXPECT_EQ(Ask("ErrNumber"), Result("ErrNumber", "3", 3));
  for (std::size_t row = 1; row <= c.rows.size(); ++row) {
    EXPECT_EQ(Activations(Row(row)), c.rows[row - 1] == Kind::Silent ? 2u : 1u) << IpOfRow(row);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, PassOutcomeTest,
    ::testing::Values(PassCase{"SilentAndSlowAmongGoodOnes",
                               {Kind::Good, Kind::Silent, Kind::Slow, Kind::Good},
                               0},
                      PassCase{"SilentLast", {Kind::Good, Kind::Slow, Kind::Silent}, 3}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// Reports during a pass: one a scale pushes is announced at once; those the scales hand over
// behind their acknowledgements come in the order of the rows, whichever scale answered first
// (here the slow scale's before the quick one's behind it); each scale is activated again after
// its report.
TEST_F(PassTest, ReportsDuringAPassAreAnnouncedInTheOrderOfTheRows) {
  Hall(4);
  Behave(Row(2), Kind::Silent);
  Behave(Row(3), Kind::Slow);
  Row(3).StoreSales({sales::test::WorkedSale()});
  Row(4).StoreSales({sales::test::WorkedSale()});
  EXPECT_EQ(Ask("ActiveTimer"), Result("ActiveTimer", "null", 0));

  // The pass waits 4 s for the silent scale: the report is pushed while it runs.
  shell.Send(".pump 2000");
  const std::int64_t deadline = platform::NowMs() + ShellProcess::kBoundMs;
  while (Activations(Row(2)) == 0 && platform::NowMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the next look at the scale
  }
  ASSERT_EQ(Activations(Row(2)), 1u) << "no pass began";
  Row(1).PushSales({sales::test::WorkedSale()});
  std::vector<std::string> events;
  for (std::string line = Next(); line != R"({"pump":2000})"; line = Next()) {
    ASSERT_FALSE(line.empty());
    events.push_back(line);
  }
  const std::vector<std::string> handedOver = {SaleEvent(IpOfRow(3)), SaleEvent(IpOfRow(4))};
  std::vector<std::string> behindAcknowledgements;
  for (const std::string& e : events) {
    if (e != SaleEvent(IpOfRow(1))) behindAcknowledgements.push_back(e);
  }
  EXPECT_EQ(behindAcknowledgements, handedOver);
  EXPECT_EQ(events.size(), 3u) << "the pushed report was not announced once";

  ASSERT_TRUE(PumpUntil([&] {
    return Activations(Row(1), 170) == 1 && Activations(Row(3), 170) == 1 &&
           Activations(Row(4), 170) == 1;
  }));
}

// An activation answered with its acknowledgement and another frame in the same arrival keeps
// that frame as log row 2, unconsumed: a sale report there is announced (and so consumed), a
// second acknowledgement stays for polling. A frame of a later arrival is a message of its own.
class ActivationAnswerTest : public HallShell {};

TEST_F(ActivationAnswerTest, WhatComesBehindTheAcknowledgementIsKept) {
  const std::string ack = link::testkit::ScaleFrame(link::kAcknowledgeCode, {});
  struct Case {
    const char* name;
    sim::Faults faults;  // of the activation's answer
    bool storedSale;     // the scale hands over a report behind its acknowledgement
    bool event;          // the report is announced before the activation's result
    int found;           // ISExistNewSalePacket afterwards
  };
  const Case cases[] = {
      {"a sale report behind it", {}, true, true, 0},
      {"a second acknowledgement behind it", {.Answer = ack + ack}, false, false, 2},
      {"a second acknowledgement in a later arrival",
       {.Answer = ack + ack, .SplitGapMs = 300},
       false,
       false,
       1},
  };
  Hall(std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const std::size_t row = k + 1;
    const std::string ip = IpOfRow(row);
    Row(row).SetCommandFaults(link::ActivateScale, c.faults);
    if (c.storedSale) Row(row).StoreSales({sales::test::WorkedSale()});

    std::vector<std::string> events;
    ASSERT_TRUE(ReadThrough(R"(ActivateScale ")" + ip + R"(" false)",
                            Result("ActivateScale", "true", 0), events));
    EXPECT_EQ(events,
              c.event ? std::vector<std::string>{SaleEvent(ip)} : std::vector<std::string>{});
    if (c.storedSale) {
      EXPECT_EQ(Ask("ReadSalePacket 2"), Result("ReadSalePacket", '"' + ip + '"', 0));
      EXPECT_EQ(Ask("SaleNumber"), Result("SaleNumber", "1", 0));
    }
    std::string found = Ask("ISExistNewSalePacket");
    // A later arrival comes 300 ms after the activation has returned.
    const std::int64_t deadline = platform::NowMs() + ShellProcess::kBoundMs;
    while (c.faults.SplitGapMs >= 0 && found == Result("ISExistNewSalePacket", "0", 0) &&
           platform::NowMs() < deadline) {
      ASSERT_EQ(Ask(".pump 50"), R"({"pump":50})");
      found = Ask("ISExistNewSalePacket");
    }
    EXPECT_EQ(found, Result("ISExistNewSalePacket", std::to_string(c.found), 0));
    // Consumed, so that the next case finds only its own.
    if (c.found != 0) {
      EXPECT_EQ(Ask("ChangeToReadState " + std::to_string(c.found)),
                Result("ChangeToReadState", "null", 0));
    }
  }
}

}  // namespace
}  // namespace scalelink::testing
