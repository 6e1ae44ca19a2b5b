// SPDX-License-Identifier: Apache-2.0
// A rounded rectangle outline filling its own frame, with an optional dark halo around the
// line: the building block of the overlay views.
// Transparent to the mouse, so outlines never steal clicks or drops from what lies beneath.
#pragma once

#include <QColor>
#include <QWidget>

class QVRoundedRectangleView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
  Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth)
  Q_PROPERTY(QColor color READ color WRITE setColor)

public:
  explicit QVRoundedRectangleView(QWidget *parent = nullptr);

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  // Line width in view points; the outline is drawn inside the frame.
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width);
  QColor color() const { return color_; }
  void setColor(const QColor &color);
  // A band of haloColor on both sides of the line, inside the frame too (the line then sits
  // haloWidth in from the frame): a light line over a dark halo reads on light and dark
  // pictures alike. No halo while its width is 0 (the default).
  QColor haloColor() const { return haloColor_; }
  double haloWidth() const { return haloWidth_; }
  void setHalo(const QColor &color, double width);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  double cornerRadius_ = 0.0;
  double lineWidth_ = 1.0;
  QColor color_ = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
  QColor haloColor_;
  double haloWidth_ = 0.0;
};
