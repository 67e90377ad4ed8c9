// The form of both builds as a user sees it: places and sizes, fonts and colours, the button
// groups, icons, captions, title and placement on the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <array>
#include <climits>
#include <map>
#include <ostream>
#include <set>

#include "box_driver.h"

namespace {

// A rectangle in twips, copied from a design. ExpectRect converts each of the four values through
// Px on its own, so the expected width is Px(width), not Px(left + width) - Px(left).
struct Rect {
  int left, top, width, height;
};

// Each build's design, in twips, written out from the form designs (not from the library's
// tables, so a slip in either shows up).
struct Design {
  int build;
  // backgroundHeight is the height of Image1, which starts at 0,0 and spans the full form width:
  // 3025 of 3525 on build 7, the whole 3120 on build 6.
  int width, height, backgroundHeight;
  Rect icon, title, message;
  int buttonTop;
  // Read with at(), so a button name missing from this map throws instead of comparing against 0.
  std::map<std::string, int> lefts;  // design lefts of all seven buttons
  // Whether a child named Line1 exists: build 7 has one, build 6 none.
  bool line;
  double titlePoints, messagePoints, buttonPoints;
  bool titleBold, messageBold, buttonBold;
  // titleColor is compared with the title label's WindowText palette role, and buttonBack with
  // each button's Button role.
  QColor titleColor, buttonBack;
  // Worked for build 7: (6285 - 945) / 2 = 2670; for build 6: (5205 - 945) / 2 = 2130.
  int centredOk;  // group 3 moves Ok to (form width - Ok width) / 2
};

// Lets gtest print a Design parameter as "alertpane7" or "alertpane6" in failure messages.
void PrintTo(const Design& d, std::ostream* os) {
  *os << "alertpane" << d.build;
}

const Design kDesigns[] = {
    {7,
     6285,
     3525,
     3025,
     {5340, 120, 765, 645},
     {5220, 1020, 1005, 675},
     {1530, 300, 3525, 2025},
     2490,
     {{"cmdYes", 3600},
      {"cmdNo", 1680},
      {"cmdOk", 3600},
      {"cmdCancel", 1680},
      {"cmdIgnore", 2340},
      {"cmdAbort", 660},
      {"cmdRetry", 4140}},
     true,
     8.25,
     8.25,
     8.25,
     true,
     true,
     true,
     QColor(0, 0, 0),
     QColor(255, 255, 255),
     2670},
    {6,
     5205,
     3120,
     3120,
     {4200, 1140, 765, 705},
     {4080, 150, 1065, 1035},
     {270, 240, 3585, 2025},
     2550,
     {{"cmdYes", 3060},
      {"cmdNo", 1140},
      {"cmdOk", 3060},
      {"cmdCancel", 1140},
      {"cmdIgnore", 1920},
      {"cmdAbort", 240},
      {"cmdRetry", 3720}},
     false,
     11.25,
     11.25,
     9.75,
     true,
     false,
     false,
     QColor(0, 0, 128),
     QColor(224, 224, 224),
     2130},
};

const std::array<const char*, 7> kButtons{"cmdYes",    "cmdNo",    "cmdOk",   "cmdCancel",
                                          "cmdIgnore", "cmdAbort", "cmdRetry"};

// Ignore, Abort and Retry are 1300 twips wide and the other four are 945. All seven share the
// height of 375 used at the button check below.
int Width(const char* name) {
  return std::string(name) == "cmdIgnore" || std::string(name) == "cmdAbort" ||
                 std::string(name) == "cmdRetry"
             ? 1300
             : 945;
}

void ExpectRect(QWidget* widget, const Rect& r, const char* what) {
  // An ASSERT inside a void helper returns only from the helper, so the calling test goes on to
  // its next check.
  ASSERT_NE(widget, nullptr) << what;
  EXPECT_EQ(widget->geometry(), QRect(Px(r.left), Px(r.top), Px(r.width), Px(r.height))) << what;
}

class FrmMsgForm : public testing::TestWithParam<Design> {};

TEST_P(FrmMsgForm, DesignStateMatchesTheBuildsLayout) {
  const Design& d = GetParam();
  BoxArgs args;
  // (group 99 is used again in later tests to get the full design state.)
  args.group = 99;  // outside 0 to 6: every button at its design place
  RunBox(d.build, args, [&](QDialog& box) {
    EXPECT_EQ(box.size(), QSize(Px(d.width), Px(d.height)));
    // The form is laid out right to left, and it has no close, minimize or maximize buttons.
    EXPECT_EQ(box.layoutDirection(), Qt::RightToLeft);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMinMaxButtonsHint);
    ExpectRect(box.findChild<QWidget*>("Image1"), {0, 0, d.width, d.backgroundHeight}, "Image1");
    ExpectRect(box.findChild<QWidget*>("imgIcon"), d.icon, "imgIcon");
    auto* title = box.findChild<QLabel*>("lblTitleMsg");
    auto* message = box.findChild<QLabel*>("lblMessage");
    ExpectRect(title, d.title, "lblTitleMsg");
    ExpectRect(message, d.message, "lblMessage");
    EXPECT_EQ(box.findChild<QWidget*>("Line1") != nullptr, d.line);
    // If either label is missing, ExpectRect has already failed; the font checks are skipped so
    // that null is never dereferenced.
    if (title && message) {
      EXPECT_DOUBLE_EQ(title->font().pointSizeF(), d.titlePoints);
      EXPECT_EQ(title->font().bold(), d.titleBold);
      EXPECT_EQ(title->palette().color(QPalette::WindowText), d.titleColor);
      EXPECT_DOUBLE_EQ(message->font().pointSizeF(), d.messagePoints);
      EXPECT_EQ(message->font().bold(), d.messageBold);
    }
    for (const char* name : kButtons) {
      QPushButton* button = Button(box, name);
      // Only buttons the form actually has are checked here; a missing one is simply skipped.
      if (!button) continue;
      EXPECT_TRUE(button->isVisible()) << name;
      ExpectRect(button, {d.lefts.at(name), d.buttonTop, Width(name), 375}, name);
      EXPECT_DOUBLE_EQ(button->font().pointSizeF(), d.buttonPoints) << name;
      EXPECT_EQ(button->font().bold(), d.buttonBold) << name;
      EXPECT_EQ(button->palette().color(QPalette::Button), d.buttonBack) << name;
      // None is the form's default button; the focused one acts on Enter while it has focus.
      EXPECT_EQ(button->isDefault(), button->hasFocus()) << name;
    }
    box.close();
  });
}

// The group table: which buttons show, and where the moved ones go.
TEST_P(FrmMsgForm, EachGroupShowsItsButtonsAtTheirPlaces) {
  const Design& d = GetParam();
  struct Group {
    int group;
    std::set<std::string> visible;
    // Each entry gives a design left in twips that replaces d.lefts for that button; any button
    // not listed stays where the design puts it.
    std::map<std::string, int> moves;
  };
  // Groups -1 and 7 lie outside 0 to 6, so all seven buttons show. Group 1's moves are the same
  // numbers on both builds, while group 3 takes the build's centredOk.
  const Group groups[] = {
      {0, {"cmdYes", "cmdNo"}, {}},
      {1,
       {"cmdYes", "cmdNo", "cmdCancel"},
       {{"cmdCancel", 480}, {"cmdNo", 2280}, {"cmdYes", 3960}}},
      {2, {"cmdOk", "cmdCancel"}, {}},
      {3, {"cmdOk"}, {{"cmdOk", d.centredOk}}},
      {4, {"cmdRetry", "cmdCancel"}, {}},
      {5, {"cmdAbort", "cmdRetry", "cmdIgnore"}, {}},
      {6, {"cmdRetry", "cmdIgnore"}, {{"cmdIgnore", 480}}},
      {-1, {kButtons.begin(), kButtons.end()}, {}},
      {7, {kButtons.begin(), kButtons.end()}, {}},
  };
  for (const Group& g : groups) {
    // Adds the group number to every failure in this iteration, including those raised inside the
    // lambda.
    SCOPED_TRACE("group " + std::to_string(g.group));
    BoxArgs args;
    args.group = g.group;
    RunBox(d.build, args, [&](QDialog& box) {
      for (const char* name : kButtons) {
        QPushButton* button = Button(box, name);
        if (!button) continue;
        const bool shown = g.visible.count(name) > 0;
        EXPECT_EQ(button->isVisible(), shown) << name;
        if (!shown) continue;
        const auto moved = g.moves.find(name);
        // Example: group 6 on build 7 puts Ignore at Px(480) instead of Px(2340), while Retry
        // stays at Px(4140).
        const int left = moved != g.moves.end() ? moved->second : d.lefts.at(name);
        EXPECT_EQ(button->x(), Px(left)) << name;
        EXPECT_EQ(button->y(), Px(d.buttonTop)) << name;
      }
      box.close();
    });
  }
}

TEST_P(FrmMsgForm, IconNumberIsClampedToTheImageList) {
  // Numbers below 1 show picture 1 and numbers above 46 show picture 46. INT_MIN and INT_MAX check
  // that the extremes clamp too.
  const std::pair<int, int> cases[] = {{INT_MIN, 1}, {-3, 1},  {0, 1},   {1, 1},
                                       {20, 20},     {46, 46}, {47, 46}, {INT_MAX, 46}};
  for (const auto& [asked, shown] : cases) {
    BoxArgs args;
    args.icon = asked;
    RunBox(GetParam().build, args, [&](QDialog& box) {
      auto* icon = box.findChild<QWidget*>("imgIcon");
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(icon->property("picture").toInt(), shown) << "asked for " << asked;
      box.close();
    });
  }
}

TEST_P(FrmMsgForm, CaptionsFollowTheLanguageNumber) {
  const std::map<std::string, std::string> english{
      {"cmdYes", "&Yes"},       {"cmdNo", "&No"},         {"cmdOk", "&Ok"},
      {"cmdCancel", "&Cancel"}, {"cmdIgnore", "&Ignore"}, {"cmdAbort", "&Abort"},
      {"cmdRetry", "&Retry"}};
  // Persian, stored with the Arabic yeh U+064A.
  const std::map<std::string, std::string> persian{
      {"cmdYes", "&\u0628\u0644\u064A"},
      {"cmdNo", "&\u062E\u064A\u0631"},
      {"cmdOk", "&\u062A\u0627\u064A\u064A\u062F"},
      {"cmdCancel", "&\u0627\u0646\u0635\u0631\u0627\u0641"},
      {"cmdIgnore", "&\u0686\u0634\u0645 \u067E\u0648\u0634\u064A"},
      {"cmdAbort", "&\u0627\u0646\u0635\u0631\u0627\u0641"},
      {"cmdRetry", "&\u0633\u0639\u064A \u0645\u062C\u062F\u062F"}};
  // Only 2 selects English; 0, 1, 3 and -1 all expect the Persian captions.
  for (const int lang : {0, 1, 2, 3, -1}) {
    BoxArgs args;
    args.lang = lang;
    args.group = 99;
    RunBox(GetParam().build, args, [&](QDialog& box) {
      const auto& want = lang == 2 ? english : persian;
      for (const char* name : kButtons) {
        if (QPushButton* button = Button(box, name)) {
          EXPECT_EQ(button->text().toStdString(), want.at(name)) << name << " lang " << lang;
        }
      }
      box.close();
    });
  }
}

TEST_P(FrmMsgForm, TitleGoesToCaptionAndLabelWithLeadingSpace) {
  // An empty title still gives the label a single space, while the window caption stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", " "},
      {"Saved", " Saved"},
      {"\u0630\u062E\u064A\u0631\u0647", " \u0630\u062E\u064A\u0631\u0647"}};
  for (const auto& [title, label] : cases) {
    BoxArgs args;
    args.title = title;
    // Markup and an ampersand must reach the label unchanged.
    args.message = "a <b>bold</b> & plain message";
    RunBox(GetParam().build, args, [&](QDialog& box) {
      EXPECT_EQ(box.windowTitle().toStdString(), title);
      auto* titleLabel = box.findChild<QLabel*>("lblTitleMsg");
      auto* message = box.findChild<QLabel*>("lblMessage");
      ASSERT_TRUE(titleLabel && message);
      EXPECT_EQ(titleLabel->text().toStdString(), label);
      EXPECT_EQ(message->text().toStdString(), args.message);
      EXPECT_EQ(message->textFormat(), Qt::PlainText);  // host text is shown, never interpreted
      box.close();
    });
  }
}

TEST_P(FrmMsgForm, PlacementInTwipsFromTheScreenEdgesOrCentred) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const Design& d = GetParam();
  const int w = Px(d.width), h = Px(d.height);
  struct Case {
    int left, top;
    QPoint want;
  };
  // A left or top of -1 (or -5) centres that axis only, whereas 0 is a real position at the screen
  // edge. 1500 twips maps to Px(1500). INT_MAX is pulled back so the whole frame stays on screen.
  const Case cases[] = {
      {0, 0, {0, 0}},
      {-1, -1, {screen.width() / 2 - w / 2, screen.height() / 2 - h / 2}},
      {0, -5, {0, screen.height() / 2 - h / 2}},
      {1500, 750, {Px(1500), Px(750)}},
      // Far off the screen: kept on it, or the modal box could never be answered.
      {INT_MAX, INT_MAX, {screen.width() - w, screen.height() - h}},
  };
  for (const Case& c : cases) {
    BoxArgs args;
    args.left = c.left;
    args.top = c.top;
    RunBox(d.build, args, [&](QDialog& box) {
      // frameGeometry includes the window frame, so this checks the outer corner relative to the
      // screen's own origin.
      EXPECT_EQ(box.frameGeometry().topLeft(), screen.topLeft() + c.want)
          << "xLeft " << c.left << " yTop " << c.top;
      box.close();
    });
  }
}

// A call that hides, moves and re-labels buttons leaves nothing behind for the next call.
TEST_P(FrmMsgForm, EveryCallStartsFromTheDesignState) {
  const Design& d = GetParam();
  BoxArgs first;
  first.group = 1;  // moves Yes, No and Cancel
  first.lang = 2;
  // Default args give group 3 and lang 1, so this box shows only Ok with a Persian caption.
  BoxArgs second;  // group 3: Ok only, Persian
  BoxArgs third;
  third.group = 99;
  // No answers 1 and Ok answers 3, matching the button codes of the click tests.
  EXPECT_EQ(RunBox(d.build, first, [](QDialog& box) { Click(box, "cmdNo"); }), 1);
  EXPECT_EQ(RunBox(d.build, second, [](QDialog& box) { Click(box, "cmdOk"); }), 3);
  RunBox(d.build, third, [&](QDialog& box) {
    for (const char* name : kButtons) {
      QPushButton* button = Button(box, name);
      if (!button) continue;
      EXPECT_TRUE(button->isVisible()) << name;
      EXPECT_EQ(button->x(), Px(d.lefts.at(name))) << name;
      // Checks that the English captions of the first call did not survive into the third.
      EXPECT_TRUE(button->text().isRightToLeft()) << name << ": Persian again";
    }
    box.close();
  });
}

// Names each instance after its build, the same way as the button tests.
INSTANTIATE_TEST_SUITE_P(Alertpane, FrmMsgForm, testing::ValuesIn(kDesigns), [](const auto& info) {
  return "alertpane" + std::to_string(info.param.build);
});

}  // namespace
