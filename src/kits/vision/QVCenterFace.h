// SPDX-License-Identifier: Apache-2.0
// A learned face detector (CenterFace, an anchor-free detector trained on WIDER FACE) run
// through OpenCV's dnn module. One pass gives each face's box, its score and five landmarks
// (both eyes, the nose and both mouth corners), from which the eyes and lips are boxed without
// a second model.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <array>
#include <filesystem>
#include <vector>

namespace qvvision {

struct FaceDetection {
  cv::Rect2d rect; // in the pixels given to detect()
  float score = 0;
  // The eye on the picture's left, the eye on its right, the nose, the mouth corner on the
  // left, the mouth corner on the right.
  std::array<cv::Point2d, 5> landmarks{};
};

class CenterFaceDetector {
public:
  // Reads the ONNX file and builds the network once to prove it loads; throws
  // std::runtime_error when the file cannot be read or is not this network.
  explicit CenterFaceDetector(const std::filesystem::path &onnx);

  // Faces in an 8-bit RGB picture, the likeliest first. The picture is seen at its own size
  // (reduced when its longest side is above maxSide) and again with its longest side at
  // closeUpSide, where faces too large for the first pass (a close-up portrait) are found.
  std::vector<FaceDetection> detect(const cv::Mat &rgb) const;
  // One pass with the picture scaled by scale (its sides rounded up to the network's step of
  // 32 by padding, never by stretching).
  std::vector<FaceDetection> detectAt(const cv::Mat &rgb, double scale, float minScore) const;

  // Development set, faces of 40 pixels or more found / reports that match no face: 0.35 gives
  // 97.5 / 8.2 %, 0.4 97.5 / 4.2 %, 0.5 95.1 / 1.2 %; the crops are best at 0.35 and 0.4.
  float minScore = 0.4f;
  int maxSide = 1280;
  // Without the second pass, 0.5 points fewer crops keep the largest face whole.
  int closeUpSide = 512;

  // Eye boxes sized from the distance between the eyes, the lips' box from the mouth corners
  // and the face's size; clipped to a picture of imageSize. Empty boxes where a landmark lies
  // outside its face (a detection too unsure of its parts).
  static std::array<cv::Rect2d, 2> eyeBoxes(const FaceDetection &face, const cv::Size &imageSize);
  static cv::Rect2d lipsBox(const FaceDetection &face, const cv::Size &imageSize);

private:
  // A network made afresh for each pass: a dnn network set to a new input size with layer
  // fusion on keeps the previous size's fused state and gives wrong maps, and a fresh one from
  // the bytes in memory costs a few milliseconds.
  cv::dnn::Net network() const;
  std::vector<uchar> bytes_;
};

} // namespace qvvision
