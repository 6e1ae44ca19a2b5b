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

void QVRoundedRectangleView::setHalo(const QColor &color, double width) {
  haloColor_ = color;
  haloWidth_ = std::max(0.0, width);
  update();
}

namespace {

// The band of width w whose outer edge is inset from the frame, as four rectangles that do not
// overlap (a translucent colour stays even). The sides go in short pieces: Qt hands a
// translucent fill of more than about 95 rows to its thread pool, which for a band a few
// pixels wide costs several times the blending itself.
void fillBand(QPainter &p, const QRectF &frame, double inset, double w, const QColor &color,
              double piece) {
  const QRectF r = frame.adjusted(inset, inset, -inset, -inset);
  const double W = r.width(), H = r.height();
  if (w <= 0.0 || W <= 0.0 || H <= 0.0)
    return;
  p.fillRect(QRectF(r.left(), r.top(), W, w), color);
  p.fillRect(QRectF(r.left(), r.bottom() - w, W, w), color);
  for (double y = w; y < H - w; y += piece) {
    const double h = std::min(piece, H - w - y);
    p.fillRect(QRectF(r.left(), r.top() + y, w, h), color);
    p.fillRect(QRectF(r.right() - w, r.top() + y, w, h), color);
  }
}

void strokeBand(QPainter &p, const QRectF &frame, double inset, double w, double radius,
                const QColor &color) {
  QPen pen(color, w);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Inset by half the pen so the whole line lies inside the band's outer edge.
  const double h = inset + w * 0.5;
  const QRectF r = frame.adjusted(h, h, -h, -h);
  if (r.width() <= 0.0 || r.height() <= 0.0)
    return;
  const double rad = std::min({radius, r.width() * 0.5, r.height() * 0.5});
  if (rad > 0.0)
    p.drawRoundedRect(r, rad, rad);
  else
    p.drawRect(r);
}

} // namespace

void QVRoundedRectangleView::paintEvent(QPaintEvent *) {
  if (lineWidth_ <= 0.0 || !color_.isValid())
    return;
  QPainter p(this);
  const bool halo = haloWidth_ > 0.0 && haloColor_.isValid() && haloColor_.alpha() > 0;
  const double halfWidth = halo ? haloWidth_ : 0.0;
  const double band = lineWidth_ + 2.0 * halfWidth;
  const double dpr = devicePixelRatioF();
  const auto whole = [dpr](double v) { return v * dpr == std::round(v * dpr); };
  const QRectF frame(rect());
  if (cornerRadius_ <= 0.0 && whole(lineWidth_) && whole(halfWidth) &&
      2.0 * band < std::min(width(), height())) {
    // Square corners on whole device pixels: bands cover exactly the line's pixels, at a
    // fraction of the antialiased stroke's cost (dozens of outlines repaint while the preview
    // is dragged).
    const double piece = std::max(1.0, std::floor(40.0 / dpr));
    if (halo) {
      fillBand(p, frame, 0.0, halfWidth, haloColor_, piece);
      fillBand(p, frame, halfWidth + lineWidth_, halfWidth, haloColor_, piece);
    }
    fillBand(p, frame, halfWidth, lineWidth_, color_, piece);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  if (halo)
    strokeBand(p, frame, 0.0, band, cornerRadius_, haloColor_);
  // The line over the halo's middle: the halo shows on both sides of it.
  strokeBand(p, frame, halfWidth, lineWidth_, std::max(0.0, cornerRadius_ - halfWidth), color_);
}
