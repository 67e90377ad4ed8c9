// frmMsg: the message form. Constructing it loads it in its design state; Prepare() applies one
// call's message, title, icon, captions, place and button group.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>

#include "msgbox/form_layout.h"

class QLabel;
class QPushButton;

namespace scalelink::msgbox {

class PictureBox;

struct BoxRequest {
  QString strMessage;
  QString strTitle;
  std::int32_t imagenum = 1;
  std::int32_t buttongroup = 3;
  std::int32_t xLeft = -1;
  std::int32_t yTop = -1;
  std::int32_t languageNo = 1;
};

class frmMsg : public QDialog {
  Q_OBJECT

 public:
  frmMsg();

  void Prepare(const BoxRequest& request);

  // The code of the button that closed the form; -1 from load until a button is pressed.
  std::int32_t msgResult = -1;

  PictureBox* Image1;
  PictureBox* imgIcon;
  QLabel* lblTitleMsg;
  QLabel* lblMessage;
  QWidget* Line1 = nullptr;  // absent in the older design
  std::array<QPushButton*, kButtonCount> buttons;

 private:
  void Load();
  void SetCaptions(std::int32_t languageNo);
  void SetIcon(std::int32_t imagenum);
  void Place(std::int32_t xLeft, std::int32_t yTop);
  void ShowGroup(std::int32_t buttongroup);
  void FocusFirstButton();
  int Px(std::int64_t twips) const;
  QRect Px(const TwipsRect& r) const;

  const FormLayout& layout_;
  double dpi_;
};

}  // namespace scalelink::msgbox
