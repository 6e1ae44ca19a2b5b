// SPDX-License-Identifier: Apache-2.0
// The self-supervised transformer whose attention places an animal's head, with its model
// fetched from the hub into a cache folder of the build (never the user's), and the head the
// analysis draws from that attention.
#include "kits/vision/QVDino.h"
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVisionDetectors.h"

#include "HubModels.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace qvvision;

namespace {

fs::path modelOrSkip() {
  return hubmodels::modelOrSkip("dinov2-small");
}

class DinoTest : public ::testing::Test {
protected:
  void TearDown() override {
    ::unsetenv("HF_HUB_CACHE");
    ::setenv("HF_HUB_OFFLINE", "1", 1);
  }
};

// The cat's face, small in a wide scene of plain, grainy ground: the attention peaks on it, and
// the map lies over the whole scene, a cell per 14 pixels of a copy 336 pixels wide.
TEST_F(DinoTest, AttentionPeaksOnAnAnimalsFace) {
  const fs::path model = modelOrSkip();
  if (model.empty())
    GTEST_SKIP() << "offline: the model cannot be fetched";
  const DinoAttention dino(model);
  cv::Mat bgr = cv::imread(std::string(TAVOLUX_TEST_DATA) + "/pet_cat_chelsea.png"), cat;
  ASSERT_FALSE(bgr.empty());
  cv::cvtColor(bgr, cat, cv::COLOR_BGR2RGB);
  cv::Mat scene(600, 1200, CV_8UC3, cv::Scalar(120, 140, 110));
  cv::Mat grain(scene.size(), CV_8UC3);
  cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(12));
  scene += grain;
  const cv::Rect placed(800, 60, 300, 200);
  cv::resize(cat, scene(placed), placed.size(), 0, 0, cv::INTER_AREA);

  const cv::Mat map = dino.attention(scene);
  ASSERT_EQ(map.type(), CV_32F);
  EXPECT_EQ(map.cols, 24);
  EXPECT_EQ(map.rows, 12);
  cv::Point peak;
  cv::minMaxLoc(map, nullptr, nullptr, nullptr, &peak);
  const cv::Point2d centre((peak.x + 0.5) * scene.cols / map.cols,
                           (peak.y + 0.5) * scene.rows / map.rows);
  EXPECT_TRUE(cv::Rect2d(placed).contains(centre)) << centre;

  EXPECT_TRUE(dino.attention(cv::Mat()).empty());
  cv::Mat gray;
  cv::cvtColor(scene, gray, cv::COLOR_RGB2GRAY);
  EXPECT_TRUE(dino.attention(gray).empty());
}

// A one-pixel-high strip and a tall thin one still give a map of at least one cell a side.
TEST_F(DinoTest, ExtremeShapesGiveAMap) {
  const fs::path model = modelOrSkip();
  if (model.empty())
    GTEST_SKIP() << "offline: the model cannot be fetched";
  const DinoAttention dino(model);
  for (const cv::Size size : {cv::Size(3000, 1), cv::Size(2, 900), cv::Size(1, 1)}) {
    const cv::Mat map = dino.attention(cv::Mat(size, CV_8UC3, cv::Scalar(90, 60, 30)));
    EXPECT_GE(map.rows, 1) << size;
    EXPECT_GE(map.cols, 1) << size;
    EXPECT_TRUE(cv::checkRange(map)) << size;
  }
}

TEST(AttendedHead, SitsAtTheBoxTopUnderThePeakInsideTheBox) {
  // A 1000 x 500 picture under a 20 x 10 map: cells of 50 pixels.
  cv::Mat map(10, 20, CV_32F, cv::Scalar(0.01));
  map(cv::Rect(11, 3, 3, 3)) = 0.5f; // about x 625, y 225: inside the animal
  map.at<float>(1, 1) = 0.9f;        // brighter, but outside it
  const cv::Rect2d animal(400, 100, 500, 300);
  const cv::Rect2d head = attendedHead(animal, map, {1000, 500});
  EXPECT_DOUBLE_EQ(head.y, animal.y);
  EXPECT_DOUBLE_EQ(head.width, 0.6 * 300);
  EXPECT_DOUBLE_EQ(head.height, head.width);
  EXPECT_NEAR(head.x + head.width / 2, 625, 1e-9);
  // Near the box's edge the head stays inside the box.
  map(cv::Rect(11, 3, 3, 3)) = 0.01f;
  map(cv::Rect(16, 2, 3, 3)) = 0.5f; // about x 875
  const cv::Rect2d edge = attendedHead(animal, map, {1000, 500});
  EXPECT_DOUBLE_EQ(edge.x + edge.width, animal.x + animal.width);
  // No cell's centre in a box smaller than a cell, or no map: no head.
  EXPECT_TRUE(attendedHead({30, 30, 10, 10}, map, {1000, 500}).empty());
  EXPECT_TRUE(attendedHead(animal, cv::Mat(), {1000, 500}).empty());
}

} // namespace
