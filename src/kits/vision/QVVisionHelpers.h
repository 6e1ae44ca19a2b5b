// SPDX-License-Identifier: Apache-2.0
// Small geometry and image helpers shared by the vision kit's detector files; not part of the
// kit's interface.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace qvvision::detail {

inline cv::Rect2d clipped(const cv::Rect2d &r, const cv::Size &size) {
  return r & cv::Rect2d(0, 0, size.width, size.height);
}

// Scaled so that the longest side is `side`; never below one pixel across (a 10 x 10000 strip).
inline cv::Mat resizedToSide(const cv::Mat &img, int side, double *scale) {
  const int longest = std::max(img.cols, img.rows);
  const double s = double(side) / longest;
  *scale = s;
  if (std::abs(s - 1.0) < 1e-6)
    return img;
  const cv::Size size(std::max(1, int(std::lround(img.cols * s))),
                      std::max(1, int(std::lround(img.rows * s))));
  cv::Mat out;
  cv::resize(img, out, size, 0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

inline cv::Mat normalised(const cv::Mat &m) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(m, &lo, &hi);
  if (!(hi - lo > 1e-9))
    return cv::Mat::zeros(m.size(), CV_32F);
  cv::Mat out;
  m.convertTo(out, CV_32F, 1.0 / (hi - lo), -lo / (hi - lo));
  return out;
}

} // namespace qvvision::detail
