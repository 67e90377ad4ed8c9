// The C++ interface of alertpane7 (defaults, style parameters, dMsgBox, the default instance),
// the image list, and the library used by a host without a QApplication or a display.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <vector>

#include "box_driver.h"
#include "msgbox/alertpane.h"
#include "msgbox/cls_message.h"

namespace {

using namespace scalelink::msgbox;

// Expected top-left of a centred box: half the screen minus half the box, each halved with integer
// division.
QPoint Centred(const QDialog& box) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  return {screen.width() / 2 - box.width() / 2, screen.height() / 2 - box.height() / 2};
}

// With only a message given, the box is titled Message, shows picture 1, shows only the OK button,
// and its caption is right-to-left text.
TEST(ClsMessage, DefaultsShowAnOkBoxCentredWithPersianCaptionAndFirstIcon) {
  clsMessage message;
  const auto result =
      DriveBox([&] { return message.xMsgBox("hello"); },
               [](QDialog& box) {
                 EXPECT_EQ(box.windowTitle(), "Message");
                 EXPECT_EQ(box.frameGeometry().topLeft(), Centred(box));
                 EXPECT_EQ(box.findChild<QWidget*>("imgIcon")->property("picture").toInt(), 1);
                 EXPECT_TRUE(Button(box, "cmdOk")->isVisible());
                 EXPECT_FALSE(Button(box, "cmdYes")->isVisible());
                 EXPECT_TRUE(Button(box, "cmdOk")->text().isRightToLeft());
                 Click(box, "cmdOk");
               });
  EXPECT_EQ(result, msgOk);
}

// The same box is shown twice, once with defaults and once with every style argument set. The two
// pictures must match pixel for pixel, so only the position arguments have an effect.
TEST(ClsMessage, StyleParametersDoNotChangeTheBox) {
  clsMessage message;
  const std::int32_t left = 600, top = 300;
  QImage plain, styled;
  DriveBox([&] { return message.xMsgBox("text", "title", msgKey, msgYesNo); },
           [&](QDialog& box) {
             plain = box.grab().toImage();
             box.close();
           });
  DriveBox(
      [&] {
        return message.xMsgBox("text", "title", msgKey, msgYesNo, true, true, msgXLarge,
                               msgPinkDark, msgRedLite, msgGreenDark, -7, msgYellowLite,
                               msgAquaDark, msgOrangeLite, left, top);
      },
      [&](QDialog& box) {
        styled = box.grab().toImage();
        // 600 and 300 twips come out as 40 and 20 pixels, which is Px at 96 logical dots per inch.
        EXPECT_EQ(box.frameGeometry().topLeft(), QPoint(40, 20));  // xLeft/yTop do count
        box.close();
      });
  ASSERT_FALSE(plain.isNull());
  EXPECT_TRUE(plain == styled);
  EXPECT_EQ(left, 600);  // read, never written
  EXPECT_EQ(top, 300);
}

// dMsgBox shows the box centred on the screen. The English language value gives English captions,
// as the "&Retry" check shows.
TEST(ClsMessage, DMsgBoxShowsTheSameBoxCentred) {
  clsMessage message;
  const auto result =
      DriveBox([&] { return message.dMsgBox("m", "t", msgClock, msgRetryCancel, lang_eng); },
               [](QDialog& box) {
                 EXPECT_EQ(box.frameGeometry().topLeft(), Centred(box));
                 EXPECT_EQ(box.windowTitle(), "t");
                 EXPECT_EQ(box.findChild<QWidget*>("imgIcon")->property("picture").toInt(), 43);
                 EXPECT_EQ(Button(box, "cmdRetry")->text(), "&Retry");
                 EXPECT_FALSE(Button(box, "cmdOk")->isVisible());
                 Click(box, "cmdCancel");
               });
  EXPECT_EQ(result, msgCancel);
}

// The free functions go through one shared instance and return the code of the button that was
// clicked.
TEST(ClsMessage, FreeFunctionsUseTheDefaultInstance) {
  EXPECT_EQ(&DefaultMessage(), &DefaultMessage());
  EXPECT_EQ(DriveBox([] { return xMsgBox("x", "y", msgStop, msgYesNo); },
                     [](QDialog& box) { Click(box, "cmdNo"); }),
            msgNo);
  EXPECT_EQ(DriveBox([] { return dMsgBox("x", "y", msgStop, msgAbortRetryIgnore); },
                     [](QDialog& box) { Click(box, "cmdIgnore"); }),
            msgIgnore);
}

// A nested call (say from a host timer while a box is up) gets a box of its own.
TEST(ClsMessage, ABoxOpenedWhileAnotherIsUpAnswersOnItsOwn) {
  // The inner DriveBox runs inside the outer box's action, while the outer box is still modal.
  // Each call must return its own button's code.
  std::int16_t inner = -2;
  const auto outer = DriveBox([] { return xMsgBox("outer", "o", msgStop, msgYesNo); },
                              [&](QDialog& outerBox) {
                                inner = DriveBox([] { return xMsgBox("inner"); },
                                                 [](QDialog& box) { Click(box, "cmdOk"); });
                                Click(outerBox, "cmdNo");
                              });
  EXPECT_EQ(inner, msgOk);
  EXPECT_EQ(outer, msgNo);
}

// Each icon from the resources must render at 32 by 32 pixels and differ from every earlier icon.
// No icon exists past kIconCount.
TEST(ImgList, HoldsFortySixDistinctPicturesOnA32PixelGrid) {
  std::vector<QImage> pictures;
  for (int i = 1; i <= kIconCount; ++i) {
    QSvgRenderer svg(QStringLiteral(":/msgbox/icons/%1.svg").arg(i));
    ASSERT_TRUE(svg.isValid()) << "icon " << i;
    EXPECT_EQ(svg.defaultSize(), QSize(32, 32)) << "icon " << i;
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    for (std::size_t j = 0; j < pictures.size(); ++j) {
      EXPECT_FALSE(image == pictures[j]) << "icons " << j + 1 << " and " << i << " are the same";
    }
    pictures.push_back(image);
  }
  EXPECT_FALSE(QFile::exists(QStringLiteral(":/msgbox/icons/%1.svg").arg(kIconCount + 1)));
}

// Success returns 0, and the image size is the box's size in twips converted by Px and multiplied
// by the scale of 2.
TEST(AlertpaneSaveImage, WritesThePictureOfTheBoxAtTheAskedScale) {
  QTemporaryDir dir;
  const QByteArray path = dir.filePath("box.png").toUtf8();
  ASSERT_EQ(alertpane_save_image(path.constData(), 2.0, "m", "t", 3, 1, 2), 0);
  const QImage image(QString::fromUtf8(path));
  EXPECT_EQ(image.size(), QSize(2 * Px(6285), 2 * Px(3525)));

  // A null path, a zero or infinite scale, and a directory that does not exist must each return
  // nonzero.
  EXPECT_NE(alertpane_save_image(nullptr, 1.0, "m", "t", 1, 3, 1), 0);
  EXPECT_NE(alertpane_save_image(path.constData(), 0.0, "m", "t", 1, 3, 1), 0);
  EXPECT_NE(alertpane_save_image(path.constData(), 1.0 / 0.0, "m", "t", 1, 3, 1), 0);
  EXPECT_NE(alertpane_save_image(dir.filePath("no/such/dir.png").toUtf8().constData(), 1.0, "m",
                                 "t", 1, 3, 1),
            0);
}

// The command line program is a host without a QApplication: the library makes one, on the
// offscreen platform when there is no display or the display cannot be reached.
TEST(AlertpaneHost, ScreenshotWorksWithoutADisplay) {
  struct Case {
    const char* display;  // nullptr: unset
    int build;
  };
  // Each build runs with DISPLAY unset and with DISPLAY set to ":87", the display that cannot be
  // reached.
  const Case cases[] = {{nullptr, 7}, {nullptr, 6}, {":87", 7}, {":87", 6}};
  QTemporaryDir dir;
  for (const Case& c : cases) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LSAN_OPTIONS", "print_suppressions=0:suppressions=" MSGBOX_LSAN_SUPPRESSIONS);
    // Platform variables from the outer test run are removed, so the program's own choice of
    // platform is what gets tested.
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XDG_RUNTIME_DIR");
    if (c.display) {
      env.insert("DISPLAY", c.display);
    } else {
      env.remove("DISPLAY");
    }
    const QString png = dir.filePath(QStringLiteral("box%1.png").arg(c.build));
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(MSGBOX_CLI,
              {"--build", QString::number(c.build), "--lang", "2", "--screenshot", png, "message"});
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    const std::string errors = cli.readAllStandardError().toStdString();
    EXPECT_EQ(cli.exitCode(), 0) << errors;
    // No display at all is normal use for a picture: nothing to warn about.
    if (!c.display) {
      EXPECT_EQ(errors, "");
    }
    // Builds 7 and 6 draw boxes of different sizes in twips, so the picture's size shows which
    // build drew it.
    EXPECT_EQ(QImage(png).size(),
              c.build == 7 ? QSize(Px(6285), Px(3525)) : QSize(Px(5205), Px(3120)));
  }
}

// Each argument list must end with exit status 2 and print usage on standard error.
TEST(ScalelinkMsgbox, RefusesBadArgumentsWithUsage) {
  const QStringList bad[] = {{},
                             {"--build", "5", "m"},
                             {"--group", "x", "m"},
                             {"--icon", "99999999999", "m"},
                             {"--scale", "9", "--screenshot", "a.png", "m"},
                             {"--bogus", "1", "m"},
                             {"one", "two"},
                             {"m", "--title"},
                             // Out of range: the library would clamp them, the command refuses.
                             {"--group", "7", "m"},
                             {"--group", "-1", "m"},
                             {"--icon", "0", "m"},
                             {"--icon", "47", "m"},
                             {"--lang", "3", "m"},
                             {"--lang", "0", "m"}};
  for (const QStringList& args : bad) {
    QProcess cli;
    cli.start(MSGBOX_CLI, args);
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 2) << args.join(' ').toStdString();
    EXPECT_TRUE(cli.readAllStandardError().contains("usage:"));
  }
}

// Without a display the box could only wait unseen: the command says so and ends.
TEST(ScalelinkMsgbox, WithoutADisplayItNeedsAScreenshot) {
  // With every display variable removed and no --screenshot, the command exits with 1 and names
  // the option it needs.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.remove("WAYLAND_DISPLAY");
  env.remove("DISPLAY");
  QProcess cli;
  cli.setProcessEnvironment(env);
  cli.start(MSGBOX_CLI, {"m"});
  ASSERT_TRUE(cli.waitForFinished(30000));
  EXPECT_EQ(cli.exitCode(), 1);
  EXPECT_TRUE(cli.readAllStandardError().contains("--screenshot"));
}

// The help lists what the numbers mean, and fits a terminal of 80 columns.
TEST(ScalelinkMsgbox, HelpListsGroupsIconsAndButtonCodesIn80Columns) {
  // The help must contain the number meanings and exit status text, and no line may exceed 80
  // characters.
  QProcess cli;
  cli.start(MSGBOX_CLI, {"--help"});
  ASSERT_TRUE(cli.waitForFinished(30000));
  EXPECT_EQ(cli.exitCode(), 0);
  const QString help = QString::fromUtf8(cli.readAllStandardOutput());
  for (const char* part : {"6 Retry Ignore", "1 to 46", "Ignore 6", "2 English", "Exit status"}) {
    EXPECT_TRUE(help.contains(QLatin1String(part))) << part;
  }
  for (const QString& line : help.split('\n')) EXPECT_LE(line.size(), 80) << line.toStdString();
}

}  // namespace
