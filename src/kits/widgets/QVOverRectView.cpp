// SPDX-License-Identifier: Apache-2.0
// Overlay of outlined rectangles in normalised units.
#include "kits/widgets/QVOverRectView.h"

#include <cmath>

// Shows each rectangle as a child widget instead of painting it here. The drawing calls all end in
// makeRectView, which scales the rectangle to the overlay's current size and fills in any style
// left out from the overlay's own fields. drawNormalizedRect clears the earlier children first,
// while addNormalizedRect appends to them. Border, radius, colour and halo are read when a child
// is made, so they must be set before the drawing call they are meant for.
QVOverRectView::QVOverRectView(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  update();
}

QVOverRectView::QVOverRectView(const QRect &frame, QWidget *parent) : QVOverRectView(parent) {
  setGeometry(frame);
}

void QVOverRectView::setBorder(double border) {
  border_ = border;
  update();
}

void QVOverRectView::setRadius(double radius) {
  radius_ = radius;
  update();
}

void QVOverRectView::setColor(const QColor &color) {
  color_ = color;
  update();
}

void QVOverRectView::setNormalizedTo1Rect(const QRectF &rect) {
  normalizedTo1Rect_ = rect;
  update();
}

QRect QVOverRectView::toViewRect(const QRectF &n, const QSizeF &viewSize) {
  // A NaN or infinite double has no defined conversion to int, so such values are turned away
  // before the casts below.
  for (double v : {n.x(), n.y(), n.width(), n.height()})
    if (!std::isfinite(v) || std::abs(v) > 1e6) // nothing sensible to place
      return QRect();
  // The size comes from the rounded edges, not from a rounded width. In a view 101 wide, the
  // halves 0 to 0.5 and 0.5 to 1 become 0 to 51 and 51 to 101: they meet exactly and end at the
  // border. Rounding the second width by itself would give 51 and reach 102.
  const double l = std::round(n.left() * viewSize.width());
  const double t = std::round(n.top() * viewSize.height());
  const double r = std::round(n.right() * viewSize.width());
  const double b = std::round(n.bottom() * viewSize.height());
  return QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l),
               static_cast<int>(b - t));
}

QVRoundedRectangleView *QVOverRectView::makeRectView(const QRectF &normalizedRect,
                                                     std::optional<double> lineWidth,
                                                     std::optional<double> cornerRadius,
                                                     std::optional<QColor> color) {
  auto *v = new QVRoundedRectangleView(this);
  v->setGeometry(toViewRect(normalizedRect, QSizeF(size())));
  v->setCornerRadius(cornerRadius.value_or(radius_));
  v->setLineWidth(lineWidth.value_or(border_));
  v->setColor(color.value_or(color_));
  v->setHalo(haloColor_, haloWidth_);
  // A child made after its parent is already on screen stays hidden until it is shown explicitly.
  v->show();
  return v;
}

void QVOverRectView::drawNormalizedRect(const QRectF &normalizedRect,
                                        std::optional<double> lineWidth,
                                        std::optional<double> cornerRadius,
                                        std::optional<QColor> color) {
  setNormalizedTo1Rect(normalizedRect);
  // Must run before makeRectView: afterwards it would delete the new view along with the old ones.
  removeAllRects();
  drawNormalizedRectView_ = makeRectView(normalizedRect, lineWidth, cornerRadius, color);
  update();
}

void QVOverRectView::drawRectInBounds(const QRectF &boundsRect, const QRectF &rect,
                                      std::optional<double> lineWidth,
                                      std::optional<double> cornerRadius,
                                      std::optional<QColor> color) {
  // Bounds without area leave this zero rectangle in place, which avoids a division by zero.
  // Otherwise, with bounds (100, 50, 200, 100), the rectangle (150, 75, 50, 25) becomes (0.25,
  // 0.25, 0.25, 0.25).
  QRectF n(0.0, 0.0, 0.0, 0.0);
  if (boundsRect.width() > 0.0 && boundsRect.height() > 0.0)
    n = QRectF((rect.x() - boundsRect.x()) / boundsRect.width(),
               (rect.y() - boundsRect.y()) / boundsRect.height(), rect.width() / boundsRect.width(),
               rect.height() / boundsRect.height());
  drawNormalizedRect(n, lineWidth, cornerRadius, color);
}

void QVOverRectView::addNormalizedRect(const QRectF &normalizedRect,
                                       std::optional<double> lineWidth,
                                       std::optional<double> cornerRadius,
                                       std::optional<QColor> color) {
  additionalRectViewList_.emplace_back(
      makeRectView(normalizedRect, lineWidth, cornerRadius, color));
  update();
}

void QVOverRectView::setHalo(const QColor &color, double width) {
  haloColor_ = color;
  haloWidth_ = width;
}

void QVOverRectView::removeAllRects() {
  // delete, not deleteLater: the views must be gone before the next drawing call counts them.
  delete drawNormalizedRectView_.data();
  drawNormalizedRectView_ = nullptr;
  // The QPointers read null for views already destroyed elsewhere, and deleting null does nothing,
  // so no view is deleted twice.
  for (auto &v : additionalRectViewList_)
    delete v.data();
  additionalRectViewList_.clear();
}
