// SPDX-License-Identifier: Apache-2.0
#include "kits/vision/QVTensorMath.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>

namespace qvvision::detail {

cv::Mat halved(const cv::Mat &m) {
  cv::Mat h;
  // Half floats hold about three significant digits, and magnitudes beyond about 65504 become
  // infinite.
  m.convertTo(h, CV_16F);
  return h;
}

cv::Mat widened(const cv::Mat &half) {
  cv::Mat wide(half.dims, half.size.p, CV_32F);
  // Both headers flatten all dimensions after the first into columns, so 64 x 3 x 7 x 7 becomes 64
  // rows of 147. They share their matrices' memory, so filling `to` fills `wide`.
  const cv::Mat from = half.reshape(1, half.size[0]), to = wide.reshape(1, half.size[0]);
  cv::parallel_for_(cv::Range(0, from.rows), [&](const cv::Range &rows) {
    from.rowRange(rows).convertTo(to.rowRange(rows), CV_32F);
  });
  return wide;
}

void matmul(const cv::Mat &a, const cv::Mat &b, cv::Mat &c, bool transposeB) {
  CV_Assert(a.type() == CV_32F && b.type() == CV_32F);
  const int m = a.rows, k = a.cols, n = transposeB ? b.rows : b.cols;
  CV_Assert((transposeB ? b.cols : b.rows) == k);
  // Keeps the existing buffer when size and type already match, which lets linear() pass a view of
  // y and have it filled in place. c must not overlap a or b.
  c.create(m, n, CV_32F);
  if (m == 0 || n == 0)
    return;
  // A sum over no terms is zero, and create() leaves new memory unset.
  if (k == 0) {
    c = cv::Scalar(0);
    return;
  }
  // step1() is the distance between rows in floats, so views into wider matrices work.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k, 1.f,
              a.ptr<float>(), int(a.step1()), b.ptr<float>(), int(b.step1()), 0.f, c.ptr<float>(),
              int(c.step1()));
}

cv::Mat linear(const cv::Mat &x, const cv::Mat &w, const cv::Mat &b, bool parallel) {
  const cv::Mat wide = widened(w);
  cv::Mat y;
  constexpr int kRowsPerPart = 32;
  if (parallel && x.rows > kRowsPerPart) {
    y.create(x.rows, wide.rows, CV_32F);
    // Rounds up: 70 rows make 3 parts, 0-32, 32-64 and 64-70, the last cut short by std::min.
    const int parts = (x.rows + kRowsPerPart - 1) / kRowsPerPart;
    cv::parallel_for_(cv::Range(0, parts), [&](const cv::Range &r) {
      const cv::Range rows(r.start * kRowsPerPart, std::min(x.rows, r.end * kRowsPerPart));
      cv::Mat part = y.rowRange(rows);
      matmul(x.rowRange(rows), wide, part, true);
    });
  } else {
    matmul(x, wide, y, true);
  }
  for (int r = 0; r < y.rows; ++r)
    y.row(r) += b;
  return y;
}

void layerNorm(cv::Mat &x, const cv::Mat &g, const cv::Mat &b, float eps) {
  for (int r = 0; r < x.rows; ++r) {
    float *p = x.ptr<float>(r);
    double mean = 0, var = 0;
    for (int c = 0; c < x.cols; ++c)
      mean += p[c];
    mean /= x.cols;
    for (int c = 0; c < x.cols; ++c)
      var += (p[c] - mean) * (p[c] - mean);
    var /= x.cols;
    // eps keeps the root above zero, so a constant row comes out as the bias instead of dividing
    // by zero.
    const float inv = float(1.0 / std::sqrt(var + eps));
    const float *gp = g.ptr<float>(), *bp = b.ptr<float>();
    for (int c = 0; c < x.cols; ++c)
      p[c] = float(p[c] - mean) * inv * gp[c] + bp[c];
  }
}

void softmaxRows(cv::Mat &x) {
  for (int r = 0; r < x.rows; ++r) {
    float *p = x.ptr<float>(r);
    // With the maximum subtracted, the largest exponent is 0: exp cannot overflow and the sum is
    // at least 1. A row of 1000, 1000 gives 0.5, 0.5. Rows need at least one column.
    const float m = *std::max_element(p, p + x.cols);
    float sum = 0;
    for (int c = 0; c < x.cols; ++c)
      sum += (p[c] = std::exp(p[c] - m));
    for (int c = 0; c < x.cols; ++c)
      p[c] /= sum;
  }
}

void keepBlasOnCallingThread() {
  using SetThreads = void (*)(int);
  // Looked up at run time, so under another BLAS the pointer is null and nothing changes.
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
    set(1);
}

} // namespace qvvision::detail
