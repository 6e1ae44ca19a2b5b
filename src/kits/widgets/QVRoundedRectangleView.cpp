// SPDX-License-Identifier: Apache-2.0
// Outline of a rounded rectangle, antialiased, inside the view's frame.
#include "kits/widgets/QVRoundedRectangleView.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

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
  const double devicePixels = lineWidth_ * devicePixelRatioF();
  if (cornerRadius_ <= 0.0 && devicePixels == std::round(devicePixels) &&
      2.0 * lineWidth_ < std::min(width(), height())) {
    // Square corners on whole device pixels: four bands cover exactly the line's pixels, at a
    // fraction of the antialiased stroke's cost (dozens of outlines repaint while the preview
    // is dragged). They do not overlap, so a translucent colour stays even.
    const double w = lineWidth_, W = width(), H = height();
    p.fillRect(QRectF(0, 0, W, w), color_);
    p.fillRect(QRectF(0, H - w, W, w), color_);
    // The sides in short pieces: Qt hands a translucent fill of more than about 95 rows to its
    // thread pool, which for a band a few pixels wide costs several times the blending itself.
    const double piece = std::max(1.0, std::floor(40.0 / devicePixelRatioF()));
    for (double y = w; y < H - w; y += piece) {
      const double h = std::min(piece, H - w - y);
      p.fillRect(QRectF(0, y, w, h), color_);
      p.fillRect(QRectF(W - w, y, w, h), color_);
    }
    return;
  }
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
