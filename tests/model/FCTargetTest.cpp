// SPDX-License-Identifier: Apache-2.0
// The crop engine: crop geometry, close-up, keeping faces whole, bounds and rounding, export
// names and formats, and a real rotated photo.
#include "model/FCTarget.h"
#include "TargetFixtures.h"
#include "kits/image/ImageFixtures.h"
#include "kits/image/QVImageHelper.h"
#include "model/FCSettings.h"

#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

using fixtures::blank;
using fixtures::size;
using fixtures::weights;

QVSemanticRect region(double x, double y, double w, double h, int kind = kAttention) {
  return QVSemanticRect{QRectF(x, y, w, h), kind, 1.f};
}

void expectRect(const QRectF &a, const QRectF &e) {
  EXPECT_NEAR(a.x(), e.x(), 1e-3);
  EXPECT_NEAR(a.y(), e.y(), 1e-3);
  EXPECT_NEAR(a.width(), e.width(), 1e-3);
  EXPECT_NEAR(a.height(), e.height(), 1e-3);
}

TEST(FCTarget, CropRectSitsAtTheWeightedCentreInsideTheImage) {
  const QVImagePtr image = blank(4000, 3000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char *name;
    float ratio, zoom;
    std::vector<QVSemanticRect> regions;
    QVImageAnalysisPresetPtr preset;
    QRectF expected;
  } rows[] = {
      {"regions near the left edge",
       1,
       1,
       {region(0, 1400, 200, 200), region(50, 1300, 100, 100)},
       weights(),
       {0, 0, 3000, 3000}},
      {"no region: the image centre", 1, 1, {}, weights(), {500, 0, 3000, 3000}},
      {"16:9 near the bottom",
       16.f / 9,
       1,
       {region(3800, 2900, 100, 100)},
       weights(),
       {0, 750, 4000, 2250}},
      {"zoom 2 on the centre",
       1,
       2,
       {region(1900, 1400, 200, 200)},
       weights(),
       {1250, 750, 1500, 1500}},
      {"weights decide: the object counts 0",
       1,
       1,
       {region(0, 0, 100, 100, kObject), region(3800, 1400, 200, 200, kAttention)},
       weights(1, 0, 1),
       {1000, 0, 3000, 3000}},
      {"a broken ratio counts as 1", nan, 1, {}, weights(), {500, 0, 3000, 3000}},
      {"a zero ratio counts as 1", 0, 1, {}, weights(), {500, 0, 3000, 3000}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    FCTarget target(image, size(r.ratio), r.preset, r.regions);
    target.zoom = r.zoom;
    expectRect(target.getCropRect(), r.expected);
  }
}

TEST(FCTarget, RegionWeightsComeFromThePreset) {
  auto preset = std::make_shared<QVImageAnalysisPreset>(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, false);
  FCTarget target(blank(400, 300), size(1), preset, {});
  const float expected[] = {0.2f, 0.1f, 0.3f, 0.4f, 0.5f, 0.6f}; // by kind 0..5
  for (int kind = 0; kind <= 5; ++kind) {
    QVSemanticRect r = region(10, 10, 50, 50, kind);
    r.weight = 0.99f; // the kit's own weight is not used
    EXPECT_FLOAT_EQ(target.getRegionWeight(r), expected[kind]) << kind;
  }
  // The target reads the preset it shares, not a copy: a face without a score counts in full,
  // one with a score by it, once weighing by score is turned on.
  preset->weightFacesWithScore = true;
  QVSemanticRect face = region(10, 10, 50, 50, kFace);
  EXPECT_FLOAT_EQ(target.getRegionWeight(face), 0.3f);
  face.quality = 0.5f;
  EXPECT_FLOAT_EQ(target.getRegionWeight(face), 0.15f);
}

// Weighing faces by quality uses the score the analysis stored with each face: two faces of
// equal weight but different quality pull the crop towards the better one, and no call scores
// anything again.
TEST(FCTarget, FacesWeighedByTheirStoredQuality) {
  auto preset = std::make_shared<QVImageAnalysisPreset>(0.f, 0.f, 2.f, 0.f, 0.f, 0.f, true);
  FCTarget target(blank(4000, 1000), size(1), preset, {});
  struct Row {
    const char *name;
    std::optional<float> quality;
    bool withScore;
    float expected;
  } rows[] = {
      {"scored 0.5", 0.5f, true, 1.f},
      {"scored 0", 0.f, true, 0.f},
      {"scored 1", 1.f, true, 2.f},
      {"not scored: counts in full", std::nullopt, true, 2.f},
      {"quality ignored when off", 0.25f, false, 2.f},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    preset->weightFacesWithScore = r.withScore;
    QVSemanticRect face = region(10, 10, 50, 50, kFace);
    face.quality = r.quality;
    EXPECT_FLOAT_EQ(target.getRegionWeight(face), r.expected);
  }
  // A sharp face on the right (0.9) and a poor one on the left (0.1): the square crop moves
  // from the middle to the sharp one: centre of gravity x = (300 * 0.1 + 3700 * 0.9) / 1.0 =
  // 3360, so the 1000-wide crop starts at 2860 and holds the sharp face whole.
  preset->weightFacesWithScore = true;
  QVSemanticRect left = region(200, 400, 200, 200, kFace);
  QVSemanticRect right = region(3600, 400, 200, 200, kFace);
  left.quality = 0.1f;
  right.quality = 0.9f;
  target.semanticRectList = {left, right};
  expectRect(target.getCropRect(), QRectF(2860, 0, 1000, 1000));
}

// The size a dry run reports is worked out without pixels: it must be the cropped image's.
TEST(FCTarget, CroppedImageAndItsSizeAreBoundedRoundedAndNeverEnlarged) {
  struct Row {
    const char *name;
    int w, h; // the image, and so the crop (its own ratio)
    std::optional<int> width, height, maxWidth, maxHeight;
    int outW, outH; // 0: no image
    float zoom = 1.f;
  } rows[] = {
      {"fixed 1920x1080 on 3840x2160", 3840, 2160, 1920, 1080, {}, {}, 1920, 1080},
      {"fixed 1920x1080 on 1280x720", 1280, 720, 1920, 1080, {}, {}, 1280, 720},
      {"maxWidth 800 on 1000x500", 1000, 500, {}, {}, 800, {}, 800, 400},
      {"width 1200 with maxWidth 800", 1000, 500, 1200, {}, 800, {}, 800, 400},
      {"rounding 1001x334 maxHeight 167", 1001, 334, {}, {}, {}, 167, 501, 167},
      {"no bound", 640, 480, {}, {}, {}, {}, 640, 480},
      {"zero bound", 640, 480, {}, {}, 0, {}, 0, 0},
      {"negative bound", 640, 480, {}, -10, {}, {}, 0, 0},
      {"zoom 3 on 1001x334: 333.7 x 111.3 in whole pixels",
       1001,
       334,
       {},
       {},
       {},
       {},
       334,
       111,
       3.f},
      {"zoom 3 on 1001x334, maxHeight 100", 1001, 334, {}, {}, {}, 100, 300, 100, 3.f},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    auto s = size(float(double(r.w) / r.h));
    s->width = r.width;
    s->height = r.height;
    s->maxWidth = r.maxWidth;
    s->maxHeight = r.maxHeight;
    FCTarget target(blank(r.w, r.h), s, weights(), {});
    target.zoom = r.zoom;
    const QVImagePtr out = target.getCroppedImage();
    const QSize size = target.getCroppedSize();
    if (r.outW == 0) {
      EXPECT_EQ(out, nullptr);
      EXPECT_TRUE(size.isEmpty());
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), r.outW);
    EXPECT_EQ(out->height(), r.outH);
    EXPECT_EQ(size, QSize(r.outW, r.outH));
  }
}

// A fixed resolution that the photo cannot give is said, with what is written instead; a size
// of a ratio, or a photo large enough, says nothing.
TEST(FCTarget, APhotoSmallerThanTheSizeAskedForIsSaid) {
  const struct {
    int photoW, photoH;
    std::optional<int> w, h;
    bool smaller;
    const char *text;
  } rows[] = {
      {600, 400, 1080, 1350, true,
       "photo smaller than the size asked for (1080 \u00d7 1350 px): 320 \u00d7 400 px"},
      {2160, 2700, 1080, 1350, false, ""},
      {1080, 1350, 1080, 1350, false, ""},
      {600, 400, std::nullopt, std::nullopt, false, ""}, // a ratio only
  };
  for (const auto &r : rows) {
    auto s = size(0.8f);
    if (r.w) {
      s->targetType = QVTargetSize::TargetType::fixedResolution;
      s->width = r.w;
      s->height = r.h;
    }
    FCTarget t(blank(r.photoW, r.photoH), s, weights(), {});
    EXPECT_EQ(t.isSmallerThanRequested(), r.smaller) << r.photoW << "x" << r.photoH;
    EXPECT_EQ(t.smallerThanRequestedText(), r.text) << r.photoW << "x" << r.photoH;
  }
}

TEST(FCTarget, AutoCloseUpFramesTheLargestFace) {
  const QVImagePtr image = blank(4000, 3000);
  struct Row {
    const char *name;
    bool perform;
    std::vector<QVSemanticRect> regions;
    float zoom;
    std::optional<QPointF> centre;
  } rows[] = {
      {"face 500 high", true, {region(1000, 1000, 400, 500, kFace)}, 4.5f, QPointF(1200, 1250)},
      {"face 2500 high: 0.9 stored as 1",
       true,
       {region(100, 200, 2000, 2500, kFace)},
       1.f,
       QPointF(1100, 1450)},
      {"largest face wins, not the first",
       true,
       {region(0, 0, 100, 100, kFace), region(2000, 1000, 300, 300, kFace),
        region(0, 0, 3000, 3000, kObject)},
       7.5f,
       QPointF(2150, 1150)},
      {"equal areas: the earlier one",
       true,
       {region(3000, 100, 200, 300, kFace), region(100, 100, 300, 200, kFace)},
       7.5f,
       QPointF(3100, 250)},
      {"no face: unchanged", true, {region(100, 100, 300, 300, kPet)}, 2.f, QPointF(7, 8)},
      {"not asked for: unchanged",
       false,
       {region(1000, 1000, 400, 500, kFace)},
       2.f,
       QPointF(7, 8)},
      {"a face of no height changes no zoom",
       true,
       {region(1000, 1000, 400, 0, kFace)},
       2.f,
       QPointF(1200, 1000)},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    auto s = size(1);
    s->autoCloseUp() = QVTargetSize::AutoCloseUp{r.perform, 0.75f};
    FCTarget target(image, s, weights(), {});
    target.zoom = 2.f;
    target.customCenter = QPointF(7, 8);
    target.semanticRectList = r.regions;
    target.performAutoCloseUp();
    EXPECT_FLOAT_EQ(target.zoom, r.zoom);
    ASSERT_TRUE(target.customCenter.has_value());
    EXPECT_DOUBLE_EQ(target.customCenter->x(), r.centre->x());
    EXPECT_DOUBLE_EQ(target.customCenter->y(), r.centre->y());
  }
  // Made with a face already known, a close-up size frames it at once.
  auto s = size(1);
  s->autoCloseUp() = QVTargetSize::AutoCloseUp{true, 0.75f};
  FCTarget made(image, s, weights(), {region(1000, 1000, 400, 500, kFace)});
  EXPECT_FLOAT_EQ(made.zoom, 4.5f);
}

TEST(FCTarget, CloseUpLimitedByTheWidthStillHoldsTheFace) {
  // A 16:9 close-up on a portrait photo: the crop at zoom 1 is 2000 x 1125, not 3000 high.
  const QVImagePtr image = blank(2000, 3000);
  auto s = size(16.f / 9.f);
  s->autoCloseUp() = QVTargetSize::AutoCloseUp{true, 0.75f};
  FCTarget target(image, s, weights(), {region(800, 600, 400, 500, kFace)});
  EXPECT_NEAR(target.zoom, 1125.0 * 0.75 / 500.0, 1e-4);
  const QRectF crop = target.getFinalCropRect();
  EXPECT_NEAR(crop.height(), 500.0 / 0.75, 0.01);
  EXPECT_TRUE(crop.contains(QRectF(800, 600, 400, 500)));
}

TEST(FCTarget, FacesAreKeptWhole) {
  const QVImagePtr image = blank(4000, 3000);
  const QVSemanticRect left = region(100, 1000, 300, 300, kFace);
  const QVSemanticRect right = region(3600, 1000, 300, 300, kFace);
  const QVSemanticRect bigRight = region(3500, 1000, 400, 400, kFace);
  const double w916 = 3000.0 * 9 / 16; // 1687.5
  struct Row {
    const char *name;
    float ratio, faceWeight;
    std::vector<QVSemanticRect> regions;
    QRectF expected;
  } rows[] = {
      // Every crop edge stays a tenth of the face's size away from the box: the box is tight, and
      // a labelled face often reaches past it.
      {"opposite edges, 9:16: the first face with its margin, moved the least",
       9.f / 16,
       1,
       {left, right},
       {70, 0, w916, 3000}},
      {"opposite edges: the larger face ranks first",
       9.f / 16,
       1,
       {left, bigRight},
       {2253, 0, w916, 3000}}, // 3940 - w916 = 2252.5, moved to a whole pixel
      {"faces do not matter at weight 0",
       9.f / 16,
       0,
       {left, right},
       {2000 - w916 / 2, 0, w916, 3000}},
      {"a face cut by the border is taken in whole",
       1,
       1,
       {region(0, 1400, 10, 10, kAttention), region(2900, 1400, 300, 300, kFace)},
       {230, 0, 3000, 3000}},
      {"a crop that cuts no face stays",
       1,
       1,
       {region(0, 1400, 200, 200), region(500, 1000, 300, 300, kFace)},
       {0, 0, 3000, 3000}},
      // Three small faces on the left pull the centre of gravity there, and a square crop of them
      // cuts none; it still moves, the least, to the largest face on the right.
      {"a crop that leaves out the largest face moves to it",
       1,
       1,
       {region(100, 1000, 100, 100, kFace), region(300, 1000, 100, 100, kFace),
        region(500, 1000, 100, 100, kFace), region(3400, 1000, 400, 400, kFace)},
       {840, 0, 3000, 3000}},
      // The face box ends at the hairline: a 16:9 crop whose top edge would pass 50 pixels above
      // it goes up to a quarter of the face's height above its margin, so the head stays whole.
      {"the head above a face is kept where it fits",
       16.f / 9,
       1,
       {region(1800, 300, 400, 400, kFace), region(1800, 2245, 10, 10, kAttention)},
       {0, 160, 4000, 2250}},
      // The largest two are kept whole; of the origins that do so, the one nearest the centre
      // of gravity cuts the third, so its edge passes just before it (and its margin).
      {"not every face fits: the edge passes between faces",
       9.f / 16,
       1,
       {region(200, 1000, 400, 400, kFace), region(1300, 1000, 300, 300, kFace),
        region(1800, 1000, 300, 300, kFace)},
       {82, 0, w916, 3000}}, // 1770 - w916 = 82.5, moved to a whole pixel
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Boxes as the learned face detector gives them, tight at the face.
    std::vector<QVSemanticRect> regions = r.regions;
    for (QVSemanticRect &region : regions)
      region.learned = region.kind == kFace;
    FCTarget target(image, size(r.ratio), weights(r.faceWeight), regions);
    const QRectF crop = target.getCropRect();
    expectRect(crop, r.expected);
    EXPECT_TRUE(image->rect().contains(crop));
  }
  // The classical detectors' boxes are grown from their landmarks already: no margin is kept
  // from them, and the crop moves the least to hold the first face as it is boxed.
  {
    FCTarget target(image, size(9.f / 16), weights(1), {left, right});
    expectRect(target.getCropRect(), QRectF(100, 0, w916, 3000));
  }
  // A custom centre is never moved by it.
  FCTarget target(image, size(9.f / 16), weights(), {left, right});
  target.customCenter = QPointF(2000, 1500);
  expectRect(target.getFinalCropRect(), QRectF(2000 - w916 / 2, 0, w916, 3000));
}

TEST(FCTarget, WithoutFacesTheMainSubjectIsKeptWhole) {
  const QVImagePtr image = blank(4000, 3000);
  const QVSemanticRect bright = region(3700, 1400, 200, 200, kAttention);
  const QVSemanticRect subject = region(200, 1000, 1200, 800, kObject);
  struct Row {
    const char *name;
    float ratio;
    QVImageAnalysisPresetPtr preset;
    std::vector<QVSemanticRect> regions;
    QRectF expected;
  } rows[] = {
      {"the centre of gravity would cut it: moved the least to hold it",
       1,
       weights(),
       {bright, subject},
       {200, 0, 3000, 3000}},
      {"a later object that does not fit with the main subject is left out",
       1,
       weights(),
       {bright, subject, region(3800, 0, 100, 100, kObject)},
       {200, 0, 3000, 3000}},
      {"object weight 0: nothing is held",
       1,
       weights(1, 0, 1),
       {bright, subject},
       {1000, 0, 3000, 3000}},
      // Wider than a 9:16 crop: centred on it across, and whole from top to bottom.
      {"too wide for the crop: centred on it",
       9.f / 16,
       weights(1, 1, 0),
       {region(1000, 1000, 2000, 800, kObject)},
       {2000 - 3000.0 * 9 / 32, 0, 3000.0 * 9 / 16, 3000}},
      // Wider than a 9:16 crop, with its most salient part (an animal's head, say) near one end:
      // that end is held rather than the middle, which would cut the part.
      {"too wide, salient part near its left end: that end held",
       9.f / 16,
       weights(),
       {region(600, 1100, 1200, 400, kAttention), region(500, 1000, 3000, 800, kObject)},
       {500, 0, 3000.0 * 9 / 16, 3000}},
      {"too wide, salient part near its right end: that end held",
       9.f / 16,
       weights(),
       {region(2300, 1100, 1100, 400, kAttention), region(500, 1000, 3000, 800, kObject)},
       {3500 - 3000.0 * 9 / 16, 0, 3000.0 * 9 / 16, 3000}},
      // Two subjects side by side, too wide together for a 9:16 crop: the larger is held whole and
      // the edge passes just before the other rather than through it.
      {"parts too far apart for one crop: the edge passes between them",
       9.f / 16,
       weights(1, 1, 0),
       {region(200, 1000, 2100, 800, kObject), region(200, 1000, 1000, 800, kObject),
        region(1700, 1000, 600, 800, kObject)},
       {1700 - 3000.0 * 9 / 16, 0, 3000.0 * 9 / 16, 3000}},
      // Taller than a 16:9 crop: its top kept, where an animal's or a person's head is.
      {"too tall for the crop: its top kept",
       16.f / 9,
       weights(1, 1, 0),
       {region(1500, 300, 1000, 2600, kObject)},
       {0, 300, 4000, 2250}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    FCTarget target(image, size(r.ratio), r.preset, r.regions);
    expectRect(target.getCropRect(), r.expected);
  }
}

TEST(FCTarget, CornerCustomCentreKeepsTheCropInsideAndItsSize) {
  FCTarget target(blank(4000, 3000), size(1), weights(), {});
  target.zoom = 2.f;
  for (const QPointF &corner : {QPointF(0, 0), QPointF(4000, 3000), QPointF(4000, 0)}) {
    target.customCenter = corner;
    const QRectF r = target.getFinalCropRect();
    EXPECT_TRUE(QRectF(0, 0, 4000, 3000).contains(r));
    EXPECT_DOUBLE_EQ(r.width(), 1500);
    EXPECT_DOUBLE_EQ(r.height(), 1500);
    const QVImagePtr out = target.getCroppedImage();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), 1500);
  }
}

TEST(FCTarget, WholeImageTarget) {
  FCTarget target(blank(1200, 800));
  EXPECT_FLOAT_EQ(target.targetSize->ratio, 1.5f);
  EXPECT_TRUE(target.targetSize->fileSuffix.empty());
  EXPECT_FLOAT_EQ(target.analysisPreset->faceDetectionWeight, 1.f);
  EXPECT_FALSE(target.analysisPreset->weightFacesWithScore);
  EXPECT_FALSE(target.customCenter.has_value());
  EXPECT_FLOAT_EQ(target.zoom, 1.f);
  expectRect(target.getCropRect(), QRectF(0, 0, 1200, 800));
}

struct ExportTest : ::testing::Test {
  QTemporaryDir dir;
  fs::path folder() const { return fs::path(dir.path().toStdString()) / "out"; }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    if (fs::exists(folder()))
      for (const auto &e : fs::directory_iterator(folder()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ExportTest, RepeatedExportsAreNumberedOrReplaced) {
  for (bool overWrite : {false, true}) {
    SCOPED_TRACE(overWrite);
    fs::remove_all(folder());
    FCSettings::current().export_->overWrite = overWrite;
    FCTarget target(blank(300, 200), size(1, "sqr"), weights(), {});
    for (int i = 0; i < 3; ++i) {
      const FCTarget::ExportResult result =
          target.cropAndSaveImage(FCSettings::current(), folder(), "beach");
      ASSERT_TRUE(result.path.has_value()) << result.error;
      EXPECT_EQ(result.outputSize, QSize(200, 200));
    }
    const std::vector<std::string> expected =
        overWrite ? std::vector<std::string>{"beach_sqr.jpg"}
                  : std::vector<std::string>{"beach_sqr.jpg", "beach_sqr_1.jpg", "beach_sqr_2.jpg"};
    EXPECT_EQ(listing(), expected);
  }
}

TEST_F(ExportTest, NamesAndFormats) {
  struct Row {
    const char *name;
    std::vector<std::string> suffixes; // one target per suffix, exported in order
    bool overWrite;
    std::optional<FCFileType> override;
    std::vector<std::string> expected;
  } rows[] = {
      {"empty suffix keeps the separator", {""}, false, {}, {"beach_.jpg"}},
      {"same suffix twice, overwrite off", {"x", "x"}, false, {}, {"beach_x.jpg", "beach_x_1.jpg"}},
      {"same suffix twice, overwrite on", {"x", "x"}, true, {}, {"beach_x.jpg"}},
      {"the size's own type wins", {"sqr"}, false, FCFileType::png, {"beach_sqr.png"}},
      {"tiff", {"sqr"}, false, FCFileType::tiff, {"beach_sqr.tif"}},
      {"a slash cannot leave the folder", {"../up/x"}, false, {}, {"beach_..-up-x.jpg"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(folder());
    FCSettings::current().export_->overWrite = r.overWrite;
    for (const std::string &suffix : r.suffixes) {
      auto s = size(1, suffix);
      if (r.override) {
        s->export_.overrideGlobal = true;
        s->export_.fileType = *r.override;
      }
      FCTarget target(blank(300, 200), s, weights(), {});
      EXPECT_TRUE(target.cropAndSaveImage(FCSettings::current(), folder(), "beach").path);
    }
    EXPECT_EQ(listing(), r.expected);
    for (const std::string &name : r.expected) {
      const VImage written = fixtures::loadForCheck(folder() / name);
      const std::string loader = written.get_string("vips-loader");
      const std::string ext = fs::path(name).extension().string();
      EXPECT_EQ(loader.substr(0, 3), ext == ".jpg" ? "jpe" : ext.substr(1, 3)) << name;
    }
  }
  EXPECT_EQ(fs::directory_iterator(folder().parent_path())->path(), folder()); // nothing above
}

TEST_F(ExportTest, ConcurrentExportsNeverShareAFile) {
  const QVImagePtr image = blank(300, 200);
  std::vector<std::thread> threads;
  std::atomic<int> written{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      FCTarget target(image, size(1, "same"), weights(), {});
      for (int i = 0; i < 4; ++i)
        if (target.cropAndSaveImage(FCSettings::current(), folder(), "beach").path)
          ++written;
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(written.load(), 12);
  const auto names = listing();
  EXPECT_EQ(names.size(), 12u); // twelve distinct names, no temporary file left
  for (const std::string &name : names)
    EXPECT_EQ(fixtures::loadForCheck(folder() / name).width(), 200) << name;
}

TEST_F(ExportTest, OverwriteOnReplacesAndOffLeavesTheFileAlone) {
  fs::create_directories(folder());
  const fs::path existing = folder() / "beach_sqr.jpg";
  for (bool overWrite : {false, true}) {
    fixtures::writeFile(existing, "an older file");
    for (const auto &e : fs::directory_iterator(folder()))
      if (e.path() != existing)
        fs::remove(e.path());
    FCSettings::current().export_->overWrite = overWrite;
    FCTarget target(blank(300, 200), size(1, "sqr"), weights(), {});
    const auto result = target.cropAndSaveImage(FCSettings::current(), folder(), "beach");
    ASSERT_TRUE(result.path);
    EXPECT_EQ(*result.path, overWrite ? existing : folder() / "beach_sqr_1.jpg");
    EXPECT_EQ(fixtures::readFile(existing) == "an older file", !overWrite);
  }
}

TEST_F(ExportTest, NothingIsWrittenWhenTheCropGivesNoImage) {
  auto s = size(1, "zero");
  s->maxWidth = 0;
  FCTarget target(blank(300, 200), s, weights(), {});
  const auto result = target.cropAndSaveImage(FCSettings::current(), folder(), "beach");
  EXPECT_FALSE(result.path);
  EXPECT_FALSE(result.error.empty());
  EXPECT_TRUE(listing().empty());
}

// A batch decodes a photo's pixels while it analyses it, so they may turn out not to decode at
// the export (the file was replaced meanwhile): the crop says why rather than a vague failure.
TEST_F(ExportTest, PixelsThatNoLongerDecodeSayWhy) {
  fs::create_directories(folder());
  const fs::path photo = folder() / "replaced.jpg";
  fixtures::writeFile(photo, fixtures::encode(fixtures::flat(300, 200, {90, 120, 150}), ".jpg"));
  const QVImagePtr image = QVImage::open(photo);
  ASSERT_TRUE(image);
  fixtures::writeFile(photo, "no longer a photo");
  FCTarget target(image, size(1), weights(), {});
  const auto result = target.cropAndSaveImage(FCSettings::current(), folder(), "beach");
  EXPECT_FALSE(result.path);
  ASSERT_TRUE(image->problem());
  EXPECT_EQ(result.error, image->problem().reason);
  EXPECT_EQ(listing(), std::vector<std::string>{"replaced.jpg"}); // nothing else written
}

TEST_F(ExportTest, TraceLines) {
  FCTarget target(blank(300, 200), size(1), weights(), {});
  ::testing::internal::CaptureStdout();
  target.cropAndSaveImage(FCSettings::current(), folder(), "beach");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "FCTarget.cropAndSaveImage\nFCTarget.getCroppedImage\n"
                 "FCTarget.getCroppedImage DONE\nFCTarget.saveImage\n");
}

TEST_F(ExportTest, RotatedPhotoExportsUprightWithItsColours) {
  const fs::path photo = fs::path(TAVOLUX_TEST_DATA) / "exif6_waterfall_landscape.jpg";
  const QVImagePtr image = QVImage::open(photo);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width(), 1800);
  // The upright source, made here without the kit.
  const VImage upright = VImage::new_from_file(photo.c_str()).autorot().copy_memory();
  ASSERT_EQ(upright.width(), 1800);
  struct Row {
    float ratio;
    const char *suffix;
    int w, h;
  } rows[] = {{1.f, "sqr", 1200, 1200}, {9.f / 16, "story", 675, 1200}, {2.35f, "wide", 1800, 766}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.suffix);
    FCTarget target(image, size(r.ratio, r.suffix), weights(), {region(0, 0, 10, 10)});
    const auto result = target.cropAndSaveImage(FCSettings::current(), folder(), "waterfall");
    ASSERT_TRUE(result.path);
    const VImage written = fixtures::loadForCheck(*result.path);
    EXPECT_EQ(written.width(), r.w);
    EXPECT_EQ(written.height(), r.h);
    EXPECT_EQ(vips_image_get_orientation(written.get_image()), 1);
    const QRect rect = result.cropRect.toAlignedRect();
    const auto expected = fixtures::meanColour(upright, rect.x(), rect.y(), r.w, r.h);
    const auto actual = fixtures::meanColour(written, 0, 0, r.w, r.h);
    for (std::size_t b = 0; b < 3; ++b)
      EXPECT_NEAR(actual[b], expected[b], 2.0) << "band " << b;
    // A quadrant tells a rotated crop from an upright one even when the means agree.
    const auto quadrant = fixtures::meanColour(written, 0, 0, r.w / 2, r.h / 2);
    const auto sourceQuadrant = fixtures::meanColour(upright, rect.x(), rect.y(), r.w / 2, r.h / 2);
    for (std::size_t b = 0; b < 3; ++b)
      EXPECT_NEAR(quadrant[b], sourceQuadrant[b], 3.0) << "band " << b;
  }
}

} // namespace
