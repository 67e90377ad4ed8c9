// What the user does to answer the box: click a button, press Alt+letter or Enter, or close it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <map>
#include <vector>

#include "box_driver.h"

namespace {

struct Press {
  const char* button;
  int code;
};

struct GroupButtons {
  int group;
  std::vector<Press> buttons;
};

const GroupButtons kGroups[] = {
    {0, {{"cmdYes", 0}, {"cmdNo", 1}}},
    {1, {{"cmdYes", 0}, {"cmdNo", 1}, {"cmdCancel", 2}}},
    {2, {{"cmdOk", 3}, {"cmdCancel", 2}}},
    {3, {{"cmdOk", 3}}},
    {4, {{"cmdRetry", 4}, {"cmdCancel", 2}}},
    {5, {{"cmdAbort", 5}, {"cmdRetry", 4}, {"cmdIgnore", 6}}},
    {6, {{"cmdRetry", 4}, {"cmdIgnore", 6}}},
};

class FrmMsgButtons : public testing::TestWithParam<int> {};

TEST_P(FrmMsgButtons, ClickingEachButtonReturnsItsCode) {
  for (const GroupButtons& g : kGroups) {
    for (const Press& press : g.buttons) {
      BoxArgs args;
      args.group = g.group;
      const auto result = RunBox(GetParam(), args, [&](QDialog& box) { Click(box, press.button); });
      EXPECT_EQ(result, press.code) << "group " << g.group << ", " << press.button;
    }
  }
}

// The access key is the letter after "&" in the caption: a Latin letter in English, a Persian
// letter (its Unicode value is its key code) in Persian.
TEST_P(FrmMsgButtons, AltLetterPressesTheButtonInBothLanguages) {
  const std::map<std::string, std::pair<int, int>> keys{
      {"cmdYes", {Qt::Key_Y, 0x0628}},    {"cmdNo", {Qt::Key_N, 0x062E}},
      {"cmdOk", {Qt::Key_O, 0x062A}},     {"cmdCancel", {Qt::Key_C, 0x0627}},
      {"cmdIgnore", {Qt::Key_I, 0x0686}}, {"cmdAbort", {Qt::Key_A, 0x0627}},
      {"cmdRetry", {Qt::Key_R, 0x0633}}};
  for (const int lang : {2, 1}) {
    for (const GroupButtons& g : kGroups) {
      for (const Press& press : g.buttons) {
        BoxArgs args;
        args.group = g.group;
        args.lang = lang;
        const auto [latin, persian] = keys.at(press.button);
        const auto key = static_cast<Qt::Key>(lang == 2 ? latin : persian);
        const auto result = RunBox(GetParam(), args, [&](QDialog& box) {
          // The button answers with an animated click a moment later; a key that misses
          // leaves the box open for the watchdog.
          QTest::sendKeyEvent(QTest::Click, &box, key, QString(QChar(key)), Qt::AltModifier);
        });
        EXPECT_EQ(result, press.code)
            << "lang " << lang << ", group " << g.group << ", " << press.button;
      }
    }
  }
}

// The first button in right-to-left reading order (the rightmost) has the focus.
TEST_P(FrmMsgButtons, EnterPressesTheRightmostButton) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 3}, {3, 3}, {4, 4}, {5, 4}, {6, 4}};
  for (const auto& [group, code] : cases) {
    BoxArgs args;
    args.group = group;
    const auto result =
        RunBox(GetParam(), args, [](QDialog& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(result, code) << "group " << group;
  }
}

TEST_P(FrmMsgButtons, ClosingWithoutAButtonReturnsMinusOne) {
  EXPECT_EQ(RunBox(GetParam(), {}, [](QDialog& box) { box.close(); }), -1);
  EXPECT_EQ(RunBox(GetParam(), {}, [](QDialog& box) { QTest::keyClick(&box, Qt::Key_Escape); }),
            -1);
}

QImage Picture(QPushButton& button) {
  return button.grab().toImage();
}

// Marking the access key must not change how a Persian caption is drawn (an underline there
// splits the word and unjoins its letters), while an English caption shows its underline.
TEST_P(FrmMsgButtons, PersianCaptionsStayJoined) {
  for (const int lang : {1, 2}) {
    BoxArgs args;
    args.group = 1;
    args.lang = lang;
    RunBox(GetParam(), args, [&](QDialog& box) {
      for (const char* name : {"cmdNo", "cmdCancel"}) {  // not the focused one
        QPushButton* button = Button(box, name);
        ASSERT_NE(button, nullptr);
        QPushButton plain(QString(button->text()).remove('&'), &box);
        plain.setStyle(button->style());
        plain.setFont(button->font());
        plain.setPalette(button->palette());
        plain.setAutoDefault(button->autoDefault());
        plain.setGeometry(button->geometry());
        plain.show();
        EXPECT_EQ(Picture(*button) == Picture(plain), lang != 2) << name << " lang " << lang;
      }
      box.close();
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Alertpane, FrmMsgButtons, testing::Values(7, 6),
                         [](const auto& info) { return "alertpane" + std::to_string(info.param); });

}  // namespace
