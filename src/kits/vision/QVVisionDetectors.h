// SPDX-License-Identifier: Apache-2.0
// The vision kit's detectors, on 8-bit pixels already reduced for analysis. Every rectangle
// here is in the coordinates of the pixels given; QVVision maps them to the full image.
#pragma once

#include "kits/vision/QVCenterFace.h"
#include "kits/vision/QVDetr.h"

#include <opencv2/core.hpp>

#include <vector>

namespace qvvision {

struct Region {
  cv::Rect2d rect;
  int kind = 0;
  float weight = 0.f;
  int label = 0;        // the object detector's category, where it found the region
  bool learned = false; // a face of the learned face detector
};

// Which detector took how long in the last analyse() on this thread, in seconds.
struct Timings {
  double faces = 0, profiles = 0, landmarks = 0, pets = 0, saliency = 0, objects = 0;
};

// Frontal faces (dlib HOG). Small images are enlarged first so that faces of a few dozen
// pixels reach the detector's 80-pixel window; faces just below the window are sought on a
// further enlarged copy, on its first pyramid levels only.
std::vector<Region> findFrontalFaces(const cv::Mat &gray);
// Profile faces looking either way (OpenCV cascade on the image and its mirror), without the
// ones that repeat a face in `known`.
std::vector<Region> findProfileFaces(const cv::Mat &gray, const std::vector<Region> &known);
// One region per eye and one for the lips of each face (68-point landmark model). The first
// refineCount faces (frontal detections) get their rectangles fitted to the landmarks.
std::vector<Region> findEyesAndLips(const cv::Mat &gray, std::vector<Region> &faces,
                                    size_t refineCount, bool eyes, bool lips);

// A 0...1 map of where the eye goes, at a small size (longest side about 160 pixels).
cv::Mat attentionMap(const cv::Mat &rgb);
// The attention region (kind 0) and up to four object regions (kind 1) of a map made by
// attentionMap for an image of imageSize: the main subject first, then its separate parts or the
// map's other salient blobs. Given the analysed picture itself (rgb, of imageSize), the main
// subject is outlined in colour from the map's core (GrabCut) rather than boxed from the map.
std::vector<Region> salientRegions(const cv::Mat &map, const cv::Size &imageSize,
                                   const cv::Mat &rgb = cv::Mat());

// Cat heads (OpenCV cat-face cascades, each face widened to the head with its ears), without
// human faces, kept only where the attention map says something stands out.
std::vector<Region> findPets(const cv::Mat &gray, const cv::Mat &map,
                             const std::vector<Region> &humanFaces);

// Regions from the learned object detector's findings on a picture of imageSize: cats and dogs
// as pets (kind 3) when pets are asked, else as objects; people, other animals and things as
// objects (kind 1), the heads guessed at the top of the people's boxes first (when guessHeads:
// only the classical face detectors need them), then the likeliest main subject. Things that
// fill most of the frame (a table, a bed) say nothing about where to crop and are left out.
std::vector<Region> objectRegions(const std::vector<Detection> &found, const cv::Size &imageSize,
                                  bool pets, bool guessHeads = true);

// Where the head of an animal boxed whole most likely is: a square at the box's top, under the
// most salient column of the attention map (of a picture of imageSize) across that band.
cv::Rect2d guessedHead(const cv::Rect2d &animal, const cv::Mat &map, const cv::Size &imageSize);

// Where the head of an animal boxed whole is, from the head model's attention (a map over the
// whole picture of imageSize): a square at the box's top, centred across on the cell inside the
// box where the model looks most. Empty when no cell's centre lies inside the box.
cv::Rect2d attendedHead(const cv::Rect2d &animal, const cv::Mat &attention,
                        const cv::Size &imageSize);

// The learned detector's faces on a picture of imageSize as face regions (kind 2, weighed by the
// detector's score, the surest first), and their eyes and lips (kinds 4 and 5, eyes first) in
// parts, as asked.
std::vector<Region> learnedFaceRegions(const std::vector<FaceDetection> &found,
                                       const cv::Size &imageSize, bool eyes, bool lips,
                                       std::vector<Region> &parts);

// Everything asked for, detectors in parallel. Never throws: a failure gives no regions.
std::vector<Region> analyse(const cv::Mat &rgb, bool pets, bool eyes, bool lips,
                            Timings *timings = nullptr);
std::vector<Region> analyseOrThrow(const cv::Mat &rgb, bool pets, bool eyes, bool lips,
                                   Timings *timings = nullptr);

// 0...1 quality of a face picture: natural-image statistics (BRISQUE), sharpness and exposure.
float faceQuality(const cv::Mat &rgb);
float faceQualityOrThrow(const cv::Mat &rgb);

double iou(const cv::Rect2d &a, const cv::Rect2d &b);

} // namespace qvvision
