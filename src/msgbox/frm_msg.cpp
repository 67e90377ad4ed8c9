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

struct ButtonSpec {
  const char* name;
  msgResult result;
  const char* english;
  const char* persian;  // written with the Arabic yeh (U+064A), as hosts expect to see it
};

// In ButtonIndex order.
constexpr std::array<ButtonSpec, kButtonCount> kButtonSpecs{{
    {"cmdYes", msgYes, "&Yes", "&\u0628\u0644\u064A"},                             // بلي
    {"cmdNo", msgNo, "&No", "&\u062E\u064A\u0631"},                                // خير
    {"cmdOk", msgOk, "&Ok", "&\u062A\u0627\u064A\u064A\u062F"},                    // تاييد
    {"cmdCancel", msgCancel, "&Cancel", "&\u0627\u0646\u0635\u0631\u0627\u0641"},  // انصراف
    {"cmdIgnore", msgIgnore, "&Ignore",
     "&\u0686\u0634\u0645 \u067E\u0648\u0634\u064A"},                           // چشم پوشي
    {"cmdAbort", msgAbort, "&Abort", "&\u0627\u0646\u0635\u0631\u0627\u0641"},  // انصراف
    {"cmdRetry", msgRetry, "&Retry", "&\u0633\u0639\u064A \u0645\u062C\u062F\u062F"},  // سعي مجدد
}};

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

constexpr unsigned Bit(ButtonIndex b) {
  return 1u << b;
}

// Indexed by buttongroup; any other group shows all seven buttons at their design places.
constexpr std::array<GroupRule, 7> kGroups{{
    {Bit(kYes) | Bit(kNo), {}, 0},
    {Bit(kYes) | Bit(kNo) | Bit(kCancel), {{{kCancel, 480}, {kNo, 2280}, {kYes, 3960}}}, 3},
    {Bit(kOk) | Bit(kCancel), {}, 0},
    {Bit(kOk), {{{kOk, kCentred}}}, 1},
    {Bit(kRetry) | Bit(kCancel), {}, 0},
    {Bit(kAbort) | Bit(kRetry) | Bit(kIgnore), {}, 0},
    {Bit(kRetry) | Bit(kIgnore), {{{kIgnore, 480}}}, 1},
}};

QColor FromBgr(std::uint32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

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

frmMsg::frmMsg()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      layout_(BuildLayout()),
      dpi_(ScreenDpi()) {
  setObjectName("frmMsg");
  setLayoutDirection(Qt::RightToLeft);
  setFixedSize(Px(layout_.width), Px(layout_.height));

  Image1 = new PictureBox(this, true);
  Image1->setObjectName("Image1");
  Image1->SetPicture(QString::fromLatin1(layout_.background));

  imgIcon = new PictureBox(this, false);
  imgIcon->setObjectName("imgIcon");
  imgIcon->setGeometry(Px(layout_.icon));

  lblTitleMsg = MakeLabel(this, "lblTitleMsg", layout_.titleText);
  lblTitleMsg->setGeometry(Px(layout_.title));
  lblMessage = MakeLabel(this, "lblMessage", layout_.messageText);
  lblMessage->setGeometry(Px(layout_.message));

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
    const std::int32_t result = kButtonSpecs[i].result;
    connect(button, &QPushButton::clicked, this, [this, result] {
      msgResult = result;
      done(QDialog::Accepted);
    });
    buttons[i] = button;
  }
  Image1->lower();  // behind everything else
  Load();
}

void frmMsg::Load() {
  msgResult = -1;
  Image1->setGeometry(0, 0, width(), Px(layout_.height - layout_.backgroundHeightLess));
}

void frmMsg::Prepare(const BoxRequest& request) {
  SetCaptions(request.languageNo == lang_eng);
  SetIcon(request.imagenum);
  lblMessage->setText(request.strMessage);
  // A message reads in the direction of its first letter, so English text keeps its full stop
  // on the right.
  lblMessage->setLayoutDirection(request.strMessage.isRightToLeft() ? Qt::RightToLeft
                                                                    : Qt::LeftToRight);
  lblTitleMsg->setText(QLatin1Char(' ') + request.strTitle);
  setWindowTitle(request.strTitle);
  Place(request.xLeft, request.yTop);
  ShowGroup(request.buttongroup);
}

void frmMsg::SetCaptions(bool english) {
  for (int i = 0; i < kButtonCount; ++i) {
    buttons[i]->setText(
        QString::fromUtf8(english ? kButtonSpecs[i].english : kButtonSpecs[i].persian));
  }
}

void frmMsg::SetIcon(std::int32_t imagenum) {
  const std::int32_t picture = std::clamp<std::int32_t>(imagenum, 1, kIconCount);
  imgIcon->SetPicture(IconResource(picture));
  imgIcon->setProperty("picture", picture);
}

void frmMsg::Place(std::int32_t xLeft, std::int32_t yTop) {
  const QRect screen = ScreenRect();
  int left = screen.left() + (xLeft >= 0 ? Px(xLeft) : screen.width() / 2 - width() / 2);
  int top = screen.top() + (yTop >= 0 ? Px(yTop) : screen.height() / 2 - height() / 2);
  // A modal box placed off the screen could never be answered: keep it on the screen.
  left = std::max(screen.left(), std::min(left, screen.right() + 1 - width()));
  top = std::max(screen.top(), std::min(top, screen.bottom() + 1 - height()));
  move(left, top);
}

void frmMsg::ShowGroup(std::int32_t buttongroup) {
  if (buttongroup < 0 || buttongroup >= static_cast<std::int32_t>(kGroups.size())) {
    FocusFirstButton();
    return;
  }
  const GroupRule& rule = kGroups[buttongroup];
  for (int i = 0; i < kButtonCount; ++i) buttons[i]->setVisible((rule.visible & (1u << i)) != 0);
  for (std::size_t m = 0; m < rule.moveCount; ++m) {
    const Move& move = rule.moves[m];
    const int left = move.left == kCentred
                         ? layout_.width / 2 - layout_.buttons[move.button].width / 2
                         : move.left;
    buttons[move.button]->move(Px(left), buttons[move.button]->y());
  }
  FocusFirstButton();
}

// The rightmost visible button reads first in a right-to-left form: it takes the focus, and the
// tab order runs from right to left.
void frmMsg::FocusFirstButton() {
  std::array<QPushButton*, kButtonCount> order = buttons;
  std::stable_sort(order.begin(), order.end(),
                   [](const QPushButton* a, const QPushButton* b) { return a->x() > b->x(); });
  for (int i = 0; i + 1 < kButtonCount; ++i) setTabOrder(order[i], order[i + 1]);
  for (QPushButton* button : order) {
    if (!button->isHidden()) {
      button->setFocus();
      return;
    }
  }
}

int frmMsg::Px(std::int64_t twips) const {
  return TwipsToPixels(twips, dpi_);
}

QRect frmMsg::Px(const TwipsRect& r) const {
  return QRect(Px(r.left), Px(r.top), Px(r.width), Px(r.height));
}

}  // namespace scalelink::msgbox
