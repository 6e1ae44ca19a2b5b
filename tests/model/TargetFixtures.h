// SPDX-License-Identifier: Apache-2.0
// What the crop engine's tests build targets from: a blank image computed only when asked for, a
// size of a ratio and a weights preset.
#pragma once

#include "kits/image/ImageFixtures.h"
#include "kits/vision/QVImageAnalysisPreset.h"
#include "model/QVTargetSize.h"

#include <memory>
#include <optional>
#include <string>

namespace fixtures {

inline QVImagePtr blank(int w, int h) {
  using vips::VImage;
  qvimage::ensureVips();
  return qvimage::wrap(
      (VImage::black(w, h, VImage::option()->set("bands", 3)) + 90)
          .cast(VIPS_FORMAT_UCHAR)
          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)));
}

inline QVTargetSizePtr size(float ratio, const std::string &suffix = "sqr") {
  return std::make_shared<QVTargetSize>(std::nullopt, "t", "", ratio, std::nullopt, std::nullopt,
                                        suffix);
}

inline QVImageAnalysisPresetPtr weights(float face = 1.f, float object = 1.f,
                                        float attention = 1.f) {
  return std::make_shared<QVImageAnalysisPreset>(object, attention, face, 1.f, 1.f, 1.f, false);
}

} // namespace fixtures
