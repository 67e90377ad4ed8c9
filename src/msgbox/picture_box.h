// A picture drawn from an SVG resource at whatever size and pixel ratio it is shown, so icons
// and backgrounds stay crisp when scaled.
#pragma once

#include <QSvgRenderer>
#include <QWidget>

namespace scalelink::msgbox {

class PictureBox : public QWidget {
 public:
  // `stretch`: fill the whole box; otherwise keep the picture's proportions, centred.
  PictureBox(QWidget* parent, bool stretch);
  void SetPicture(const QString& resource);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSvgRenderer renderer_;
};

}  // namespace scalelink::msgbox
