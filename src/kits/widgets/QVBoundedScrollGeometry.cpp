// SPDX-License-Identifier: Apache-2.0
// The bounded scroll view's arithmetic; see the header for units and meaning.
#include "kits/widgets/QVBoundedScrollGeometry.h"

#include <algorithm>
#include <cmath>

namespace {
// NaN needs the explicit test: it would slip through a plain "ratio <= 0" check and spread into
// all sizes derived from it.
bool validRatio(double ratio) {
  return std::isfinite(ratio) && ratio > 0.0;
}
} // namespace

QSizeF QVBoundedScrollGeometry::viewportSize(const QSizeF &frame, double ratio) {
  if (!validRatio(ratio) || frame.width() <= 0.0 || frame.height() <= 0.0)
    return QSizeF(0.0, 0.0);
  // A viewport wider in shape than the frame is limited by the width, otherwise by the height. For
  // a 400 x 300 frame, ratio 2 gives 400 x 200 and ratio 1 gives 300 x 300.
  const double frameRatio = frame.width() / frame.height();
  if (ratio > frameRatio)
    return QSizeF(frame.width(), frame.width() / ratio);
  return QSizeF(frame.height() * ratio, frame.height());
}

QRectF QVBoundedScrollGeometry::viewportRect(const QSizeF &frame, double ratio) {
  const QSizeF v = viewportSize(frame, ratio);
  return QRectF(frame.width() * 0.5 - v.width() * 0.5, frame.height() * 0.5 - v.height() * 0.5,
                v.width(), v.height());
}

QSizeF QVBoundedScrollGeometry::documentSize(const QSizeF &frame, const QSizeF &imageSize,
                                             double ratio, double zoom) {
  if (imageSize.width() <= 0.0 || imageSize.height() <= 0.0)
    return frame;
  const QSizeF v = viewportSize(frame, ratio);
  // The image is fitted along the side where it would otherwise fall short, so it covers the
  // viewport and the excess can be scrolled. A 4000 x 3000 image in a 400 x 200 viewport (ratio 2)
  // gets scale 0.1: the document is 400 x 300 at zoom 1 and 800 x 600 at zoom 2.
  const double scale = ratio > imageSize.width() / imageSize.height()
                           ? v.width() / imageSize.width()
                           : v.height() / imageSize.height();
  return imageSize * (zoom * scale);
}

QPointF QVBoundedScrollGeometry::scrollPosition(const QPointF &centerInImage,
                                                const QSizeF &imageSize, const QSizeF &documentSize,
                                                const QSizeF &viewportSize) {
  if (imageSize.width() <= 0.0)
    return QPointF(0.0, 0.0);
  // One factor serves both axes because documentSize keeps the image's proportions.
  const double k = documentSize.width() / imageSize.width();
  // Moves the centre c at least half a viewport away from both document edges, then turns it into
  // the viewport's leading edge. With d = 800 and v = 400, c = 0 gives 0 and c = 800 gives 400.
  // With d = 300 the bounds cross and the result is -100, a case std::clamp does not allow.
  auto axis = [](double c, double d, double v) {
    if (c <= v * 0.5)
      c = v * 0.5;
    if (d - v * 0.5 < c) // applied last: wins when the document is smaller than the viewport
      c = d - v * 0.5;
    return c - v * 0.5;
  };
  return QPointF(axis(centerInImage.x() * k, documentSize.width(), viewportSize.width()),
                 axis(centerInImage.y() * k, documentSize.height(), viewportSize.height()));
}

QRectF QVBoundedScrollGeometry::visibleDocumentRect(const QPointF &scrollPosition,
                                                    const QSizeF &viewportSize,
                                                    const QSizeF &documentSize) {
  // The clipping matters when the scroll position is negative: at -100, a 400-point viewport over
  // a 300-point document yields 0 to 300.
  return QRectF(scrollPosition, viewportSize).intersected(QRectF(QPointF(0.0, 0.0), documentSize));
}

QRectF QVBoundedScrollGeometry::visibleImageRect(const QPointF &scrollPosition,
                                                 const QSizeF &viewportSize,
                                                 const QSizeF &documentSize,
                                                 const QSizeF &imageSize) {
  if (documentSize.width() <= 0.0 || documentSize.height() <= 0.0)
    return QRectF();
  // Scroll position (400, 200) with a 400 x 200 viewport on an 800 x 600 document of a 4000 x 3000
  // image gives the image rectangle (2000, 1000, 2000 x 1000).
  const QRectF vis = visibleDocumentRect(scrollPosition, viewportSize, documentSize);
  const double sx = imageSize.width() / documentSize.width();
  const double sy = imageSize.height() / documentSize.height();
  return QRectF(vis.x() * sx, vis.y() * sy, vis.width() * sx, vis.height() * sy);
}

QPointF QVBoundedScrollGeometry::dragCenter(const QPointF &centerTo, const QPointF &p0,
                                            const QPointF &p1, const QSizeF &imageSize,
                                            const QSizeF &documentSize) {
  if (documentSize.width() <= 0.0)
    return centerTo;
  // Image pixels per view point. At 4000 / 800 = 5, a pointer move of 10 to the right takes the
  // centre 50 pixels to the left.
  const double k = imageSize.width() / documentSize.width();
  return centerTo + (p0 - p1) * k;
}

QPointF QVBoundedScrollGeometry::dragViewportCenter(const QPointF &centerTo, const QPointF &p0,
                                                    const QPointF &p1, const QSizeF &imageSize,
                                                    const QSizeF &documentSize) {
  // The image's step reversed: the same distance, the other way.
  return centerTo + (centerTo - dragCenter(centerTo, p0, p1, imageSize, documentSize));
}

QPointF QVBoundedScrollGeometry::imagePoint(const QPointF &viewPoint,
                                            const QPointF &viewportTopLeft,
                                            const QPointF &scrollPosition,
                                            const QSizeF &documentSize, const QSizeF &imageSize) {
  if (documentSize.width() <= 0.0)
    return QPointF(0.0, 0.0);
  const double k = imageSize.width() / documentSize.width();
  // View to viewport, to document, to image. Nothing is clipped, so a point beside the picture
  // gives coordinates outside the image.
  return (viewPoint - viewportTopLeft + scrollPosition) * k;
}

QPointF QVBoundedScrollGeometry::zoomCenter(const QPointF &center, const QPointF &anchor,
                                            double oldZoom, double newZoom) {
  // Written as !(x > 0) so that NaN is caught as well.
  if (!(oldZoom > 0.0) || !(newZoom > 0.0) || !std::isfinite(oldZoom) || !std::isfinite(newZoom))
    return center;
  // With the anchor at 3000 and the centre at 2000, zooming from 1 to 2 gives 2500: 1000 pixels at
  // zoom 1 and 500 at zoom 2 are the same distance on screen. The result is unbounded;
  // scrollPosition applies the limits.
  return anchor + (center - anchor) * (oldZoom / newZoom);
}

// The order is relied on: paintGuides draws the lines from index 4 on dashed, as centre lines.
std::array<QLineF, 6> QVBoundedScrollGeometry::guideLines(const QRectF &v) {
  const double x1 = v.left() + v.width() / 3.0, x2 = v.left() + v.width() * 2.0 / 3.0;
  const double y1 = v.top() + v.height() / 3.0, y2 = v.top() + v.height() * 2.0 / 3.0;
  const QPointF c = v.center();
  return {QLineF(x1, v.top(), x1, v.bottom()),       QLineF(x2, v.top(), x2, v.bottom()),
          QLineF(v.left(), y1, v.right(), y1),       QLineF(v.left(), y2, v.right(), y2),
          QLineF(c.x(), v.top(), c.x(), v.bottom()), QLineF(v.left(), c.y(), v.right(), c.y())};
}

float QVBoundedScrollGeometry::pinchZoom(float zoom, double magnification) {
  const float z = static_cast<float>(magnification + 1.0) * zoom;
  // Without this test NaN would end up as maxZoom, because std::min returns its first argument
  // when the comparison fails.
  if (std::isnan(z)) // no usable gesture: the zoom stays
    return std::clamp(zoom, minZoom, maxZoom);
  return std::max(minZoom, std::min(maxZoom, z));
}

double QVBoundedScrollGeometry::wheelMagnification(int angleDeltaY) {
  // Dividing by 120.0 keeps the small deltas of fine wheels and touchpads: 15 gives 0.0125, where
  // an integer division would give 0.
  return angleDeltaY / 120.0 * 0.1;
}

QRect QVBoundedScrollGeometry::innerRect(const QRectF &rect) {
  // The limit also keeps the int conversions below in range: an origin and a size of up to 1e9
  // each add up to at most 2e9, which still fits.
  for (double v : {rect.x(), rect.y(), rect.width(), rect.height()})
    if (!std::isfinite(v) || std::abs(v) > 1e9) // no whole points to speak of
      return {};
  // QRect's second corner is inclusive, hence the -1. Edges at 0.5 and 10.5 give the points 1 to
  // 9.
  const QRect inner(QPoint(int(std::ceil(rect.left())), int(std::ceil(rect.top()))),
                    QPoint(int(std::floor(rect.right())) - 1, int(std::floor(rect.bottom())) - 1));
  // A span such as 0.2 to 0.9 holds no whole point and gives corners 1 and -1, which is returned
  // as a null rectangle instead.
  return inner.isValid() ? inner : QRect();
}
