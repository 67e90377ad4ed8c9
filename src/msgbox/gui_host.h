// What the form needs from its surroundings: an application object, the screen, the fonts and
// the button style, each made to work in a host that brought none of its own.
#pragma once

#include <QFont>
#include <QRect>

class QStyle;

namespace scalelink::msgbox {

// Creates the QApplication when the host has none, on a display when there is one and on the
// offscreen platform otherwise. False when widgets cannot be shown from the calling thread (the
// host runs a non-widget application object, or calls from a thread other than its GUI thread).
bool EnsureApplication();

// The primary screen's logical DPI and its geometry in device-independent pixels.
double ScreenDpi();
QRect ScreenRect();

// Tahoma where it exists, else a font that shapes Persian with correct joining.
QFont FormFont(double points, bool bold);

// The buttons' style: a fixed look in every host, without the access-key underline on captions
// in a joining script (the underline would split the word's shaping and unjoin its letters).
QStyle* ButtonStyle();

}  // namespace scalelink::msgbox
