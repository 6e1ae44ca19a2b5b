// SPDX-License-Identifier: Apache-2.0
// A transparent overlay that outlines rectangles given in normalised units (fractions 0...1 of
// the overlay's width and height, origin top-left). It keeps one main rectangle and any number
// of additional ones, each shown by a QVRoundedRectangleView child with its own line width,
// corner radius and colour. Rectangles are placed when drawn: resizing the overlay later does
// not move them until the next drawing call. Main thread only; transparent to the mouse.
#pragma once

#include "kits/widgets/QVRoundedRectangleView.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

class QVOverRectView : public QWidget {
  Q_OBJECT
  // Defaults for drawing calls that give no style of their own. Changing them does not
  // restyle rectangles already shown.
  Q_PROPERTY(double border READ border WRITE setBorder)
  Q_PROPERTY(double radius READ radius WRITE setRadius)
  Q_PROPERTY(QColor color READ color WRITE setColor)
  Q_PROPERTY(QRectF normalizedTo1Rect READ normalizedTo1Rect WRITE setNormalizedTo1Rect)

public:
  explicit QVOverRectView(QWidget *parent = nullptr);
  QVOverRectView(const QRect &frame, QWidget *parent = nullptr);

  double border() const { return border_; }
  void setBorder(double border);
  double radius() const { return radius_; }
  void setRadius(double radius);
  QColor color() const { return color_; }
  void setColor(const QColor &color);
  // The main rectangle last drawn, normalised; (0, 0, 1, 1) before the first.
  QRectF normalizedTo1Rect() const { return normalizedTo1Rect_; }
  void setNormalizedTo1Rect(const QRectF &rect);

  // Replaces everything shown by one main rectangle.
  void drawNormalizedRect(const QRectF &normalizedRect, std::optional<double> lineWidth = {},
                          std::optional<double> cornerRadius = {},
                          std::optional<QColor> color = {});
  // rect given in the coordinates of boundsRect (for example image pixels against the image
  // rectangle), normalised, then drawn as the main rectangle.
  void drawRectInBounds(const QRectF &boundsRect, const QRectF &rect,
                        std::optional<double> lineWidth = {},
                        std::optional<double> cornerRadius = {}, std::optional<QColor> color = {});
  // Adds one rectangle, keeping the others.
  void addNormalizedRect(const QRectF &normalizedRect, std::optional<double> lineWidth = {},
                         std::optional<double> cornerRadius = {}, std::optional<QColor> color = {});
  // Removes every rectangle; normalizedTo1Rect keeps its value.
  void removeAllRects();
  // The halo under the lines of the rectangles drawn from now on (none by default; width 0
  // removes it). See QVRoundedRectangleView::setHalo.
  void setHalo(const QColor &color, double width);

  // The views showing the rectangles (for layouts and tests).
  QVRoundedRectangleView *drawNormalizedRectView() const { return drawNormalizedRectView_; }
  const std::vector<QPointer<QVRoundedRectangleView>> &additionalRectViewList() const {
    return additionalRectViewList_;
  }

  // Normalised units to view points against (0, 0, width, height), rounded to whole points
  // edge by edge so that neighbouring outlines stay aligned. A rectangle with a value that is
  // not finite (or absurdly large) gives an empty rectangle.
  static QRect toViewRect(const QRectF &normalizedRect, const QSizeF &viewSize);

private:
  QVRoundedRectangleView *makeRectView(const QRectF &normalizedRect,
                                       std::optional<double> lineWidth,
                                       std::optional<double> cornerRadius,
                                       std::optional<QColor> color);

  double border_ = 1.0;
  double radius_ = 0.0;
  QColor color_ = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
  QRectF normalizedTo1Rect_{0.0, 0.0, 1.0, 1.0};
  QColor haloColor_;
  double haloWidth_ = 0.0;
  QPointer<QVRoundedRectangleView> drawNormalizedRectView_;
  std::vector<QPointer<QVRoundedRectangleView>> additionalRectViewList_;
};
