// clsMessage: a modal, right-to-left message box with a message, a title, one of 46 icons and one
// of seven button groups, Persian captions by default and English ones on request.
#pragma once

#include <cstdint>
#include <string>

#include "msgbox/msg_enums.h"

#define ALERTPANE_EXPORT __attribute__((visibility("default")))

namespace scalelink::msgbox {

// An instance holds no state: every call loads the form afresh. Text is UTF-8.
class ALERTPANE_EXPORT clsMessage {
 public:
  // Shows the box and returns the code of the button that closed it (a msgResult value), or -1
  // when it was closed without a button or could not be shown (the host runs a non-widget Qt
  // application object, or calls from a thread other than its GUI thread). A host without a
  // QApplication gets one that lives as long as the process. `msgBold` to `buttonBackColor` are
  // accepted and have no effect. `xLeft` and `yTop` are twips from the screen's left and top
  // edge; a negative value centres the box on that axis. They are read, never written.
  std::int16_t xMsgBox(const std::string& strMessage, const std::string& strTitle = "Message",
                       msgIcon imagenum = msginformation, msgStyle buttongroup = msgokonly,
                       bool msgBold = false, bool msgItalic = false,
                       msgbox::msgFontSize msgFontSize = msgSmall,
                       msgColors msgBackColor = msgGreyLite, msgColors msgForeColor = msgBlack,
                       msgColors BorderColor = msgBlack, std::int16_t BorderWidth = 3,
                       msgColors titleBackColor = msgBlueDark, msgColors titleForeColor = msgWhite,
                       msgColors buttonBackColor = msgGreyLite, const std::int32_t& xLeft = -1,
                       const std::int32_t& yTop = -1, msgLangEmg languageNo = lang_per);

  // The same box, centred on the screen.
  std::int16_t dMsgBox(const std::string& strMessage, const std::string& strTitle = "Message",
                       msgIcon imagenum = msginformation, msgStyle buttongroup = msgokonly,
                       msgLangEmg languageNo = lang_per);
};

// The process-wide default instance, for hosts that call the methods as free functions.
ALERTPANE_EXPORT clsMessage& DefaultMessage();

ALERTPANE_EXPORT std::int16_t xMsgBox(
    const std::string& strMessage, const std::string& strTitle = "Message",
    msgIcon imagenum = msginformation, msgStyle buttongroup = msgokonly, bool msgBold = false,
    bool msgItalic = false, msgbox::msgFontSize msgFontSize = msgSmall,
    msgColors msgBackColor = msgGreyLite, msgColors msgForeColor = msgBlack,
    msgColors BorderColor = msgBlack, std::int16_t BorderWidth = 3,
    msgColors titleBackColor = msgBlueDark, msgColors titleForeColor = msgWhite,
    msgColors buttonBackColor = msgGreyLite, const std::int32_t& xLeft = -1,
    const std::int32_t& yTop = -1, msgLangEmg languageNo = lang_per);

ALERTPANE_EXPORT std::int16_t dMsgBox(const std::string& strMessage,
                                      const std::string& strTitle = "Message",
                                      msgIcon imagenum = msginformation,
                                      msgStyle buttongroup = msgokonly,
                                      msgLangEmg languageNo = lang_per);

}  // namespace scalelink::msgbox
