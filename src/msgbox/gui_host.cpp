#include "msgbox/gui_host.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QThread>
#include <cstdlib>
#include <string>

namespace scalelink::msgbox {
namespace {

// The platforms to try in turn. Qt aborts the process when a platform fails to start, so a
// host without a reachable display must end up on "offscreen" rather than die.
std::string PlatformList() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen && *chosen) return std::string(chosen) + ";offscreen";
  std::string list;
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) list += "wayland;";
  if (const char* x = std::getenv("DISPLAY"); x && *x) list += "xcb;";
  return list + "offscreen";
}

bool HasRightToLeftLetter(const QString& text) {
  for (QChar c : text) {
    const auto dir = c.direction();
    if (dir == QChar::DirR || dir == QChar::DirAL) return true;
  }
  return false;
}

class AccessKeyStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_UnderlineShortcut) {
      const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
      if (button && HasRightToLeftLetter(button->text)) return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

bool EnsureApplication() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    // QApplication keeps references to argc and argv for its whole life.
    static std::string platforms = PlatformList();
    static char name[] = "alertpane";
    static char flag[] = "-platform";
    static char* argv[] = {name, flag, platforms.data(), nullptr};
    static int argc = 3;
    app = new QApplication(argc, argv);  // lives as long as the process
  }
  return qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
}

double ScreenDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 0.0;
  return dpi > 0.0 ? dpi : 96.0;
}

QRect ScreenRect() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

QFont FormFont(double points, bool bold) {
  QFont font;
  // Qt takes each character from the first family that has it: Latin from Tahoma or Noto Sans,
  // Persian from Tahoma or Noto Sans Arabic, DejaVu Sans when Noto is missing.
  font.setFamilies({"Tahoma", "Noto Sans", "Noto Sans Arabic", "DejaVu Sans"});
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

QStyle* ButtonStyle() {
  // Owned by the application, so a host that replaces its QApplication gets a fresh one.
  static QPointer<QStyle> style;
  if (!style) {
    style = new AccessKeyStyle(QStyleFactory::create("Fusion"));
    style->setParent(qApp);
  }
  return style;
}

}  // namespace scalelink::msgbox
