// SPDX-License-Identifier: Apache-2.0
// The vision kit: content analysis into weighted regions, and a face quality score.
#pragma once

#include "kits/image/QVImage.h"
#include "kits/vision/QVSemanticRect.h"

#include <string>
#include <vector>

class QVVision {
public:
  // Regions in full-resolution image coordinates (displayed orientation). Slow: call off the
  // main thread. Pets, eyes and lips are looked for only when asked. With scoreFaces, every
  // face comes with its quality (facialQuality of the face cropped out), so weighing faces by it
  // costs nothing later; scoring reads the full-resolution pixels.
  static std::vector<QVSemanticRect> getSemanticRects(const QVImage &image, bool includePets,
                                                      bool includeEyes, bool includeLips,
                                                      bool scoreFaces = true);
  // Decodes the reduced copy that getSemanticRects works on (the image keeps it, so the analysis
  // then takes it for free): false when the pixels do not decode. The check that a file reads
  // for a run that never needs its full-resolution pixels.
  static bool decodesForAnalysis(const QVImage &image);
  // A 0...1 score of the face shown in the image (a face region cropped out): higher for sharp,
  // well exposed faces.
  static float facialQuality(const QVImage &image);
  // Sets the quality of each face region that has none, from the image's pixels.
  static void scoreFaces(const QVImage &image, std::vector<QVSemanticRect> &regions);
  // Applies the process's thread budget and loads the face detectors in the background, so
  // the first analysis does not wait for them. Call once at start, before any decode.
  static void warmUp();
  // The detectors this process has run so far, by name: the learned model's hub repository
  // when it ran, then the classical ones.
  static std::vector<std::string> detectorNames();
};
