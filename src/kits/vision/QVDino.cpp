// SPDX-License-Identifier: Apache-2.0
#include "kits/vision/QVDino.h"

#include "kits/vision/QVDetr.h"
#include "kits/vision/QVTensorMath.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qvvision {

using detail::halved;
using detail::layerNorm;
using detail::linear;
using detail::softmaxRows;

namespace {

// Computes how strongly a vision transformer's class token attends to each patch of a picture. The
// constructor unpacks the weights and derives the width, head count and grid side from their
// shapes; attention() then only reads these members. A picture becomes one token row per patch,
// below the class token in row 0, and the blocks update those rows in turn. The last block stops
// at its attention scores, which become the map.
constexpr int kPatch = 14;
constexpr float kNormEps = 1e-6f;
constexpr int kHeadWidth = 64;

// Exact erf form, computed in place: 1 becomes 0.5 * (1 + erf(0.707)) = 0.841, and -1 becomes
// -0.159.
void gelu(cv::Mat &x) {
  cv::parallel_for_(cv::Range(0, x.rows), [&](const cv::Range &rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      float *p = x.ptr<float>(r);
      for (int c = 0; c < x.cols; ++c)
        p[c] = 0.5f * p[c] * (1.f + std::erf(p[c] * float(M_SQRT1_2)));
    }
  });
}

// A tensor's values as rows x (count / rows), whatever its shape.
cv::Mat flat(const cv::Mat &t, int rows = 1) {
  const size_t count = t.total();
  // A Mat built over t's bytes does not own them, and callers pass temporaries, so the clone keeps
  // the result valid once t is freed. The bytes are read as one run, so t has to be continuous.
  return cv::Mat(rows, int(count / size_t(rows)), CV_32F, const_cast<uchar *>(t.data)).clone();
}

// x += y * scale, row by row.
void addScaled(cv::Mat &x, const cv::Mat &y, const cv::Mat &scale) {
  for (int r = 0; r < x.rows; ++r)
    x.row(r) += y.row(r).mul(scale);
}

} // namespace

DinoAttention::DinoAttention(const std::filesystem::path &weights) {
  detail::keepBlasOnCallingThread();
  const SafeTensors st(weights);
  auto lin = [&](const std::string &p) {
    // The first dimension becomes the rows: a 384 x 3 x 14 x 14 patch projection turns into 384 x
    // 588, ready for a matrix product with flattened patches.
    return Linear{halved(flat(st.tensor(p + ".weight"), st.shape(p + ".weight").at(0))),
                  flat(st.tensor(p + ".bias"))};
  };
  auto norm = [&](const std::string &p) {
    return Norm{flat(st.tensor(p + ".weight")), flat(st.tensor(p + ".bias"))};
  };
  patch_ = lin("embeddings.patch_embeddings.projection");
  width_ = patch_.w.rows;
  if (patch_.w.cols != 3 * kPatch * kPatch || width_ % kHeadWidth != 0)
    throw std::runtime_error("unexpected patch embedding in " + weights.string());
  heads_ = width_ / kHeadWidth;
  classToken_ = flat(st.tensor("embeddings.cls_token"));
  const cv::Mat pos = flat(st.tensor("embeddings.position_embeddings"));
  // One code belongs to the class token: at width 384, 526080 values are 1370 codes, hence 1369
  // cells and a side of 37.
  const int cells = pos.cols / width_ - 1;
  const int side = int(std::lround(std::sqrt(double(cells))));
  if (classToken_.cols != width_ || pos.cols != (cells + 1) * width_ || side * side != cells)
    throw std::runtime_error("unexpected position embeddings in " + weights.string());
  classPosition_ = pos.colRange(0, width_).clone();
  // With width_ channels each cell is one pixel, which lets positions() stretch the grid with an
  // image resize.
  gridPositions_ = pos.colRange(width_, pos.cols).clone().reshape(width_, side);
  for (int i = 0; st.has("encoder.layer." + std::to_string(i) + ".norm1.weight"); ++i) {
    const std::string p = "encoder.layer." + std::to_string(i) + ".";
    Block b;
    b.n1 = norm(p + "norm1");
    b.n2 = norm(p + "norm2");
    b.q = lin(p + "attention.attention.query");
    b.k = lin(p + "attention.attention.key");
    b.v = lin(p + "attention.attention.value");
    b.o = lin(p + "attention.output.dense");
    b.fc1 = lin(p + "mlp.fc1");
    b.fc2 = lin(p + "mlp.fc2");
    b.scale1 = flat(st.tensor(p + "layer_scale1.lambda1"));
    b.scale2 = flat(st.tensor(p + "layer_scale2.lambda1"));
    if (b.q.w.rows != width_ || b.scale1.cols != width_ || b.fc2.w.rows != width_)
      throw std::runtime_error("unexpected shapes in " + weights.string());
    blocks_.push_back(std::move(b));
  }
  if (blocks_.empty())
    throw std::runtime_error("no transformer layers in " + weights.string());
}

cv::Mat DinoAttention::positions(int rows, int cols) const {
  cv::Mat grid;
  if (rows == gridPositions_.rows && cols == gridPositions_.cols)
    grid = gridPositions_;
  else
    cv::resize(gridPositions_, grid, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
  // One cell per row in row-major order, matching the py * cols + px order of the patches these
  // codes are added to.
  return grid.reshape(1, rows * cols);
}

cv::Mat DinoAttention::attention(const cv::Mat &rgb) const {
  if (rgb.empty() || rgb.type() != CV_8UC3)
    return {};
  const double s = double(inputSide) / std::max(rgb.cols, rgb.rows);
  // With inputSide 336, a 1000 x 500 picture gives 24 x 12 patches and is resized to 336 x 168.
  // The minimum of 1 keeps a very thin picture from rounding to no patches.
  const int cols = std::max(1, int(std::lround(rgb.cols * s / kPatch)));
  const int rows = std::max(1, int(std::lround(rgb.rows * s / kPatch)));
  cv::Mat small;
  const cv::Size to(cols * kPatch, rows * kPatch);
  cv::resize(rgb, small, to, 0, 0,
             to.width < rgb.cols && to.height < rgb.rows ? cv::INTER_AREA : cv::INTER_CUBIC);
  cv::Mat f;
  small.convertTo(f, CV_32F, 1.0 / 255);
  cv::subtract(f, cv::Scalar(0.485, 0.456, 0.406), f);
  cv::divide(f, cv::Scalar(0.229, 0.224, 0.225), f);

  // One row per patch, its pixels in the convolution's order: channel, then row, then column.
  const int n = rows * cols;
  cv::Mat patches(n, 3 * kPatch * kPatch, CV_32F);
  for (int py = 0; py < rows; ++py)
    for (int px = 0; px < cols; ++px) {
      float *out = patches.ptr<float>(py * cols + px);
      for (int y = 0; y < kPatch; ++y) {
        const float *in = f.ptr<float>(py * kPatch + y) + px * kPatch * 3;
        for (int x = 0; x < kPatch; ++x)
          for (int c = 0; c < 3; ++c)
            out[c * kPatch * kPatch + y * kPatch + x] = in[x * 3 + c];
      }
    }
  cv::Mat tokens(n + 1, width_, CV_32F);
  cv::Mat(classToken_ + classPosition_).copyTo(tokens.row(0));
  // A view into tokens, already of the right size, so the sum below lands in rows 1 to n.
  cv::Mat body = tokens.rowRange(1, n + 1);
  cv::add(linear(patches, patch_.w, patch_.b, true), positions(rows, cols), body);

  // Scaling q alone by 1/8 scales every dot product of q and k, in all heads.
  const double norm = 1.0 / std::sqrt(double(kHeadWidth));
  cv::Mat map;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const Block &b = blocks_[i];
    // Normalized on a copy, because the residual sums below add to the tokens as they were.
    cv::Mat y = tokens.clone();
    layerNorm(y, b.n1.g, b.n1.b, kNormEps);
    const cv::Mat q = linear(y, b.q.w, b.q.b, true) * norm;
    const cv::Mat k = linear(y, b.k.w, b.k.b, true);
    if (i + 1 == blocks_.size()) {
      // The last layer is wanted only for where its class token looks.
      cv::Mat mean = cv::Mat::zeros(1, n, CV_32F);
      for (int h = 0; h < heads_; ++h) {
        const cv::Range c(h * kHeadWidth, (h + 1) * kHeadWidth);
        cv::Mat scores;
        detail::matmul(q.row(0).colRange(c), k.colRange(c), scores, true);
        softmaxRows(scores);
        // Column 0, the class token's look at itself, is dropped after the softmax, so the map
        // need not sum to 1.
        mean += scores.colRange(1, n + 1);
      }
      mean /= heads_;
      map = mean.reshape(1, rows);
      break;
    }
    const cv::Mat v = linear(y, b.v.w, b.v.b, true);
    cv::Mat mixed(tokens.rows, width_, CV_32F);
    // Each head fills its own 64 columns of mixed, so the heads can run in parallel without a
    // lock.
    cv::parallel_for_(cv::Range(0, heads_), [&](const cv::Range &r) {
      for (int h = r.start; h < r.end; ++h) {
        const cv::Range c(h * kHeadWidth, (h + 1) * kHeadWidth);
        cv::Mat scores;
        detail::matmul(q.colRange(c), k.colRange(c), scores, true);
        softmaxRows(scores);
        cv::Mat part = mixed.colRange(c);
        detail::matmul(scores, v.colRange(c), part, false);
      }
    });
    addScaled(tokens, linear(mixed, b.o.w, b.o.b, true), b.scale1);
    // Copied afresh, since the second half of the block works on tokens already updated by the
    // attention.
    y = tokens.clone();
    layerNorm(y, b.n2.g, b.n2.b, kNormEps);
    cv::Mat hidden = linear(y, b.fc1.w, b.fc1.b, true);
    gelu(hidden);
    addScaled(tokens, linear(hidden, b.fc2.w, b.fc2.b, true), b.scale2);
  }
  return map;
}

} // namespace qvvision
