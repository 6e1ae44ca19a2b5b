// SPDX-License-Identifier: Apache-2.0
// The learned face detector on real photos and on pictures made from them, with the model
// file from the tests' own model folder (scripts/fetch-test-models.sh), never the user's.
#include "kits/vision/QVCenterFace.h"
#include "VisionFixtures.h"
#include "kits/image/ImageFixtures.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVSemanticRect.h"
#include "kits/vision/QVVision.h"
#include "kits/vision/QVVisionDetectors.h"
#include "kits/vision/QVVisionModels.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace qvvision;

namespace {

using fixtures::dataFile;
using fixtures::fromMat;
using fixtures::ofKind;

fs::path modelFolder() {
  const char *own = std::getenv("TAVOLUX_TEST_MODEL_DIR");
  return own && *own ? fs::path(own) : fs::path(TAVOLUX_TEST_MODEL_DIR);
}

fs::path modelFile() {
  return modelFolder() / "CenterFace" / ModelStore::spec("centerface")->file;
}

cv::Mat rgbOf(const char *name) {
  cv::Mat bgr = cv::imread(dataFile(name).string()), rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

double iouOf(const QRectF &a, const QRectF &b) {
  return iou(cv::Rect2d(a.x(), a.y(), a.width(), a.height()),
             cv::Rect2d(b.x(), b.y(), b.width(), b.height()));
}

// The analysis with the learned faces on: the model from the tests' folder, the user's own
// folders and caches empty (the test main gives each process a private home).
class LearnedFaces : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(modelFile()))
      GTEST_SKIP() << "no test copy of the face model in " << modelFolder()
                   << " (scripts/fetch-test-models.sh makes it)";
    ModelStore::setUserFolder(modelFolder());
    Models::setLearnedEnabled(true);
    Models::reset();
  }
  void TearDown() override {
    ModelStore::setUserFolder({});
    Models::setLearnedEnabled(false); // as the test main leaves it
    Models::reset();
  }
};

using CenterFace = LearnedFaces;

// The faces of the portraits where they were boxed by hand, each once, with eyes and lips
// where a face has them; the classical face detectors and the landmark model are not loaded.
TEST_F(CenterFace, PortraitsFaceEyesAndLips) {
  const struct {
    const char *file;
    QRectF face;
  } cases[] = {{"portrait_astronaut.png", QRectF(178, 70, 97, 105)},
               {"portrait_grace_hopper.jpg", QRectF(172, 150, 190, 160)},
               {"exif6_hopper_small.jpg", QRectF(38, 33, 48, 45)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = QVImage::open(dataFile(c.file));
    ASSERT_TRUE(image);
    const auto regions = QVVision::getSemanticRects(*image, false, true, true);
    const auto faces = ofKind(regions, kFace);
    ASSERT_EQ(faces.size(), 1u);
    const QRectF face = faces[0].rect;
    EXPECT_GE(iouOf(face, c.face), 0.5) << face.x() << "," << face.y() << " " << face.width();
    EXPECT_GT(faces[0].weight, 0.6f);
    const auto eyes = ofKind(regions, kEyes);
    const auto lips = ofKind(regions, kLips);
    ASSERT_EQ(eyes.size(), 2u);
    ASSERT_EQ(lips.size(), 1u);
    // The picture's left eye first; both in the face's upper half, apart, and smaller than it.
    EXPECT_LT(eyes[0].rect.center().x(), eyes[1].rect.center().x());
    for (const auto &e : eyes) {
      EXPECT_TRUE(face.contains(e.rect.center()));
      EXPECT_LT(e.rect.center().y(), face.center().y());
      EXPECT_LT(e.rect.width(), 0.5 * face.width());
    }
    EXPECT_FALSE(eyes[0].rect.intersects(eyes[1].rect));
    // The lips below the eyes, in the lower half, between them across.
    const QPointF mouth = lips[0].rect.center();
    EXPECT_TRUE(face.contains(mouth));
    EXPECT_GT(mouth.y(), face.center().y());
    EXPECT_GT(mouth.x(), eyes[0].rect.center().x());
    EXPECT_LT(mouth.x(), eyes[1].rect.center().x());
  }
  const auto names = QVVision::detectorNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "Star-Clouds/CenterFace"), names.end());
  EXPECT_FALSE(Models::isLoaded(Models::Part::frontalFaces));
  EXPECT_FALSE(Models::isLoaded(Models::Part::profileFaces));
  EXPECT_FALSE(Models::isLoaded(Models::Part::landmarks));
}

// A made-up group: one face at sizes from a crowd's 30 pixels to a close-up taller than the
// network sees at full size, each found once where it was put, nothing else.
TEST_F(CenterFace, EveryFaceOfAMadeUpGroupOnceWhereItIs) {
  const cv::Mat portrait = rgbOf("portrait_astronaut.png");
  const cv::Rect tile(150, 40, 160, 170); // the face with some hair and collar around it
  const CenterFaceDetector detector(modelFile());
  const auto alone = detector.detect(portrait);
  ASSERT_EQ(alone.size(), 1u);
  const cv::Rect2d faceInTile(alone[0].rect.x - tile.x, alone[0].rect.y - tile.y,
                              alone[0].rect.width, alone[0].rect.height);

  struct Placed {
    double scale;
    cv::Point at;
  };
  const std::vector<std::vector<Placed>> pictures = {
      {{0.3, {40, 60}}, {0.5, {300, 300}}, {1.0, {600, 80}}, {0.4, {900, 500}}},
      // A close-up: the face about 840 of the picture's 1024 rows, more than the network sees
      // whole at full size.
      {{8.0, {-100, -150}}},
  };
  for (const auto &placed : pictures) {
    cv::Mat canvas(1024, 1024, CV_8UC3, cv::Scalar(90, 110, 100));
    std::vector<cv::Rect2d> expected;
    for (const Placed &p : placed) {
      cv::Mat face;
      cv::resize(portrait(tile), face, cv::Size(), p.scale, p.scale, cv::INTER_AREA);
      const cv::Rect into = cv::Rect(p.at, face.size()) & cv::Rect(0, 0, canvas.cols, canvas.rows);
      face(cv::Rect(into.tl() - p.at, into.size())).copyTo(canvas(into));
      expected.emplace_back(p.at.x + faceInTile.x * p.scale, p.at.y + faceInTile.y * p.scale,
                            faceInTile.width * p.scale, faceInTile.height * p.scale);
    }
    SCOPED_TRACE(placed.size());
    const auto found = detector.detect(canvas);
    EXPECT_EQ(found.size(), expected.size());
    for (const cv::Rect2d &e : expected) {
      int matches = 0;
      for (const auto &f : found)
        matches += iou(f.rect, e) > 0.5 ? 1 : 0;
      EXPECT_EQ(matches, 1) << e;
    }
  }
}

// A network set to a new input size must not keep anything of the last one: passes at several
// sizes in turn give what a detector used once gives, box for box.
TEST_F(CenterFace, PassesAtChangingSizesMatchFreshOnes) {
  const cv::Mat rgb = rgbOf("portrait_grace_hopper.jpg");
  const CenterFaceDetector reused(modelFile());
  std::vector<std::vector<FaceDetection>> first;
  const double scales[] = {1.0, 0.55, 1.3, 0.8};
  for (double s : scales)
    first.push_back(reused.detectAt(rgb, s, 0.3f));
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(scales); ++i) {
      SCOPED_TRACE(scales[i]);
      const auto again = reused.detectAt(rgb, scales[i], 0.3f);
      const auto fresh = CenterFaceDetector(modelFile()).detectAt(rgb, scales[i], 0.3f);
      ASSERT_EQ(again.size(), fresh.size());
      ASSERT_EQ(first[i].size(), fresh.size());
      ASSERT_FALSE(fresh.empty());
      for (size_t k = 0; k < fresh.size(); ++k) {
        EXPECT_LT(std::abs(again[k].rect.x - fresh[k].rect.x), 1e-3);
        EXPECT_LT(std::abs(again[k].rect.height - fresh[k].rect.height), 1e-3);
        EXPECT_FLOAT_EQ(again[k].score, fresh[k].score);
        EXPECT_FLOAT_EQ(first[i][k].score, fresh[k].score);
      }
    }
}

// Pictures the network was never meant for: faces or none, every region inside the picture.
TEST_F(CenterFace, OddPicturesGiveFacesOrNone) {
  const cv::Mat portrait = rgbOf("portrait_grace_hopper.jpg");
  const fs::path folder = TestEnv::root().toStdString();
  auto written = [&](const char *name, const cv::Mat &m) {
    const fs::path p = folder / name;
    EXPECT_TRUE(cv::imwrite(p.string(), m));
    return QVImage::open(p);
  };
  cv::Mat bgr, grey, deep, alpha;
  cv::cvtColor(portrait, bgr, cv::COLOR_RGB2BGR);
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  bgr.convertTo(deep, CV_16UC3, 257.0);
  cv::cvtColor(bgr, alpha, cv::COLOR_BGR2BGRA);
  const vips::VImage cmyk = fixtures::flat(300, 200, {10, 200, 30, 0}, VIPS_INTERPRETATION_CMYK);
  fixtures::writeFile(folder / "cmyk.jpg", fixtures::encode(cmyk, ".jpg"));

  const struct {
    const char *name;
    std::function<QVImagePtr()> make;
    int faces; // -1: either
  } cases[] = {
      {"one pixel", [] { return fromMat(cv::Mat(1, 1, CV_8UC3, cv::Scalar(90, 90, 90))); }, 0},
      {"30000 wide", [] { return fromMat(cv::Mat(8, 30000, CV_8UC3, cv::Scalar(200, 180, 160))); },
       0},
      {"grey", [&] { return written("grey.png", grey); }, 1},
      {"16-bit", [&] { return written("deep.png", deep); }, 1},
      {"alpha", [&] { return written("alpha.png", alpha); }, 1},
      {"CMYK", [&] { return QVImage::open(folder / "cmyk.jpg"); }, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = c.make();
    ASSERT_TRUE(image);
    const auto regions = QVVision::getSemanticRects(*image, true, true, true);
    for (const auto &r : regions)
      EXPECT_TRUE(image->rect().contains(r.rect));
    if (c.faces >= 0) {
      EXPECT_EQ(ofKind(regions, kFace).size(), size_t(c.faces));
    }
  }
}

// A model file that is not the pinned one is not used: the classical detectors find the face,
// and the status says why.
TEST_F(CenterFace, ADamagedFileLeavesTheClassicalDetectors) {
  const fs::path folder = fs::path(TestEnv::root().toStdString()) / "models" / "CenterFace";
  fs::create_directories(folder);
  {
    std::ifstream in(modelFile(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.resize(bytes.size() / 2);
    std::ofstream(folder / modelFile().filename(), std::ios::binary) << bytes;
  }
  ModelStore::setUserFolder(folder.parent_path());
  Models::reset();
  const auto image = QVImage::open(dataFile("portrait_grace_hopper.jpg"));
  ASSERT_TRUE(image);
  const auto faces = ofKind(QVVision::getSemanticRects(*image, false, false, false), kFace);
  EXPECT_EQ(faces.size(), 1u);
  EXPECT_FALSE(Models::faces());
  EXPECT_TRUE(Models::isLoaded(Models::Part::frontalFaces));
  EXPECT_NE(Models::status("centerface").find("not available"), std::string::npos)
      << Models::status("centerface");
}

// Eyes and lips are boxed from the landmarks alone, sized by the face.
TEST(CenterFaceParts, BoxesFollowTheLandmarksAndTheFace) {
  FaceDetection f;
  f.rect = cv::Rect2d(100, 100, 200, 240);
  f.landmarks = {cv::Point2d(150, 190), cv::Point2d(250, 190), cv::Point2d(200, 240),
                 cv::Point2d(160, 290), cv::Point2d(240, 290)};
  const auto eyes = CenterFaceDetector::eyeBoxes(f, {1000, 1000});
  EXPECT_NEAR(eyes[0].x + eyes[0].width / 2, 150, 1e-9);
  EXPECT_NEAR(eyes[1].y + eyes[1].height / 2, 190, 1e-9);
  EXPECT_NEAR(eyes[0].width, 70, 1e-9); // 0.7 of the 100 pixels between the eyes
  const cv::Rect2d lips = CenterFaceDetector::lipsBox(f, {1000, 1000});
  EXPECT_NEAR(lips.x + lips.width / 2, 200, 1e-9);
  EXPECT_GT(lips.y + lips.height, 290);
  EXPECT_LT(lips.y, 290);
  EXPECT_NEAR(lips.width, 96, 1e-9); // 1.2 times the corners' 80 pixels
  // At the picture's edge the boxes are clipped; a landmark far outside its face gives none.
  const auto clipped = CenterFaceDetector::eyeBoxes(f, {240, 1000});
  EXPECT_LE(clipped[1].x + clipped[1].width, 240);
  f.landmarks[3] = cv::Point2d(900, 900);
  EXPECT_TRUE(CenterFaceDetector::lipsBox(f, {1000, 1000}).empty());
}

} // namespace
