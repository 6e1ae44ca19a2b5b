// Outline of a rounded rectangle, antialiased, inside the view's frame.
#include "kits/widgets/QVRoundedRectangleView.h"

#include <QPainter>
#include <QPen>
#include <algorithm>

QVRoundedRectangleView::QVRoundedRectangleView(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void QVRoundedRectangleView::setCornerRadius(double radius) {
  cornerRadius_ = std::max(0.0, radius);
  update();
}

void QVRoundedRectangleView::setLineWidth(double width) {
  lineWidth_ = std::max(0.0, width);
  update();
}

void QVRoundedRectangleView::setColor(const QColor &color) {
  color_ = color;
  update();
}

void QVRoundedRectangleView::paintEvent(QPaintEvent *) {
  if (lineWidth_ <= 0.0 || !color_.isValid())
    return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, lineWidth_);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Inset by half the pen so the whole line lies inside the frame.
  const double h = lineWidth_ * 0.5;
  const QRectF r = QRectF(rect()).adjusted(h, h, -h, -h);
  if (r.width() <= 0.0 || r.height() <= 0.0)
    return;
  const double radius = std::min({cornerRadius_, r.width() * 0.5, r.height() * 0.5});
  if (radius > 0.0)
    p.drawRoundedRect(r, radius, radius);
  else
    p.drawRect(r);
}
