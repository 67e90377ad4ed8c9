// The enumerations of the message box's type library. Plain (unscoped) enumerations with a
// 32-bit base, as hosts pass them as integers and may pass values outside the list.
#pragma once

#include <cstdint>

namespace scalelink::msgbox {

// Button groups (parameter `buttongroup`).
enum msgStyle : std::int32_t {
  msgYesNo = 0,
  msgYesNoCancel = 1,
  msgOkCancel = 2,
  msgokonly = 3,
  msgRetryCancel = 4,
  msgAbortRetryIgnore = 5,
  msgRetryIgnore = 6,
};

// The code of the button that closed the box; a box closed any other way gives -1.
enum msgResult : std::int32_t {
  msgYes = 0,
  msgNo = 1,
  msgCancel = 2,
  msgOk = 3,
  msgRetry = 4,
  msgAbort = 5,
  msgIgnore = 6,
};

// Caption language (parameter `languageNo`): 2 is English, anything else Persian.
enum msgLangEmg : std::int32_t {
  lang_per = 1,
  lang_eng = 2,
};

enum msgFontSize : std::int32_t {
  msgSmall = 8,
  msgMedium = 10,
  msgLarge = 12,
  msgXLarge = 14,
};

// Colour values laid out 0x00BBGGRR.
enum msgColors : std::int32_t {
  msgRedLite = 8421631,
  msgRedDark = 128,
  msgGreenLite = 12648384,
  msgGreenDark = 16384,
  msgBlueLite = 16744576,
  msgBlueDark = 8388608,
  msgYellowLite = 2161919,
  msgYellowDark = 2133136,
  msgPurpleLite = 16761087,
  msgPurpleDark = 8388736,
  msgWhite = 16777215,
  msgBlack = 0,
  msgGreyLite = 12632256,
  msgGreyDark = 4210752,
  msgOrangeDark = 16512,
  msgOrangeLite = 8438015,
  msgAquaLite = 16777152,
  msgAquaDark = 4210688,
  msgPinkLite = 12235263,
  msgPinkDark = 6826152,
};

// The icons, each the 1-based index of a picture in the form's image list.
enum msgIcon : std::int32_t {
  msginformation = 1,
  msgQuestion,
  msgExclamation1,
  msgStop,
  msgError,
  msgExclamation2,
  msgHazard,
  msgCheckMark,
  msgExclamation3,
  msgElectric,
  msgLightOff,
  msgLightOn,
  msgUnloced,
  msgLocked,
  msgKey,
  msgEye,
  msgCD,
  msgDisk,
  msgDisk2,
  msgHardDrive,
  msgFloppyDrive,
  msgCDROM,
  msgCDMusic,
  msgMouse,
  msgKeyboard,
  msgComputer,
  msgFolder,
  msgOpenFolder,
  msgSearchFolder,
  msgNetwork,
  msgWWW,
  msgHandShake,
  msgConnection,
  msgNetwork2,
  msgElectric2,
  msgPlane,
  msgSine,
  msgRench,
  msgRocket,
  msgBananna,
  msgPhone,
  msgMailbox,
  msgClock,
  msgMicrophone,
  msgPaperclip,
  msgSpeaker,
};

inline constexpr std::int32_t kIconCount = msgSpeaker;

}  // namespace scalelink::msgbox
