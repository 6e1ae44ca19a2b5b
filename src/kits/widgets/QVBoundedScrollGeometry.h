// SPDX-License-Identifier: Apache-2.0
// The arithmetic of the bounded scroll view: viewport of a fixed ratio centred in the view, the
// size of the zoomed image ("document"), the bounded scroll position, the drag step and the zoom
// clamping. Plain functions of plain numbers, so the view and the tests share one definition.
//
// Units: "frame" and "document" sizes are view points; "image" sizes and points are
// full-resolution image pixels (origin top-left, y downward).
#pragma once

#include <QLineF>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <array>

class QVBoundedScrollGeometry {
public:
  // The zoom range of pinch and Ctrl + wheel gestures.
  static constexpr float minZoom = 1.0f;
  static constexpr float maxZoom = 10.0f;

  // The largest size with width / height == ratio that fits inside frame. A ratio that is not
  // a positive finite number gives an empty size.
  static QSizeF viewportSize(const QSizeF &frame, double ratio);
  // That size centred in a frame whose origin is (0, 0).
  static QRectF viewportRect(const QSizeF &frame, double ratio);

  // The size of the zoomed image in view points: at zoom 1 it covers the viewport in both
  // directions and exactly in one. Without an image (empty imageSize) the frame itself.
  static QSizeF documentSize(const QSizeF &frame, const QSizeF &imageSize, double ratio,
                             double zoom);

  // The top-left of the viewport inside the document when the viewport is centred on
  // centerInImage, kept inside the document. The upper bound is applied last, so a document
  // smaller than the viewport gives a negative position (document - viewport).
  static QPointF scrollPosition(const QPointF &centerInImage, const QSizeF &imageSize,
                                const QSizeF &documentSize, const QSizeF &viewportSize);

  // The visible part of the document (the viewport at scrollPosition clipped to the document),
  // mapped by plain scaling to image coordinates.
  static QRectF visibleImageRect(const QPointF &scrollPosition, const QSizeF &viewportSize,
                                 const QSizeF &documentSize, const QSizeF &imageSize);
  // The same part in document coordinates (what is compared between polls).
  static QRectF visibleDocumentRect(const QPointF &scrollPosition, const QSizeF &viewportSize,
                                    const QSizeF &documentSize);

  // One drag step from pointer position p0 to p1 (view points): the image follows the pointer,
  // so the requested centre moves the other way. The result is not bounded: dragging past an
  // edge keeps accumulating until the excess is undone.
  static QPointF dragCenter(const QPointF &centerTo, const QPointF &p0, const QPointF &p1,
                            const QSizeF &imageSize, const QSizeF &documentSize);
  // The same step when the drag moves the viewport over the image instead (as a frame is
  // dragged over a picture): the centre moves with the pointer.
  static QPointF dragViewportCenter(const QPointF &centerTo, const QPointF &p0, const QPointF &p1,
                                    const QSizeF &imageSize, const QSizeF &documentSize);

  // The image point under viewPoint (view points) when the viewport's top-left lies at
  // viewportTopLeft in the view and at scrollPosition inside the document.
  static QPointF imagePoint(const QPointF &viewPoint, const QPointF &viewportTopLeft,
                            const QPointF &scrollPosition, const QSizeF &documentSize,
                            const QSizeF &imageSize);
  // The centre after a zoom from oldZoom to newZoom that keeps the image point anchor where it
  // was on screen: the distance from the anchor to the centre shrinks by oldZoom / newZoom.
  static QPointF zoomCenter(const QPointF &center, const QPointF &anchor, double oldZoom,
                            double newZoom);
  // The lines of the composition guides inside viewport: the thirds first (two vertical, two
  // horizontal), then the centre lines (vertical, horizontal).
  static std::array<QLineF, 6> guideLines(const QRectF &viewport);

  // A pinch of relative magnification m at the given zoom: (m + 1) * zoom, computed in float
  // and kept within minZoom...maxZoom.
  static float pinchZoom(float zoom, double magnification);
  // The magnification of one Ctrl + wheel movement (angle delta in eighths of a degree; one
  // notch of 120 is a tenth).
  static double wheelMagnification(int angleDeltaY);
  // The whole points that lie entirely inside rect (edges rounded inwards): where a picture
  // painted into rect hides what is behind it. Empty when none.
  static QRect innerRect(const QRectF &rect);
};
