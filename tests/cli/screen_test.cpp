// The collector's live screen: the text at every size from the hall's state alone, and the
// program itself on pseudo-terminals of fixed sizes (nothing wraps, the terminal comes back as
// it was, keys scroll).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/hall_screen.h"
#include "cli/shown_time.h"
#include "hall/temp_dir.h"
#include "terminal_child.h"

namespace scalelink::cli {
namespace {

using hall::ScaleView;
using scalelink::testing::TempDir;

const std::string kBin = SCALELINK_BIN;

// Sets TZ for one scope; the zone functions read it as the program's local time.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

// n scales numbered n+1 down to 2 (first seen in reverse): 127.0.0.2 to 127.0.0.255, then on in
// 127.0.1.x; every seventh down and every fifth up one not activated; a long last sale on each.
ScreenState Hall(int n) {
  ScreenState state;
  state.Title = "scalelink collect   hall north   /var/lib/scalelink/sales.db";
  state.Status.Link = "port 5001";
  state.Status.Stored = 123456;
  for (int i = n + 1; i >= 2; --i) {
    ScaleView v;
    v.IP = "127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    v.Connected = i % 7 != 0;
    v.Activated = v.Connected && i % 5 != 0;
    v.SinceUtc = "2024-03-20T08:00:05.000Z";
    if (!v.Connected) v.DownSinceUtc = "2024-03-20T09:15:00.000Z";
    v.Sales = 1000 + i;
    v.LastSale = "1405/09/21 09:30 memory 298 price 1234567 weight 12500";
    state.Status.Scales.push_back(v);
  }
  for (int i = 0; i < 6; ++i) state.Notes.push_back("09:00:0" + std::to_string(i) + " note");
  state.LastSale = "09:30:01 sale 127.0.0.2 1405/09/21 09:30 memory 298 invoice 12 price 1234567";
  return state;
}

bool IsRow(const std::string& line) {
  return line.rfind("127.0.", 0) == 0;
}

// Every size from 80 x 24 on (and smaller ones): no line wider than the terminal leaves room for,
// no more lines than it has, one row per scale, and every scale on some page.
TEST(HallScreenTest, FitsEverySizeOneRowPerScaleEveryScaleOnAPage) {
  const ShownZone utc{true};
  for (const int scales : {0, 3, 40, 300}) {
    for (const auto& [width, height] :
         {std::pair{80, 24}, {100, 30}, {132, 43}, {200, 60}, {60, 12}, {40, 8}}) {
      SCOPED_TRACE(std::to_string(scales) + " scales at " + std::to_string(width) + "x" +
                   std::to_string(height));
      ScreenState state = Hall(scales);
      std::set<std::string> seen;
      for (std::size_t page = 0; page < 400; ++page) {
        const Screen screen = RenderScreen(state, width, height, utc);
        ASSERT_LE(screen.Lines.size(), static_cast<std::size_t>(height));
        for (const std::string& line : screen.Lines) {
          EXPECT_LE(Columns(line), static_cast<std::size_t>(width - 1)) << line;
        }
        std::size_t rows = 0;
        for (const std::string& line : screen.Lines) {
          if (!IsRow(line)) continue;
          ++rows;
          seen.insert(line.substr(0, line.find(' ')));
        }
        EXPECT_EQ(rows, std::min<std::size_t>(screen.Rows, scales)) << "the window is full";
        if (screen.First + screen.Rows >= static_cast<std::size_t>(scales)) break;
        ApplyKeys(" ", screen.Rows, state);  // the next page
      }
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(scales));
    }
  }
}

// What the screen says of the hall: the counts, the order, a scale that is down, the last-sale
// column while there is room for it and the time zone.
TEST(HallScreenTest, SummarySortedRowsDownScalesAndTheLastSaleColumn) {
  LocalZone zone("XST-3:30");
  ScreenState state = Hall(40);
  ScaleView serial;  // first seen last, shown first
  serial.Connected = true;
  serial.Activated = true;
  state.Status.Scales.push_back(serial);
  const Screen wide = RenderScreen(state, 132, 60, ShownZone{});
  const auto line = [&](const std::string& start) {
    for (const std::string& l : wide.Lines)
      if (l.rfind(start, 0) == 0) return l;
    return std::string("(no line starting " + start + ")");
  };
  // .7 .14 .21 .28 .35 .42 are down; of the rest .5 .10 .15 .20 .25 .30 .40 are not activated.
  EXPECT_EQ(line("scales "), "scales 41   up 36   down 5   not activated 7   times local UTC+03:30")
      << "one of the down scales (.42) is not in the hall";
  std::vector<std::string> order;
  for (const std::string& l : wide.Lines)
    if (IsRow(l) || l.rfind("(serial)", 0) == 0) order.push_back(l.substr(0, l.find(' ')));
  ASSERT_GE(order.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 12),
            (std::vector<std::string>{"(serial)", "127.0.0.2", "127.0.0.3", "127.0.0.4",
                                      "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8",
                                      "127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12"}));
  // Down since it went (09:15 UTC is 12:45 here), no activation; up since it connected.
  EXPECT_EQ(line("127.0.0.7 ").substr(0, 36), "127.0.0.7       down 12:45:00 -     ");
  EXPECT_EQ(line("127.0.0.5 ").substr(0, 36), "127.0.0.5       up   11:30:05 no    ");
  EXPECT_NE(line("127.0.0.2 ").find("1405/09/21 09:30 memory 298 price 1234567 weight 12500"),
            std::string::npos);
  EXPECT_NE(line("SCALE").find("LAST SALE"), std::string::npos);

  const Screen at80 = RenderScreen(state, 80, 24, ShownZone{});
  EXPECT_NE(at80.Lines[3].find("LAST SALE"), std::string::npos) << "shrunk, still there";
  EXPECT_NE(at80.Lines[5].find("1405/09/21 09:30 memory 298\u2026"), std::string::npos)
      << at80.Lines[5];
  const Screen at60 = RenderScreen(state, 60, 24, ShownZone{});
  EXPECT_EQ(at60.Lines[3].find("LAST SALE"), std::string::npos) << "no room: its own line";
  EXPECT_EQ(at60.Lines[5].find("1405/09/21"), std::string::npos) << at60.Lines[5];
  EXPECT_TRUE(std::any_of(at60.Lines.begin(), at60.Lines.end(), [](const std::string& l) {
    return l.rfind("last: 09:30:01 sale 127.0.0.2", 0) == 0;
  }));

  // Problems first: the down scales, then the ones not activated.
  ApplyKeys("s", 10, state);
  const Screen problems = RenderScreen(state, 132, 60, ShownZone{true});
  std::vector<std::string> first;
  for (const std::string& l : problems.Lines)
    if (IsRow(l) && first.size() < 7) first.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(first, (std::vector<std::string>{"127.0.0.7", "127.0.0.14", "127.0.0.21", "127.0.0.28",
                                             "127.0.0.35", "127.0.0.5", "127.0.0.10"}));
  EXPECT_NE(problems.Lines[2].find("times UTC"), std::string::npos) << problems.Lines[2];
}

// A control character in what a peer sent never reaches the terminal; a name cut to fit ends in
// an ellipsis on a character boundary.
TEST(HallScreenTest, ControlsAreNeutralisedAndCutsKeepCharactersWhole) {
  ScreenState state = Hall(1);
  state.Notes.push_back("09:00:09 closed 127.0.0.2: \x1b[2Jbad\tframe");
  const Screen screen = RenderScreen(state, 80, 24, ShownZone{true});
  EXPECT_EQ(screen.Lines.back(), "09:00:09 closed 127.0.0.2: ?[2Jbad?frame");
  EXPECT_EQ(Fit("\u0633\u0644\u0627\u0645 north", 4), "\u0633\u0644\u0627\u2026");
  EXPECT_EQ(Columns(Fit("\u0633\u0644\u0627\u0645 north", 4)), 4u);
  EXPECT_EQ(Fit("short", 5), "short");
}

TEST(HallScreenTest, KeysMoveTheWindowWithinTheScalesAndSwitchTheOrder) {
  struct Case {
    std::string keys;
    std::size_t first;  // 40 scales, 12 rows shown
  };
  const Case cases[] = {
      {"\x1b[B", 1},      {"jjj", 3},      {"\x1b[6~", 12}, {"  ", 24},
      {"   \x1b[5~", 16}, {"\x1b[F", 28},  {"G\x1b[A", 27}, {"Gg", 0},
      {"\x1b[A", 0},      {"\x1bOB?x", 1}, {"jjjs", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ScreenState state = Hall(40);
    ApplyKeys(c.keys, 12, state);
    // The screen keeps the window within reach of the last scale.
    EXPECT_EQ(RenderScreen(state, 80, 24, ShownZone{true}).First, c.first);
  }
}

// Times in one zone with its marker; a day of arrival runs from its midnight to the next in that
// zone, also across a change to summer time.
TEST(ShownZoneTest, ClocksMarkersAndDayBoundaries) {
  LocalZone tehran("XST-3:30");
  const ShownZone local, utc{true};
  EXPECT_EQ(local.Marker(0), "local UTC+03:30");
  EXPECT_EQ(utc.Marker(0), "UTC");
  EXPECT_EQ(local.Clock("2024-03-20T22:00:05.123Z"), "01:30:05");
  EXPECT_EQ(utc.Clock("2024-03-20T22:00:05.123Z"), "22:00:05");
  EXPECT_EQ(local.DateTime("2024-03-20T22:00:05.123Z"), "2024-03-21 01:30:05");
  EXPECT_EQ(local.Clock("not a time"), "");
  EXPECT_EQ(local.DayStartUtc("2024-03-21"), "2024-03-20T20:30:00.000Z");
  EXPECT_EQ(local.DayEndUtc("2024-03-21"), "2024-03-21T20:29:59.999Z");
  EXPECT_EQ(utc.DayStartUtc("2024-03-21"), "2024-03-21T00:00:00.000Z");
  EXPECT_EQ(utc.DayEndUtc("2024-12-31"), "2024-12-31T23:59:59.999Z");
  EXPECT_EQ(local.Stamp().substr(23), "+03:30");
  EXPECT_EQ(utc.Stamp().substr(23), "Z");
  EXPECT_THROW(local.DayStartUtc("21.03.2024"), std::invalid_argument);

  LocalZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(local.DayStartUtc("2024-03-31"), "2024-03-30T23:00:00.000Z");
  EXPECT_EQ(local.DayEndUtc("2024-03-31"), "2024-03-31T21:59:59.999Z") << "a day of 23 hours";
  EXPECT_EQ(local.DayEndUtc("2024-10-27"), "2024-10-27T22:59:59.999Z") << "a day of 25 hours";
}

// The collector on terminals of 80 x 24 and wider, with more scales than fit on 24 lines.
class ScreenOnATerminal : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ScreenOnATerminal, NothingWrapsAndTheTerminalIsLeftAsItWas) {
  const auto [columns, rows] = GetParam();
  TempDir dir;
  testing::TerminalChild collect(
      {kBin, "collect", "--port", "0", "--db", dir.File("sales.db"), "--simulate", "30",
       "--sales-per-minute", "600", "--duration", "2", "--activation-interval", "50"},
      columns, rows);
  ASSERT_TRUE(collect.WaitFor([](const std::string& out) {
    return out.find("scales 30   up 30") != std::string::npos;
  })) << collect.Output();
  const termios running = collect.Modes();
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, unechoed";
  EXPECT_NE(running.c_lflag & ISIG, 0u) << "Ctrl-C still signals";
  ASSERT_EQ(collect.WaitForEnd(), 0) << collect.Output();

  const std::string& out = collect.Output();
  EXPECT_EQ(testing::FirstWrap(out, columns), "");
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos) << "the cursor is hidden while it draws";
  EXPECT_GT(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l")) << "and shown again at the end";
  EXPECT_EQ(out.find("\x1b[2J", out.find("\x1b[2J") + 1), std::string::npos)
      << "the screen is cleared once, then lines are rewritten";
  EXPECT_NE(out.find("stopped: "), std::string::npos);
  const termios after = collect.Modes();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO) << "line editing and echo are back";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenOnATerminal,
                         ::testing::Values(std::pair{80, 24}, std::pair{132, 43}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

// Keys scroll the table; a first Ctrl-C stops, a second ends the program at once with 130, and
// the terminal still gets its cursor and its modes back. The database is held locked, so the
// stop waits for the scales' held reports long enough for the second Ctrl-C to come within it.
TEST(ScreenOnATerminalTest, KeysScrollAndASecondCtrlCRestoresTheTerminal) {
  TempDir dir;
  testing::TerminalChild collect(
      {kBin, "collect", "--port", "0", "--db", dir.File("sales.db"), "--simulate", "30",
       "--sales-per-minute", "600", "--activation-interval", "50"},
      80, 24);
  ASSERT_TRUE(collect.WaitFor([](const std::string& out) {
    return out.find("scales 1-") != std::string::npos;
  })) << collect.Output();
  collect.Type("\x1b[6~");  // PgDn
  ASSERT_TRUE(collect.WaitFor([](const std::string& out) {
    const auto at = out.rfind("scales ");
    return at != std::string::npos && out.compare(at, 9, "scales 1-") != 0 &&
           out.find(" of 30, by IP", at) != std::string::npos;
  })) << collect.Output();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("sales.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);  // between two of the collector's commits
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(collect.WaitFor([](const std::string& out) {
    return out.find("ACTIVATION PAUSED") != std::string::npos;
  })) << collect.Output();
  collect.Type("\x03");
  ASSERT_TRUE(collect.WaitFor([](const std::string& out) {
    return out.find("stopping (signal 2)") != std::string::npos;
  })) << collect.Output();
  collect.Type("\x03");
  ASSERT_EQ(collect.WaitForEnd(), 130) << collect.Output();
  const std::string& out = collect.Output();
  EXPECT_NE(out.find("stopped at once by a second Ctrl-C"), std::string::npos) << out;
  EXPECT_GT(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l"));
  EXPECT_EQ(collect.Modes().c_lflag & (ICANON | ECHO), ICANON | ECHO);
  sqlite3_close(db);
}

}  // namespace
}  // namespace scalelink::cli
