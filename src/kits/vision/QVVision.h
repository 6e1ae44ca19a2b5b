// The vision kit: content analysis into weighted regions, and a face quality score.
#pragma once

#include "kits/image/QVImage.h"
#include "kits/vision/QVSemanticRect.h"

#include <vector>

class QVVision {
public:
  // Regions in full-resolution image coordinates (displayed orientation). Slow: call off the
  // main thread. Pets, eyes and lips are looked for only when asked.
  static std::vector<QVSemanticRect> getSemanticRects(const QVImage &image, bool includePets,
                                                      bool includeEyes, bool includeLips);
  // A 0...1 score of the face shown in the image (a face region cropped out): higher for sharp,
  // well exposed faces.
  static float facialQuality(const QVImage &image);
  // Loads the models in the background so the first analysis does not wait for them.
  static void warmUp();
};
