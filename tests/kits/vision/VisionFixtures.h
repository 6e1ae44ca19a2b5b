// SPDX-License-Identifier: Apache-2.0
// What the vision tests share: the test photos, pictures made in memory, and regions by kind.
#pragma once

#include "kits/image/QVImage.h"
#include "kits/vision/QVSemanticRect.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <vector>

namespace fixtures {

inline std::filesystem::path dataFile(const char *name) {
  return std::filesystem::path(TAVOLUX_TEST_DATA) / name;
}

// An image of the 8-bit RGB pixels given (copied).
inline QVImagePtr fromMat(const cv::Mat &rgb) {
  QVPixelBuffer b;
  b.width = rgb.cols;
  b.height = rgb.rows;
  b.bands = 3;
  const cv::Mat whole = rgb.isContinuous() ? rgb : rgb.clone();
  b.data.assign(whole.datastart, whole.dataend);
  return QVImage::fromPixels(b);
}

inline std::vector<QVSemanticRect> ofKind(const std::vector<QVSemanticRect> &all, int kind) {
  std::vector<QVSemanticRect> out;
  for (const auto &r : all)
    if (r.kind == kind)
      out.push_back(r);
  return out;
}

} // namespace fixtures
