// The two designs of the message form, as data, in twips (1440 to the inch), and the rules every
// call applies to them (captions, results, button groups, placement). No window toolkit here: the
// Qt form and the Win32 form both draw from this. One build of the library uses one design
// (BuildLayout()); both are here so they can be read side by side.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "msgbox/msg_enums.h"

namespace scalelink::msgbox {

struct TwipsRect {
  int left, top, width, height;
};

// The seven buttons, in the order every per-button table below uses.
enum ButtonIndex : int { kYes, kNo, kOk, kCancel, kIgnore, kAbort, kRetry, kButtonCount };

struct ButtonPlace {
  int left, width;
};

struct TextStyle {
  double points;
  bool bold;
  std::uint32_t color;  // 0x00BBGGRR
};

struct FormLayout {
  int build;
  int width, height;
  // The background picture is sized at load to the form's width and to the form's height less
  // this many twips.
  int backgroundHeightLess;
  const char* background;  // backgrounds/<this>.svg, the build's own picture
  bool hasLine;
  int lineLeft, lineRight, lineTop, linePixels;
  std::uint32_t lineColor;
  TwipsRect icon;
  TwipsRect title;
  TextStyle titleText;
  TwipsRect message;
  TextStyle messageText;
  int buttonTop, buttonHeight;
  std::array<ButtonPlace, kButtonCount> buttons;
  std::uint32_t buttonBack;
  TextStyle buttonText;
};

inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kDarkBlue = 0x800000;

inline constexpr FormLayout kAlertpane7Layout{
    .build = 7,
    .width = 6285,
    .height = 3525,
    .backgroundHeightLess = 500,
    .background = "alertpane7",
    .hasLine = true,
    .lineLeft = 60,
    .lineRight = 6180,
    .lineTop = 2940,
    .linePixels = 2,
    .lineColor = kDarkBlue,
    .icon = {5340, 120, 765, 645},
    .title = {5220, 1020, 1005, 675},
    .titleText = {8.25, true, kBlack},
    .message = {1530, 300, 3525, 2025},
    .messageText = {8.25, true, kBlack},
    .buttonTop = 2490,
    .buttonHeight = 375,
    .buttons = {{{3600, 945},
                 {1680, 945},
                 {3600, 945},
                 {1680, 945},
                 {2340, 1300},
                 {660, 1300},
                 {4140, 1300}}},
    .buttonBack = 0xFFFFFF,
    .buttonText = {8.25, true, kBlack},
};

inline constexpr FormLayout kAlertpane6Layout{
    .build = 6,
    .width = 5205,
    .height = 3120,
    .backgroundHeightLess = 0,
    .background = "alertpane6",
    .hasLine = false,
    .lineLeft = 0,
    .lineRight = 0,
    .lineTop = 0,
    .linePixels = 0,
    .lineColor = kDarkBlue,
    .icon = {4200, 1140, 765, 705},
    .title = {4080, 150, 1065, 1035},
    .titleText = {11.25, true, kDarkBlue},
    .message = {270, 240, 3585, 2025},
    .messageText = {11.25, false, kBlack},
    .buttonTop = 2550,
    .buttonHeight = 375,
    .buttons = {{{3060, 945},
                 {1140, 945},
                 {3060, 945},
                 {1140, 945},
                 {1920, 1300},
                 {240, 1300},
                 {3720, 1300}}},
    .buttonBack = 0xE0E0E0,
    .buttonText = {9.75, false, kBlack},
};

// What each button is and says, in ButtonIndex order.
struct ButtonSpec {
  const char* name;
  msgResult result;
  const char* english;
  const char* persian;  // written with the Arabic yeh (U+064A), as hosts expect to see it
};

inline constexpr std::array<ButtonSpec, kButtonCount> kButtonSpecs{{
    {"cmdYes", msgYes, "&Yes", "&\u0628\u0644\u064A"},                             // بلي
    {"cmdNo", msgNo, "&No", "&\u062E\u064A\u0631"},                                // خير
    {"cmdOk", msgOk, "&Ok", "&\u062A\u0627\u064A\u064A\u062F"},                    // تاييد
    {"cmdCancel", msgCancel, "&Cancel", "&\u0627\u0646\u0635\u0631\u0627\u0641"},  // انصراف
    {"cmdIgnore", msgIgnore, "&Ignore",
     "&\u0686\u0634\u0645 \u067E\u0648\u0634\u064A"},                           // چشم پوشي
    {"cmdAbort", msgAbort, "&Abort", "&\u0627\u0646\u0635\u0631\u0627\u0641"},  // انصراف
    {"cmdRetry", msgRetry, "&Retry", "&\u0633\u0639\u064A \u0645\u062C\u062F\u062F"},  // سعي مجدد
}};

// English captions for lang_eng, Persian for any other languageNo.
inline const char* Caption(int button, std::int32_t languageNo) {
  return languageNo == lang_eng ? kButtonSpecs[button].english : kButtonSpecs[button].persian;
}

// Out-of-range icon numbers show the nearest picture.
inline constexpr std::int32_t ClampIcon(std::int32_t imagenum) {
  return imagenum < 1 ? 1 : imagenum > kIconCount ? kIconCount : imagenum;
}

// One button as a call shows it: visible or not, and its left edge in twips.
struct ButtonState {
  bool visible;
  int left;
};

// The buttons of `buttongroup` on `layout`: which are shown and where. A group outside 0 to 6
// shows all seven at their design places.
inline constexpr std::array<ButtonState, kButtonCount> GroupButtons(const FormLayout& layout,
                                                                    std::int32_t buttongroup) {
  constexpr int kCentred = -1;  // a move to the middle of the form
  struct Move {
    ButtonIndex button;
    int left;
  };
  struct GroupRule {
    unsigned visible;
    std::array<Move, 3> moves;
    std::size_t moveCount;
  };
  constexpr auto bit = [](ButtonIndex b) { return 1u << b; };
  constexpr std::array<GroupRule, 7> kGroups{{
      {bit(kYes) | bit(kNo), {}, 0},
      {bit(kYes) | bit(kNo) | bit(kCancel), {{{kCancel, 480}, {kNo, 2280}, {kYes, 3960}}}, 3},
      {bit(kOk) | bit(kCancel), {}, 0},
      {bit(kOk), {{{kOk, kCentred}}}, 1},
      {bit(kRetry) | bit(kCancel), {}, 0},
      {bit(kAbort) | bit(kRetry) | bit(kIgnore), {}, 0},
      {bit(kRetry) | bit(kIgnore), {{{kIgnore, 480}}}, 1},
  }};
  std::array<ButtonState, kButtonCount> states{};
  for (int i = 0; i < kButtonCount; ++i) states[i] = {true, layout.buttons[i].left};
  if (buttongroup < 0 || buttongroup >= static_cast<std::int32_t>(kGroups.size())) return states;
  const GroupRule& rule = kGroups[buttongroup];
  for (int i = 0; i < kButtonCount; ++i) states[i].visible = (rule.visible & (1u << i)) != 0;
  for (std::size_t m = 0; m < rule.moveCount; ++m) {
    const Move& move = rule.moves[m];
    states[move.button].left = move.left == kCentred
                                   ? layout.width / 2 - layout.buttons[move.button].width / 2
                                   : move.left;
  }
  return states;
}

// One edge of the box on the screen, in any one unit: the requested place, or centred when the
// request is negative. A modal box placed off the screen could never be answered: it is kept on
// the screen.
inline constexpr std::int64_t BoxEdge(std::int64_t requested, std::int64_t screen,
                                      std::int64_t form) {
  const std::int64_t edge = requested >= 0 ? requested : screen / 2 - form / 2;
  return std::max<std::int64_t>(0, std::min(edge, screen - form));
}

// The layout this build of the library shows.
const FormLayout& BuildLayout();

// Twips to device-independent pixels at the screen's logical DPI (96 DPI: twips / 15). Wide
// arithmetic, so a host's far-off coordinate cannot overflow.
inline int TwipsToPixels(std::int64_t twips, double dpi) {
  return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / 1440.0));
}

}  // namespace scalelink::msgbox
