// SPDX-License-Identifier: Apache-2.0
// Centre of gravity of weighted regions.
#include "kits/vision/QVSemanticRect.h"

#include <cmath>

QPointF QVSemanticRect::getCenterOfGravity(const std::vector<QVSemanticRect> &rectList,
                                           const QRectF &imageRect) {
  double sx = 0, sy = 0, sw = 0;
  for (const auto &r : rectList) {
    const double w = r.weight;
    if (!std::isfinite(w) || w <= 0)
      continue; // a negative or broken weight would push the centre away from content
    const QPointF c = r.rect.center();
    sx += c.x() * w;
    sy += c.y() * w;
    sw += w;
  }
  if (sw <= 0)
    return imageRect.center();
  return QPointF(sx / sw, sy / sw);
}
