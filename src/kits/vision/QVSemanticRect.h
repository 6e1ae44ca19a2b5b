// One region found in an image: a rectangle in image coordinates, a kind and a weight.
#pragma once

#include <QPointF>
#include <QRectF>
#include <vector>

enum QVSemanticKind : int {
  kAttention = 0,
  kObject = 1,
  kFace = 2,
  kPet = 3,
  kEyes = 4,
  kLips = 5,
};

struct QVSemanticRect {
  QRectF rect;
  int kind = kAttention;
  float weight = 0.f;

  double area() const { return rect.width() * rect.height(); }

  // Weighted mean of the region centres; the centre of imageRect when the list is empty or
  // its total weight is not positive.
  static QPointF getCenterOfGravity(const std::vector<QVSemanticRect> &rectList,
                                    const QRectF &imageRect);
};
