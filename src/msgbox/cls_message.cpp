/*
 * Carries out the clsMessage calls. xMsgBox builds a fresh frmMsg for each call, fills it through
 * Prepare and blocks in exec until the dialog closes. It then returns the code the clicked button
 * stored. dMsgBox forwards to xMsgBox with the style defaults and both coordinates at -1. The free
 * functions forward to one static instance, so a host needs no object of its own.
 */
#include "msgbox/cls_message.h"

#include "msgbox/frm_msg.h"
#include "msgbox/gui_host.h"

namespace scalelink::msgbox {

std::int16_t clsMessage::xMsgBox(const std::string& strMessage, const std::string& strTitle,
                                 msgIcon imagenum, msgStyle buttongroup, bool /*msgBold*/,
                                 bool /*msgItalic*/, msgbox::msgFontSize /*msgFontSize*/,
                                 msgColors /*msgBackColor*/, msgColors /*msgForeColor*/,
                                 msgColors /*BorderColor*/, std::int16_t /*BorderWidth*/,
                                 msgColors /*titleBackColor*/, msgColors /*titleForeColor*/,
                                 msgColors /*buttonBackColor*/, const std::int32_t& xLeft,
                                 const std::int32_t& yTop, msgLangEmg languageNo) {
  // With no widget application on this thread, no dialog is built and the caller gets -1.
  if (!EnsureApplication()) return -1;
  frmMsg form;
  form.Prepare({QString::fromStdString(strMessage), QString::fromStdString(strTitle), imagenum,
                buttongroup, xLeft, yTop, languageNo});
  // exec runs a local event loop until a button calls done() or the window is closed. Prepare has
  // to come first, because it sets the captions, place and visible buttons the user sees.
  form.exec();
  // msgResult stays at -1 when the dialog closes without a button, for example through Escape. The
  // values -1 to 6 all fit in 16 bits.
  return static_cast<std::int16_t>(form.msgResult);
}

std::int16_t clsMessage::dMsgBox(const std::string& strMessage, const std::string& strTitle,
                                 msgIcon imagenum, msgStyle buttongroup, msgLangEmg languageNo) {
  // BoxEdge centres any negative request, so -1 on both axes centres the box.
  const std::int32_t centred = -1;
  return xMsgBox(strMessage, strTitle, imagenum, buttongroup, false, false, msgSmall, msgGreyLite,
                 msgBlack, msgBlack, 3, msgBlueDark, msgWhite, msgGreyLite, centred, centred,
                 languageNo);
}

clsMessage& DefaultMessage() {
  // Constructed on the first call and then shared by every free-function call.
  static clsMessage instance;
  return instance;
}

// Forwards every argument unchanged to the shared instance.
std::int16_t xMsgBox(const std::string& strMessage, const std::string& strTitle, msgIcon imagenum,
                     msgStyle buttongroup, bool msgBold, bool msgItalic,
                     msgbox::msgFontSize msgFontSize, msgColors msgBackColor,
                     msgColors msgForeColor, msgColors BorderColor, std::int16_t BorderWidth,
                     msgColors titleBackColor, msgColors titleForeColor, msgColors buttonBackColor,
                     const std::int32_t& xLeft, const std::int32_t& yTop, msgLangEmg languageNo) {
  return DefaultMessage().xMsgBox(strMessage, strTitle, imagenum, buttongroup, msgBold, msgItalic,
                                  msgFontSize, msgBackColor, msgForeColor, BorderColor, BorderWidth,
                                  titleBackColor, titleForeColor, buttonBackColor, xLeft, yTop,
                                  languageNo);
}

std::int16_t dMsgBox(const std::string& strMessage, const std::string& strTitle, msgIcon imagenum,
                     msgStyle buttongroup, msgLangEmg languageNo) {
  return DefaultMessage().dMsgBox(strMessage, strTitle, imagenum, buttongroup, languageNo);
}

}  // namespace scalelink::msgbox
