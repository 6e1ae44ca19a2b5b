// SPDX-License-Identifier: Apache-2.0
// The few tensor operations that the learned models written on cv::Mat share: weights kept in
// half precision and widened for use, linear layers, layer norms and softmax over rows.
#pragma once

#include <opencv2/core.hpp>

namespace qvvision::detail {

// A linear layer: its weights out x in in half precision, its bias a 1 x out row.
struct Linear {
  cv::Mat w, b;
};
// A layer norm's gain and bias, 1 x width rows.
struct Norm {
  cv::Mat g, b;
};

// Weights kept in half precision (half the memory), and made single precision for use, on
// every core.
cv::Mat halved(const cv::Mat &m);
cv::Mat widened(const cv::Mat &half);
// y = x W^T + b, with W (out x in) in half precision and b a 1 x out row. Parallel: the rows of
// x are split between the cores, each part one product on its own thread.
cv::Mat linear(const cv::Mat &x, const cv::Mat &w, const cv::Mat &b, bool parallel = false);
// c = a b (or a b^T), on views of rows of floats whose rows may lie apart (a head's columns of
// a wider matrix): straight to BLAS, whatever the sizes. OpenCV's gemm keeps products with a
// side under 100 (a head's 64 columns) to its own loops, several times slower.
void matmul(const cv::Mat &a, const cv::Mat &b, cv::Mat &c, bool transposeB);
void layerNorm(cv::Mat &x, const cv::Mat &g, const cv::Mat &b, float eps);
void softmaxRows(cv::Mat &x);
// OpenCV's matrix products go to the system's BLAS. OpenBLAS, when that is the one installed,
// starts a thread per core for every product, and on products this small those threads cost
// ten times what they save, beside the analysis' own workers: it is kept to the calling thread.
void keepBlasOnCallingThread();

} // namespace qvvision::detail
