// SPDX-License-Identifier: Apache-2.0
// One region found in an image: a rectangle in image coordinates, a kind, a weight and, for
// faces the analysis found, a quality score.
#pragma once

#include <QPointF>
#include <QRectF>
#include <optional>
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
  QVSemanticRect() = default;
  QVSemanticRect(const QRectF &rect_, int kind_, float weight_,
                 std::optional<float> quality_ = std::nullopt)
      : rect(rect_), kind(kind_), weight(weight_), quality(quality_) {}

  QRectF rect;
  int kind = kAttention;
  float weight = 0.f;
  // 0...1 score of the face shown (QVVision::facialQuality), taken once by the analysis that
  // found it, so that weighing faces by quality is arithmetic. Absent for other kinds and for
  // regions made by hand.
  std::optional<float> quality;
  // Found by a learned detector, whose face boxes end tight at the face (the classical ones are
  // grown from their landmarks already): crop edges keep a margin from such a box.
  bool learned = false;

  double area() const { return rect.width() * rect.height(); }

  // Weighted mean of the region centres; the centre of imageRect when the list is empty or
  // its total weight is not positive.
  static QPointF getCenterOfGravity(const std::vector<QVSemanticRect> &rectList,
                                    const QRectF &imageRect);
};
