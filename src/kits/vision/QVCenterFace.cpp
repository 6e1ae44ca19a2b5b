// SPDX-License-Identifier: Apache-2.0
#include "kits/vision/QVCenterFace.h"

#include "kits/vision/QVModelStore.h"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace qvvision {

namespace {

// The network halves its input five times and joins the levels again: sides must be multiples
// of 32. Its maps are a quarter of the input's size.
constexpr int kStep = 32;
constexpr int kStride = 4;
// Overlap above which two boxes are one face.
constexpr float kNmsIou = 0.3f;

std::vector<uchar> readWhole(const std::filesystem::path &file) {
  const int fd = openRegularFile(file);
  if (fd < 0)
    throw std::runtime_error("cannot read " + file.string());
  std::vector<uchar> bytes;
  uchar buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + file.string());
    }
    if (n == 0)
      break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

int roundedUp(int side) {
  return (side + kStep - 1) / kStep * kStep;
}

} // namespace

CenterFaceDetector::CenterFaceDetector(const std::filesystem::path &onnx)
    : bytes_(readWhole(onnx)) {
  try {
    cv::dnn::Net net = network();
    if (net.empty())
      throw std::runtime_error("not a network");
    // The four maps this decoder reads must be there by name.
    const std::vector<std::string> names = net.getUnconnectedOutLayersNames();
    for (const char *wanted : {"537", "538", "539", "540"})
      if (std::find(names.begin(), names.end(), wanted) == names.end())
        throw std::runtime_error(std::string("output ") + wanted + " is missing");
  } catch (const cv::Exception &e) {
    throw std::runtime_error(onnx.string() + " is not a face detector OpenCV reads: " + e.what());
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(onnx.string() + ": " + e.what());
  }
}

cv::dnn::Net CenterFaceDetector::network() const {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes_);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net;
}

std::vector<FaceDetection> CenterFaceDetector::detectAt(const cv::Mat &rgb, double scale,
                                                        float threshold) const {
  std::vector<FaceDetection> out;
  if (rgb.empty() || rgb.type() != CV_8UC3 || !(scale > 0))
    return out;
  const int w = std::max(1, int(std::lround(rgb.cols * scale)));
  const int h = std::max(1, int(std::lround(rgb.rows * scale)));
  // Too small to hold a face the network can see, or too large to be a picture we analyse.
  if (std::max(w, h) < kStep || double(w) * h > 64e6)
    return out;
  cv::Mat scaled = rgb;
  if (w != rgb.cols || h != rgb.rows)
    cv::resize(rgb, scaled, cv::Size(w, h), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Mat padded;
  cv::copyMakeBorder(scaled, padded, 0, roundedUp(h) - h, 0, roundedUp(w) - w, cv::BORDER_CONSTANT,
                     cv::Scalar::all(0));
  // RGB as it is, 0...255: the network was trained without mean or scale.
  const cv::Mat blob =
      cv::dnn::blobFromImage(padded, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
  cv::dnn::Net net = network();
  net.setInput(blob);
  std::vector<cv::Mat> maps;
  net.forward(maps, std::vector<cv::String>{"537", "538", "539", "540"});
  if (maps.size() != 4 || maps[0].dims != 4)
    return out;
  const int rows = maps[0].size[2], cols = maps[0].size[3];
  const size_t plane = size_t(rows) * cols;
  for (const cv::Mat &m : maps)
    if (m.dims != 4 || m.size[2] != rows || m.size[3] != cols || !m.isContinuous())
      return out;
  if (maps[1].size[1] < 2 || maps[2].size[1] < 2 || maps[3].size[1] < 10)
    return out;
  const float *heat = maps[0].ptr<float>();
  const float *sizes = maps[1].ptr<float>();
  const float *offsets = maps[2].ptr<float>();
  const float *marks = maps[3].ptr<float>();

  std::vector<cv::Rect2d> boxes;
  std::vector<float> scores;
  std::vector<FaceDetection> candidates;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const size_t i = size_t(y) * cols + x;
      const float score = heat[i];
      if (!(score > threshold))
        continue;
      // Sizes are log(side / 4); offsets are in cells, y first.
      const double bh = std::exp(std::min(sizes[i], 10.f)) * kStride;
      const double bw = std::exp(std::min(sizes[plane + i], 10.f)) * kStride;
      const double cy = (y + offsets[i] + 0.5) * kStride;
      const double cx = (x + offsets[plane + i] + 0.5) * kStride;
      const double x0 = std::clamp(cx - bw / 2, 0.0, double(w));
      const double y0 = std::clamp(cy - bh / 2, 0.0, double(h));
      const double x1 = std::min(x0 + bw, double(w)), y1 = std::min(y0 + bh, double(h));
      if (x1 - x0 < 1 || y1 - y0 < 1)
        continue;
      FaceDetection f;
      f.rect = cv::Rect2d(x0 / scale, y0 / scale, (x1 - x0) / scale, (y1 - y0) / scale);
      f.score = score;
      // Each landmark as (y, x) from the box's corner, in units of the box's height and width.
      for (int k = 0; k < 5; ++k)
        f.landmarks[size_t(k)] =
            cv::Point2d((x0 + marks[size_t(2 * k + 1) * plane + i] * bw) / scale,
                        (y0 + marks[size_t(2 * k) * plane + i] * bh) / scale);
      boxes.push_back(f.rect);
      scores.push_back(score);
      candidates.push_back(f);
    }
  }
  std::vector<int> keep;
  cv::dnn::NMSBoxes(boxes, scores, threshold, kNmsIou, keep);
  out.reserve(keep.size());
  for (int k : keep)
    out.push_back(candidates[size_t(k)]);
  return out;
}

std::vector<FaceDetection> CenterFaceDetector::detect(const cv::Mat &rgb) const {
  if (rgb.empty())
    return {};
  const int longest = std::max(rgb.cols, rgb.rows);
  const double full = longest > maxSide ? double(maxSide) / longest : 1.0;
  std::vector<FaceDetection> all = detectAt(rgb, full, minScore);
  // Faces taller than about three quarters of the network's view are missed at full size; a
  // reduced pass finds them. Only its large faces are taken: its small ones the full pass saw
  // better or were not there.
  const double close = double(closeUpSide) / longest;
  if (close < full * 0.75) {
    for (FaceDetection &f : detectAt(rgb, close, minScore))
      if (f.rect.height * close >= closeUpSide / 4.0)
        all.push_back(f);
  }
  std::vector<cv::Rect2d> boxes;
  std::vector<float> scores;
  for (const FaceDetection &f : all) {
    boxes.push_back(f.rect);
    scores.push_back(f.score);
  }
  std::vector<int> keep;
  cv::dnn::NMSBoxes(boxes, scores, minScore, kNmsIou, keep);
  std::vector<FaceDetection> out;
  for (int k : keep)
    out.push_back(all[size_t(k)]);
  std::stable_sort(out.begin(), out.end(), [](const FaceDetection &a, const FaceDetection &b) {
    return a.score > b.score;
  });
  return out;
}

std::array<cv::Rect2d, 2> CenterFaceDetector::eyeBoxes(const FaceDetection &face,
                                                       const cv::Size &imageSize) {
  std::array<cv::Rect2d, 2> out{};
  const cv::Point2d &left = face.landmarks[0], &right = face.landmarks[1];
  // Turned faces bring the eyes together: the face's width keeps the boxes from vanishing.
  const double apart =
      std::max(std::hypot(right.x - left.x, right.y - left.y), 0.3 * face.rect.width);
  // An eye is about half as wide as the eyes are apart; the box adds the lids and a little skin.
  const double bw = 0.7 * apart, bh = 0.4 * apart;
  const cv::Rect2d bounds(0, 0, imageSize.width, imageSize.height);
  const cv::Rect2d around(face.rect.x - 0.1 * face.rect.width, face.rect.y - 0.1 * face.rect.height,
                          1.2 * face.rect.width, 1.2 * face.rect.height);
  for (size_t i = 0; i < 2; ++i) {
    const cv::Point2d &c = face.landmarks[i];
    if (!around.contains(c))
      continue;
    out[i] = cv::Rect2d(c.x - bw / 2, c.y - bh / 2, bw, bh) & bounds;
  }
  return out;
}

cv::Rect2d CenterFaceDetector::lipsBox(const FaceDetection &face, const cv::Size &imageSize) {
  const cv::Point2d &a = face.landmarks[3], &b = face.landmarks[4];
  const cv::Rect2d around(face.rect.x - 0.1 * face.rect.width, face.rect.y - 0.1 * face.rect.height,
                          1.2 * face.rect.width, 1.2 * face.rect.height);
  if (!around.contains(a) || !around.contains(b))
    return {};
  // The corners give the width; the lips' height, above and below the line between the corners
  // (the lower lip the fuller), follows the face, since a smile stretches the corners apart.
  const double width = std::max(std::hypot(b.x - a.x, b.y - a.y), 0.25 * face.rect.width);
  const double bw = 1.2 * width, bh = std::max(0.45 * width, 0.16 * face.rect.height);
  const cv::Point2d mid((a.x + b.x) / 2, (a.y + b.y) / 2 + 0.1 * bh);
  return cv::Rect2d(mid.x - bw / 2, mid.y - bh / 2, bw, bh) &
         cv::Rect2d(0, 0, imageSize.width, imageSize.height);
}

} // namespace qvvision
