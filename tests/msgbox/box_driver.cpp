/*
 * Helpers shared by the msgbox tests. A global test environment creates the QApplication on the
 * offscreen platform before any test runs. Builds 6 and 7 of the library are loaded by path
 * through dlopen. DriveBox calls a function that shows a modal box, while a 1 ms timer acts on the
 * box once it is active and a watchdog closes it if it stays open. Button, Click and Px find named
 * buttons, click them, and convert twips to pixels.
 */
#include "box_driver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "msgbox/alertpane.h"

namespace {

constexpr int kWatchdogMs = 5000;

// The tests own the application object, on the offscreen platform: no display needed.
class QtEnvironment : public testing::Environment {
 public:
  // QT_QPA_PLATFORM is set before the QApplication is built so that the offscreen platform is the
  // one chosen. argc and argv are static because Qt keeps referring to them for the application's
  // whole life.
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "msgbox_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

// RTLD_LOCAL keeps the two builds' same-named symbols apart. Asking alertpane_build for its number
// refuses a library that is a different build. Any failure returns nullptr.
AlertpaneXMsgBoxFn LoadShow(int build) {
  const char* path = build == 6 ? ALERTPANE6_PATH : ALERTPANE7_PATH;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto built = reinterpret_cast<AlertpaneBuildFn>(dlsym(library, "alertpane_build"));
  if (!built || built() != build) return nullptr;
  return reinterpret_cast<AlertpaneXMsgBoxFn>(dlsym(library, "alertpane_xMsgBox"));
}

}  // namespace

// The function-local statics load each build once per process. When loading fails, the test is
// marked failed and -2 is returned.
std::int16_t ShowBox(int build, const BoxArgs& args) {
  static const AlertpaneXMsgBoxFn show7 = LoadShow(7);
  static const AlertpaneXMsgBoxFn show6 = LoadShow(6);
  const AlertpaneXMsgBoxFn show = build == 6 ? show6 : show7;
  if (!show) {
    ADD_FAILURE() << "cannot load alertpane" << build;
    return -2;
  }
  return show(args.message.c_str(), args.title.c_str(), args.icon, args.group, &args.left,
              &args.top, args.lang);
}

// show() blocks in the box's modal loop, and both timers fire inside that loop. The driver acts at
// most once, and only when the active window is the modal dialog. The watchdog closes whatever
// modal widget is up after kWatchdogMs.
std::int16_t DriveBox(const std::function<std::int16_t()>& show,
                      const std::function<void(QDialog&)>& act) {
  bool acted = false;
  QTimer driver;
  driver.setInterval(1);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    // Act once the box is up and active, as a user would.
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || acted || QApplication::activeWindow() != box) return;
    acted = true;
    driver.stop();
    act(*box);
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    ADD_FAILURE() << "watchdog: the box was still open after " << kWatchdogMs << " ms";
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  driver.start();
  watchdog.start(kWatchdogMs);
  const std::int16_t result = show();
  EXPECT_TRUE(acted) << "the box never came up";
  return result;
}

std::int16_t RunBox(int build, const BoxArgs& args, const std::function<void(QDialog&)>& act) {
  return DriveBox([&] { return ShowBox(build, args); }, act);
}

QPushButton* Button(QDialog& box, const char* name) {
  auto* button = box.findChild<QPushButton*>(name);
  EXPECT_NE(button, nullptr) << name;
  return button;
}

void Click(QDialog& box, const char* name) {
  if (QPushButton* button = Button(box, name)) QTest::mouseClick(button, Qt::LeftButton);
}

// There are 1440 twips to an inch. For example, 6285 twips at 96 dots per inch is 6285 × 96 / 1440
// = 419 pixels.
int Px(int twips) {
  const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
  return static_cast<int>(std::lround(twips * dpi / 1440.0));
}
