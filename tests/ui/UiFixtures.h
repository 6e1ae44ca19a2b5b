// SPDX-License-Identifier: Apache-2.0
// Shared set-up of the main-window tests: a session on an image made in memory (any size, no
// file), targets of chosen ratios, and regions handed in through a replaced analysis.
#pragma once

#include "kits/image/QVImage.h"
#include "kits/vision/QVSemanticRect.h"
#include "model/FCSettings.h"
#include "model/FCTarget.h"
#include "model/QVTargetSize.h"
#include "session/FCSession.h"
#include "support/TestEnv.h"

#include <memory>
#include <string>
#include <vector>

namespace UiFixtures {

// A flat grey image of the given pixel size.
inline QVImagePtr grayImage(int width, int height) {
  QVPixelBuffer pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.bands = 3;
  pixels.data.assign(std::size_t(width) * std::size_t(height) * 3u, 128);
  return QVImage::fromPixels(pixels);
}

inline QVTargetSizePtr size(const std::string &id, float ratio) {
  return std::make_shared<QVTargetSize>(id, id, "", ratio, std::nullopt, std::nullopt, id);
}

// A current session on image with one target per (id, ratio), all selected, none current;
// with regions, the analysis has "found" them.
inline FCSessionPtr makeSession(const QVImagePtr &image,
                                const std::vector<std::pair<std::string, float>> &sizes,
                                const std::vector<QVSemanticRect> &regions = {}) {
  FCSession::resetForTesting();
  auto session = std::make_shared<FCSession>(fs::path("/nowhere/photo.jpg"));
  session->sourceImage = image;
  auto &targets = FCSession::targetList();
  targets.clear();
  for (const auto &[id, ratio] : sizes) {
    targets.push_back(std::make_shared<FCTarget>(image, size(id, ratio),
                                                 FCSettings::current().analysis->weights,
                                                 std::vector<QVSemanticRect>{}));
    FCSession::selectedTargetIdList().push_back(id);
  }
  FCSession::setCurrent(session);
  if (!regions.empty()) {
    FCSession::analysisFunction() = [regions](const QVImage &, bool, bool, bool, bool) {
      return regions;
    };
    session->runAnalysis(FCSettings::current(), {});
  }
  return session;
}

inline FCTargetPtr targetById(const std::string &id) {
  return FCSession::targetById(id);
}

} // namespace UiFixtures
