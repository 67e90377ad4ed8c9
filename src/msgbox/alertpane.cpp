/*
 * Wraps the message box in plain C functions. Pointer arguments become values, and null strings
 * get defaults. Then either the modal xMsgBox runs, or a frmMsg is prepared and painted into a PNG
 * without ever being shown.
 */
#include "msgbox/alertpane.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "msgbox/form_layout.h"
#include "msgbox/frm_msg.h"
#include "msgbox/gui_host.h"

using namespace scalelink::msgbox;

namespace {

// A null pointer reads as `fallback` instead.
QString Text(const char* utf8, const char* fallback = "") {
  return QString::fromUtf8(utf8 ? utf8 : fallback);
}

}  // namespace

std::int32_t alertpane_build() {
  return BuildLayout().build;
}

std::int16_t alertpane_xMsgBox(const char* strMessage, const char* strTitle, std::int32_t imagenum,
                               std::int32_t buttongroup, const std::int32_t* xLeft,
                               const std::int32_t* yTop, std::int32_t languageNo) {
  // A null pointer becomes -1, which BoxEdge takes as a request to centre on that axis.
  const std::int32_t left = xLeft ? *xLeft : -1;
  const std::int32_t top = yTop ? *yTop : -1;
  return xMsgBox(strMessage ? strMessage : "", strTitle ? strTitle : "Message",
                 static_cast<msgIcon>(imagenum), static_cast<msgStyle>(buttongroup), false, false,
                 msgSmall, msgGreyLite, msgBlack, msgBlack, 3, msgBlueDark, msgWhite, msgGreyLite,
                 left, top, static_cast<msgLangEmg>(languageNo));
}

std::int32_t alertpane_save_image(const char* path, double scale, const char* strMessage,
                                  const char* strTitle, std::int32_t imagenum,
                                  std::int32_t buttongroup, std::int32_t languageNo) {
  // The negated range test also rejects a NaN scale, since every comparison with NaN is false.
  if (!path || !*path || !(scale >= 1.0 && scale <= 4.0) || !EnsureApplication()) return -1;
  frmMsg form;
  form.Prepare(
      {Text(strMessage), Text(strTitle, "Message"), imagenum, buttongroup, -1, -1, languageNo});
  // At 96 DPI the version-7 form is 419 x 235 pixels. A scale of 2 gives an 838 x 470 picture, and
  // the pixel ratio lets the form still paint in 419 x 235 units.
  QPixmap picture(form.size() * scale);
  picture.setDevicePixelRatio(scale);
  // A new QPixmap holds uninitialised pixels, so it starts from the form's window colour.
  picture.fill(form.palette().color(QPalette::Window));
  form.render(&picture);
  return picture.save(QString::fromUtf8(path), "PNG") ? 0 : -1;
}
