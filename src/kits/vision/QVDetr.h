// SPDX-License-Identifier: Apache-2.0
// A COCO object detector (DETR with a ResNet-50 backbone) run through OpenCV's dnn module.
// Its weights come from the model hub as a safetensors file, which OpenCV cannot import: the
// convolutional backbone is built as OpenCV networks from those weights (batch norms folded
// into the convolutions), and the transformer that follows, a few matrix products on a few
// hundred tokens, runs on cv::Mat. The weights are kept in half precision (half the memory)
// and made single precision only while a network or a product uses them.
#pragma once

#include "kits/vision/QVTensorMath.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvvision {

// The tensors of a safetensors file, read whole: an 8-byte little-endian header length, a
// JSON header naming each tensor's type, shape and byte range, then the data.
class SafeTensors {
public:
  // Throws std::runtime_error when the file cannot be read or its header does not parse, or
  // when a tensor's range lies outside the data.
  explicit SafeTensors(const std::filesystem::path &file);
  SafeTensors(const SafeTensors &) = delete;
  SafeTensors &operator=(const SafeTensors &) = delete;
  bool has(const std::string &name) const { return index_.count(name) != 0; }
  // A float tensor as a Mat of its shape (1-D tensors are a 1 x n row); a copy, so it outlives
  // this reader. Throws when the tensor is missing or not F32.
  cv::Mat tensor(const std::string &name) const;
  std::vector<int> shape(const std::string &name) const;

private:
  struct Entry {
    std::string dtype;
    std::vector<int> shape;
    size_t begin = 0, end = 0;
  };
  // The file is mapped, not read: only the tensors taken out of it are kept in memory.
  struct Mapping {
    void *address = nullptr;
    size_t size = 0;
    ~Mapping();
  } map_;
  const char *data_ = nullptr;
  size_t dataSize_ = 0;
  std::map<std::string, Entry> index_;
};

struct Detection {
  cv::Rect2d rect; // in the pixels given to detect()
  int label = 0;   // COCO category id as the model numbers them (1 person, 17 cat, 18 dog...)
  float score = 0;
};

class DetrDetector {
public:
  // Builds the network from a safetensors file; throws std::runtime_error when a weight is
  // missing or of the wrong shape.
  explicit DetrDetector(const std::filesystem::path &weights);
  ~DetrDetector();

  // Objects found in an 8-bit RGB picture, most likely first, at least minScore sure. The
  // picture is reduced so that its longest side is at most inputSide. Callers on several
  // threads may detect at once: each call builds its own networks.
  std::vector<Detection> detect(const cv::Mat &rgb, float minScore = 0.5f) const;

  // The category's English name, as the model's configuration gives it; "" when unknown.
  static std::string labelName(int label);
  static constexpr int kPerson = 1, kCat = 17, kDog = 18;

  // Development set beside the learned faces, subject / animal boxes whole: 512 px 79.4 /
  // 94.1 %, 448 px 79.8 / 93.9 %, 384 px 79.7 / 93.7 %; 448 px takes less time and memory
  // than 512 (which held against 640 in its turn). Below 448 the crops hold too, but OpenCV
  // runs the backbone slower here (384 px: 0.56 s on one core, 448 px: 0.33 s).
  int inputSide = 448;

private:
  using Linear = detail::Linear;
  using Norm = detail::Norm;
  struct Attention {
    Linear q, k, v, o;
  };
  struct EncoderLayer {
    Attention self;
    Norm n1, n2;
    Linear fc1, fc2;
  };
  struct DecoderLayer {
    Attention self, cross;
    Norm n1, n2, n3;
    Linear fc1, fc2;
  };

public:
  // A convolution with its frozen batch norm folded in: weights out x in x kh x kw in half
  // precision, the bias (1 x out) in single.
  struct Conv {
    cv::Mat w, b;
    int stride = 1;
    bool relu = false;
  };

private:
  struct Bottleneck {
    Conv convs[3];
    bool downsample = false;
    Conv shortcut;
  };
  static Conv foldedConv(const SafeTensors &st, const std::string &w, const std::string &bn,
                         int stride, bool relu);
  // The backbone's last map, 1 x 2048 x h x w.
  cv::Mat features(const cv::Mat &blob) const;
  // Multi-head attention of queries over keys; the values carry no position code.
  static cv::Mat attend(const Attention &a, const cv::Mat &queries, const cv::Mat &keys,
                        const cv::Mat &values);
  // The two-layer block that follows each attention, added to x.
  static void feedForward(cv::Mat &x, const Linear &fc1, const Linear &fc2);
  // The ResNet-50 backbone: its first convolution (then a max pool), and its sixteen blocks.
  Conv stem_;
  std::vector<Bottleneck> blocks_;
  Linear proj_; // 2048 -> 256, applied per token
  std::vector<EncoderLayer> encoder_;
  std::vector<DecoderLayer> decoder_;
  Norm decoderNorm_;
  cv::Mat queries_; // 100 x 256
  Linear classes_;
  Linear box_[3];
};

} // namespace qvvision
