// The two designs of the message form, as data, in twips (1440 to the inch). One build of the
// library uses one of them (BuildLayout()); both are here so they can be read side by side.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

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
  const char* background;  // Qt resource path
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
    .background = ":/alertpane7/background.svg",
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
    .background = ":/alertpane6/background.svg",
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

// The layout this build of the library shows.
const FormLayout& BuildLayout();

// Twips to device-independent pixels at the screen's logical DPI (96 DPI: twips / 15). Wide
// arithmetic, so a host's far-off coordinate cannot overflow.
inline int TwipsToPixels(std::int64_t twips, double dpi) {
  return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / 1440.0));
}

}  // namespace scalelink::msgbox
