// SPDX-License-Identifier: Apache-2.0
// The learned object detector on real photos, with its model fetched from the hub itself into
// a cache folder of the build (never the user's), once for every test run.
#include "kits/vision/QVDetr.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVision.h"
#include "kits/vision/QVVisionDetectors.h"
#include "kits/vision/QVVisionModels.h"

#include "HubModels.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace qvvision;

namespace {

fs::path modelOrSkip() {
  return hubmodels::modelOrSkip("detr-resnet-50");
}

cv::Mat rgbOf(const char *name) {
  cv::Mat bgr = cv::imread(std::string(TAVOLUX_TEST_DATA) + "/" + name), rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

class DetrTest : public ::testing::Test {
protected:
  void SetUp() override { Models::setLearnedEnabled(true); }
  void TearDown() override {
    ::unsetenv("HF_HUB_CACHE");
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    Models::setLearnedEnabled(false); // as the test main leaves it
  }
};

TEST_F(DetrTest, FindsTheCatAndTheAstronaut) {
  const fs::path model = modelOrSkip();
  if (model.empty())
    GTEST_SKIP() << "offline: the model cannot be fetched";
  const DetrDetector detector(model);
  struct Case {
    const char *photo;
    int label;
    cv::Rect2d truth; // drawn by hand around the subject
  } cases[] = {
      {"pet_cat_chelsea.png", DetrDetector::kCat, {0, 0, 390, 300}},
      {"portrait_astronaut.png", DetrDetector::kPerson, {18, 14, 347, 498}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.photo);
    const cv::Mat rgb = rgbOf(c.photo);
    const auto found = detector.detect(rgb, 0.7f);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(DetrDetector::labelName(found[0].label), DetrDetector::labelName(c.label));
    EXPECT_GT(found[0].score, 0.9f);
    EXPECT_GT(iou(found[0].rect, c.truth), 0.6) << found[0].rect;
  }
}

TEST_F(DetrTest, AnalysisLeadsWithTheDetectorAndFallsBackWithoutIt) {
  const fs::path model = modelOrSkip();
  if (model.empty())
    GTEST_SKIP() << "offline: the model cannot be fetched";
  const cv::Mat rgb = rgbOf("pet_cat_chelsea.png");
  const cv::Rect2d cat = DetrDetector(model).detect(rgb).at(0).rect;
  auto hasCatBox = [&](const std::vector<Region> &regions) {
    return std::any_of(regions.begin(), regions.end(),
                       [&](const Region &r) { return r.kind == 3 && iou(r.rect, cat) > 0.95; });
  };
  Models::reset();
  EXPECT_TRUE(hasCatBox(analyse(rgb, true, false, false)));
  EXPECT_TRUE(Models::objects());
  EXPECT_NE(Models::status("detr-resnet-50").find("detr-resnet-50"), std::string::npos);

  // Without the model (here: turned off), the classical detectors alone, and it is said.
  Models::setLearnedEnabled(false);
  Models::reset();
  const auto classical = analyse(rgb, true, false, false);
  EXPECT_FALSE(Models::objects());
  EXPECT_FALSE(hasCatBox(classical));
  EXPECT_FALSE(classical.empty());
}

TEST(DetrRegions, PetsAndHeadsLeadAndWallToWallThingsAreDropped) {
  const cv::Size image(1000, 800);
  const std::vector<Detection> found = {
      {{0, 0, 1000, 790}, 67, 0.99f},   // dining table filling the frame
      {{700, 600, 60, 80}, 47, 0.95f},  // cup in a corner
      {{300, 200, 400, 500}, 1, 0.9f},  // person in the middle
      {{100, 300, 300, 300}, 18, 0.8f}, // dog
  };
  const auto withPets = objectRegions(found, image, true);
  ASSERT_EQ(withPets.size(), 4u);
  EXPECT_EQ(withPets[0].kind, 3);
  // The person's head, at the top of the box, then the person, then the cup.
  EXPECT_EQ(withPets[1].kind, 1);
  EXPECT_EQ(withPets[1].rect, cv::Rect2d(400, 200, 200, 200));
  EXPECT_EQ(withPets[2].rect, cv::Rect2d(300, 200, 400, 500));
  EXPECT_EQ(withPets[3].rect, cv::Rect2d(700, 600, 60, 80));
  const auto noPets = objectRegions(found, image, false);
  ASSERT_EQ(noPets.size(), 4u);
  for (const auto &r : noPets)
    EXPECT_EQ(r.kind, 1);
}

TEST(DetrRegions, AGuessedHeadSitsUnderTheMostSalientColumn) {
  // A map whose top band is brightest at the right: the head goes there, inside the box.
  cv::Mat map(100, 100, CV_32F, cv::Scalar(0.1));
  map(cv::Rect(80, 0, 10, 30)) = 1.0;
  const cv::Rect2d head = guessedHead({0, 0, 1000, 500}, map, {1000, 1000});
  EXPECT_DOUBLE_EQ(head.width, 200);
  EXPECT_DOUBLE_EQ(head.y, 0);
  EXPECT_GE(head.x + head.width / 2, 800); // the bright columns, 800 to 900 in the picture
  EXPECT_LE(head.x + head.width / 2, 900);
  // At the edge of the box it stays inside it.
  map = cv::Scalar(0.1);
  map(cv::Rect(99, 0, 1, 10)) = 1.0;
  const cv::Rect2d edge = guessedHead({0, 0, 1000, 500}, map, {1000, 1000});
  EXPECT_DOUBLE_EQ(edge.x + edge.width, 1000);
}

TEST(SafeTensorsTest, RefusesFilesThatLie) {
  const fs::path dir = fs::temp_directory_path() / ("st-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const std::string &name, const std::string &header, size_t dataBytes,
                   uint64_t declared) {
    std::ofstream f(dir / name, std::ios::binary);
    for (int i = 0; i < 8; ++i)
      f.put(char((declared >> (8 * i)) & 0xff));
    f << header << std::string(dataBytes, '\0');
    return dir / name;
  };
  const std::string good = R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]}})";
  const auto ok = write("ok", good, 16, good.size());
  EXPECT_EQ(SafeTensors(ok).tensor("w").total(), 4u);
  EXPECT_THROW(SafeTensors(ok).tensor("missing"), std::runtime_error);
  EXPECT_THROW(SafeTensors(write("short", good, 8, good.size())), std::runtime_error);
  EXPECT_THROW(SafeTensors(write("length", good, 16, 1u << 30)), std::runtime_error);
  EXPECT_THROW(SafeTensors(write("json", "{nope", 16, 5)), std::runtime_error);
  const std::string wrong = R"({"w":{"dtype":"F32","shape":[3,3],"data_offsets":[0,16]}})";
  EXPECT_THROW(SafeTensors(write("shape", wrong, 16, wrong.size())).tensor("w"),
               std::runtime_error);
  fs::remove_all(dir);
}

} // namespace
