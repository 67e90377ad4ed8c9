// Drives the real message box headless: shows it through one of the two builds and acts on the
// form once it is up, the way a user would (click, key press, close).
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

struct BoxArgs {
  std::string message = "Message text";
  std::string title = "Message";
  std::int32_t icon = 1;
  std::int32_t group = 3;
  std::int32_t left = -1;
  std::int32_t top = -1;
  std::int32_t lang = 1;
};

// Shows a box of build 7 or 6 through the library's C entry point; the build is loaded by path
// like a host would (alertpane7 is also linked into this program, which must not disturb it).
std::int16_t ShowBox(int build, const BoxArgs& args);

// Runs `show` (which blocks in the modal box) and calls `act` once the box is up. If the box is
// still open after a few seconds, a watchdog fails the test and closes it, so a click that
// misses can never hang the run. Returns what `show` returned.
std::int16_t DriveBox(const std::function<std::int16_t()>& show,
                      const std::function<void(QDialog&)>& act);

// ShowBox + DriveBox.
std::int16_t RunBox(int build, const BoxArgs& args, const std::function<void(QDialog&)>& act);

QPushButton* Button(QDialog& box, const char* name);
void Click(QDialog& box, const char* name);

// Twips to pixels at the test screen's logical DPI, worked out here independently.
int Px(int twips);
