/*
 * Builds the message dialog from the build's FormLayout, turning every twip value into pixels at
 * the screen DPI read once at construction. The constructor creates all seven buttons, each wired
 * to store its msgResult and close the dialog. Prepare then applies one call's texts, icon,
 * captions, screen place and visible buttons, ending with focus on the rightmost shown button.
 * msgResult is the state callers read: Load sets it to -1, and only a button click changes it.
 */
#include "msgbox/frm_msg.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "msgbox/gui_host.h"
#include "msgbox/image_list.h"
#include "msgbox/msg_enums.h"
#include "msgbox/picture_box.h"

namespace scalelink::msgbox {
namespace {

// Layout colours are 0x00BBGGRR. For example, 0x800000 gives red 0, green 0 and blue 128.
QColor FromBgr(std::uint32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The label is parented to the form, so it is deleted with the dialog.
QLabel* MakeLabel(QWidget* form, const char* name, const TextStyle& text) {
  auto* label = new QLabel(form);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);  // host text is never markup
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  label->setFont(FormFont(text.points, text.bold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, FromBgr(text.color));
  label->setPalette(palette);
  return label;
}

}  // namespace

// Members start in declaration order, layout_ then dpi_, and both are set before the body converts
// sizes through Px.
frmMsg::frmMsg()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      layout_(BuildLayout()),
      dpi_(ScreenDpi()) {
  setObjectName("frmMsg");
  setLayoutDirection(Qt::RightToLeft);
  // The version-7 design at 96 DPI is 6285 / 15 by 3525 / 15, which is 419 x 235 pixels.
  setFixedSize(Px(layout_.width), Px(layout_.height));

  Image1 = new PictureBox(this, true);
  Image1->setObjectName("Image1");
  Image1->SetPicture(QStringLiteral(":/msgbox/backgrounds/%1.svg").arg(layout_.background));

  imgIcon = new PictureBox(this, false);
  imgIcon->setObjectName("imgIcon");
  imgIcon->setGeometry(Px(layout_.icon));

  lblTitleMsg = MakeLabel(this, "lblTitleMsg", layout_.titleText);
  lblTitleMsg->setGeometry(Px(layout_.title));
  lblMessage = MakeLabel(this, "lblMessage", layout_.messageText);
  lblMessage->setGeometry(Px(layout_.message));

  // Only a design with hasLine gets the rule; Line1 stays null otherwise. At 96 DPI, version 7
  // gives top 196 - 1 = 195, width 412 - 4 = 408 and height 2.
  if (layout_.hasLine) {
    Line1 = new QWidget(this);
    Line1->setObjectName("Line1");
    Line1->setAutoFillBackground(true);
    QPalette palette = Line1->palette();
    palette.setColor(QPalette::Window, FromBgr(layout_.lineColor));
    Line1->setPalette(palette);
    // A line of width n is drawn centred on its coordinate.
    Line1->setGeometry(Px(layout_.lineLeft), Px(layout_.lineTop) - layout_.linePixels / 2,
                       Px(layout_.lineRight) - Px(layout_.lineLeft), layout_.linePixels);
  }

  // All seven buttons are made on every load; ShowGroup later hides and moves them per call.
  for (int i = 0; i < kButtonCount; ++i) {
    auto* button = new QPushButton(this);
    button->setObjectName(kButtonSpecs[i].name);
    button->setStyle(ButtonStyle());
    button->setFont(FormFont(layout_.buttonText.points, layout_.buttonText.bold));
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, FromBgr(layout_.buttonBack));
    palette.setColor(QPalette::ButtonText, FromBgr(layout_.buttonText.color));
    button->setPalette(palette);
    button->setGeometry(Px(layout_.buttons[i].left), Px(layout_.buttonTop),
                        Px(layout_.buttons[i].width), Px(layout_.buttonHeight));
    // The code is captured by value, so each button reports its own result.
    const std::int32_t result = kButtonSpecs[i].result;
    connect(button, &QPushButton::clicked, this, [this, result] {
      msgResult = result;
      done(QDialog::Accepted);
    });
    buttons[i] = button;
  }
  Image1->lower();  // behind everything else
  // Load comes last because it reads width(), which setFixedSize has already fixed.
  Load();
}

void frmMsg::Load() {
  // A close without a button then reports -1.
  msgResult = -1;
  // Version 7 leaves the bottom 500 twips uncovered: Px(3025) is 202 pixels at 96 DPI. Version 6
  // covers the whole form.
  Image1->setGeometry(0, 0, width(), Px(layout_.height - layout_.backgroundHeightLess));
}

void frmMsg::Prepare(const BoxRequest& request) {
  SetCaptions(request.languageNo);
  SetIcon(request.imagenum);
  lblMessage->setText(request.strMessage);
  // A message reads in the direction of its first letter, so English text keeps its full stop
  // on the right.
  lblMessage->setLayoutDirection(request.strMessage.isRightToLeft() ? Qt::RightToLeft
                                                                    : Qt::LeftToRight);
  // Only the label gets the leading space; the window title takes the text as passed.
  lblTitleMsg->setText(QLatin1Char(' ') + request.strTitle);
  setWindowTitle(request.strTitle);
  Place(request.xLeft, request.yTop);
  ShowGroup(request.buttongroup);
}

void frmMsg::SetCaptions(std::int32_t languageNo) {
  for (int i = 0; i < kButtonCount; ++i)
    buttons[i]->setText(QString::fromUtf8(Caption(i, languageNo)));
}

void frmMsg::SetIcon(std::int32_t imagenum) {
  // For example, imagenum 0 shows picture 1, and 50 shows picture 46.
  const std::int32_t picture = ClampIcon(imagenum);
  imgIcon->SetPicture(IconResource(picture));
  // Records the picture number actually shown as a Qt property on the icon box.
  imgIcon->setProperty("picture", picture);
}

void frmMsg::Place(std::int32_t xLeft, std::int32_t yTop) {
  const QRect screen = ScreenRect();
  // Twips become pixels before BoxEdge, while -1 passes through as a centring request. On a
  // 1920-wide screen, a 419-wide form centres at 960 - 209 = 751. A request of 30000 twips (2000
  // px) is clamped to 1920 - 419 = 1501.
  move(screen.left() +
           static_cast<int>(BoxEdge(xLeft >= 0 ? Px(xLeft) : -1, screen.width(), width())),
       screen.top() +
           static_cast<int>(BoxEdge(yTop >= 0 ? Px(yTop) : -1, screen.height(), height())));
}

// Only x changes; y stays at buttonTop. For the Ok-only group on version 7, Ok centres at 3142 -
// 472 = 2670 twips, which is 178 pixels.
void frmMsg::ShowGroup(std::int32_t buttongroup) {
  const auto states = GroupButtons(layout_, buttongroup);
  for (int i = 0; i < kButtonCount; ++i) {
    buttons[i]->setVisible(states[i].visible);
    buttons[i]->move(Px(states[i].left), buttons[i]->y());
  }
  FocusFirstButton();
}

// The rightmost visible button reads first in a right-to-left form: it takes the focus, and the
// tab order runs from right to left.
void frmMsg::FocusFirstButton() {
  // Sorted on a copy, so the buttons array keeps its ButtonIndex order. stable_sort keeps that
  // order among equal x, as with Yes and Ok, which share 3600 in version 7.
  std::array<QPushButton*, kButtonCount> order = buttons;
  std::stable_sort(order.begin(), order.end(),
                   [](const QPushButton* a, const QPushButton* b) { return a->x() > b->x(); });
  // Hidden buttons are chained too; Qt's tab chain passes over widgets that cannot take focus.
  for (int i = 0; i + 1 < kButtonCount; ++i) setTabOrder(order[i], order[i + 1]);
  for (QPushButton* button : order) {
    if (!button->isHidden()) {
      button->setFocus();
      return;
    }
  }
}

// At 96 DPI, 1440 twips become 96 pixels, rounded to the nearest pixel.
int frmMsg::Px(std::int64_t twips) const {
  return TwipsToPixels(twips, dpi_);
}

QRect frmMsg::Px(const TwipsRect& r) const {
  return QRect(Px(r.left), Px(r.top), Px(r.width), Px(r.height));
}

}  // namespace scalelink::msgbox
