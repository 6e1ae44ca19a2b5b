// SPDX-License-Identifier: Apache-2.0
// A self-supervised vision transformer (DINOv2, ViT-S/14) read from the model hub's safetensors
// file and run on cv::Mat. Its last layer's class-token attention falls on the parts that tell
// an object apart, an animal's face above all, which no box detector here gives: the analysis
// places an animal's head under its peak.
#pragma once

#include "kits/vision/QVTensorMath.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <vector>

namespace qvvision {

class DinoAttention {
public:
  // Throws std::runtime_error when a weight is missing or of the wrong shape.
  explicit DinoAttention(const std::filesystem::path &weights);

  // The class token's attention over the picture's patches in the last layer, the mean of its
  // heads: a rows x cols CV_32F map that lies over the whole picture (stretched to whole
  // patches, about inputSide pixels on its longer side). Empty for an empty picture or one that
  // is not 8-bit RGB. Callers on several threads may ask at once.
  cv::Mat attention(const cv::Mat &rgb) const;

  // Development set, animals' heads whole: 448 px 96.5 %, 336 px 97.3 %, 224 px 96.9 %.
  int inputSide = 336;

private:
  using Linear = detail::Linear;
  using Norm = detail::Norm;
  struct Block {
    Norm n1, n2;
    Linear q, k, v, o, fc1, fc2;
    cv::Mat scale1, scale2; // the layer scales, 1 x width
  };
  // The patches' position codes, made for a grid of rows x cols from the model's own grid.
  cv::Mat positions(int rows, int cols) const;
  Linear patch_; // 14 x 14 x 3 pixels -> width
  cv::Mat classToken_, classPosition_;
  cv::Mat gridPositions_; // side x side cells, width channels
  std::vector<Block> blocks_;
  int width_ = 0, heads_ = 0;
};

} // namespace qvvision
