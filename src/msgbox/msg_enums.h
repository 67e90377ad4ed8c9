// The enumerations of the message box's type library, listed once: the C++ enumerations below
// and the Windows build's type library (win32/idl_gen.cpp) are both expanded from these lists.
// Plain (unscoped) enumerations with a 32-bit base, as hosts pass them as integers and may pass
// values outside the list.
#pragma once

#include <cstdint>

// X(name, value) for every member, in type-library order.
#define ALERTPANE_MSG_STYLE(X) \
  X(msgYesNo, 0)               \
  X(msgYesNoCancel, 1)         \
  X(msgOkCancel, 2)            \
  X(msgokonly, 3)              \
  X(msgRetryCancel, 4)         \
  X(msgAbortRetryIgnore, 5)    \
  X(msgRetryIgnore, 6)

#define ALERTPANE_MSG_RESULT(X) \
  X(msgYes, 0)                  \
  X(msgNo, 1)                   \
  X(msgCancel, 2)               \
  X(msgOk, 3)                   \
  X(msgRetry, 4)                \
  X(msgAbort, 5)                \
  X(msgIgnore, 6)

#define ALERTPANE_MSG_LANG_EMG(X) \
  X(lang_per, 1)                  \
  X(lang_eng, 2)

#define ALERTPANE_MSG_FONT_SIZE(X) \
  X(msgSmall, 8)                   \
  X(msgMedium, 10)                 \
  X(msgLarge, 12)                  \
  X(msgXLarge, 14)

#define ALERTPANE_MSG_COLORS(X) \
  X(msgRedLite, 8421631)        \
  X(msgRedDark, 128)            \
  X(msgGreenLite, 12648384)     \
  X(msgGreenDark, 16384)        \
  X(msgBlueLite, 16744576)      \
  X(msgBlueDark, 8388608)       \
  X(msgYellowLite, 2161919)     \
  X(msgYellowDark, 2133136)     \
  X(msgPurpleLite, 16761087)    \
  X(msgPurpleDark, 8388736)     \
  X(msgWhite, 16777215)         \
  X(msgBlack, 0)                \
  X(msgGreyLite, 12632256)      \
  X(msgGreyDark, 4210752)       \
  X(msgOrangeDark, 16512)       \
  X(msgOrangeLite, 8438015)     \
  X(msgAquaLite, 16777152)      \
  X(msgAquaDark, 4210688)       \
  X(msgPinkLite, 12235263)      \
  X(msgPinkDark, 6826152)

#define ALERTPANE_MSG_ICON(X) \
  X(msginformation, 1)        \
  X(msgQuestion, 2)           \
  X(msgExclamation1, 3)       \
  X(msgStop, 4)               \
  X(msgError, 5)              \
  X(msgExclamation2, 6)       \
  X(msgHazard, 7)             \
  X(msgCheckMark, 8)          \
  X(msgExclamation3, 9)       \
  X(msgElectric, 10)          \
  X(msgLightOff, 11)          \
  X(msgLightOn, 12)           \
  X(msgUnloced, 13)           \
  X(msgLocked, 14)            \
  X(msgKey, 15)               \
  X(msgEye, 16)               \
  X(msgCD, 17)                \
  X(msgDisk, 18)              \
  X(msgDisk2, 19)             \
  X(msgHardDrive, 20)         \
  X(msgFloppyDrive, 21)       \
  X(msgCDROM, 22)             \
  X(msgCDMusic, 23)           \
  X(msgMouse, 24)             \
  X(msgKeyboard, 25)          \
  X(msgComputer, 26)          \
  X(msgFolder, 27)            \
  X(msgOpenFolder, 28)        \
  X(msgSearchFolder, 29)      \
  X(msgNetwork, 30)           \
  X(msgWWW, 31)               \
  X(msgHandShake, 32)         \
  X(msgConnection, 33)        \
  X(msgNetwork2, 34)          \
  X(msgElectric2, 35)         \
  X(msgPlane, 36)             \
  X(msgSine, 37)              \
  X(msgRench, 38)             \
  X(msgRocket, 39)            \
  X(msgBananna, 40)           \
  X(msgPhone, 41)             \
  X(msgMailbox, 42)           \
  X(msgClock, 43)             \
  X(msgMicrophone, 44)        \
  X(msgPaperclip, 45)         \
  X(msgSpeaker, 46)

// E(enumeration, list) for every enumeration, in type-library order.
#define ALERTPANE_ENUMS(E)                \
  E(msgStyle, ALERTPANE_MSG_STYLE)        \
  E(msgResult, ALERTPANE_MSG_RESULT)      \
  E(msgLangEmg, ALERTPANE_MSG_LANG_EMG)   \
  E(msgFontSize, ALERTPANE_MSG_FONT_SIZE) \
  E(msgColors, ALERTPANE_MSG_COLORS)      \
  E(msgIcon, ALERTPANE_MSG_ICON)

#define ALERTPANE_ENUM_MEMBER(name, value) name = value,

namespace scalelink::msgbox {

// Button groups (parameter `buttongroup`).
enum msgStyle : std::int32_t { ALERTPANE_MSG_STYLE(ALERTPANE_ENUM_MEMBER) };

// The code of the button that closed the box; a box closed any other way gives -1.
enum msgResult : std::int32_t { ALERTPANE_MSG_RESULT(ALERTPANE_ENUM_MEMBER) };

// Caption language (parameter `languageNo`): 2 is English, anything else Persian.
enum msgLangEmg : std::int32_t { ALERTPANE_MSG_LANG_EMG(ALERTPANE_ENUM_MEMBER) };

enum msgFontSize : std::int32_t { ALERTPANE_MSG_FONT_SIZE(ALERTPANE_ENUM_MEMBER) };

// Colour values laid out 0x00BBGGRR.
enum msgColors : std::int32_t { ALERTPANE_MSG_COLORS(ALERTPANE_ENUM_MEMBER) };

// The icons, each the 1-based index of a picture in the form's image list.
enum msgIcon : std::int32_t { ALERTPANE_MSG_ICON(ALERTPANE_ENUM_MEMBER) };

inline constexpr std::int32_t kIconCount = msgSpeaker;

}  // namespace scalelink::msgbox
