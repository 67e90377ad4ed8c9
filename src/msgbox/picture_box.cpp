/*
 * Loads SVG resources into one QSvgRenderer. SetPicture schedules a repaint, and paintEvent
 * renders the picture antialiased over the whole widget rectangle, drawing nothing while the
 * renderer holds no valid picture.
 */
#include "msgbox/picture_box.h"

#include <QPainter>

namespace scalelink::msgbox {

PictureBox::PictureBox(QWidget* parent, bool stretch) : QWidget(parent) {
  renderer_.setAspectRatioMode(stretch ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
}

void PictureBox::SetPicture(const QString& resource) {
  renderer_.load(resource);
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  if (!renderer_.isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer_.render(&painter, QRectF(rect()));
}

}  // namespace scalelink::msgbox
