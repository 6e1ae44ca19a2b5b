// SPDX-License-Identifier: Apache-2.0
// The vision kit on real portraits and on degenerate images: faces where a person drew them,
// eyes and lips inside those faces, flags honoured, bad input survived, models missing.
#include "kits/vision/QVVision.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVVisionModels.h"

#include "VisionFixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace {

using fixtures::dataFile;
using fixtures::fromMat;
using fixtures::ofKind;

QVImagePtr openData(const char *name) {
  auto image = QVImage::open(dataFile(name));
  EXPECT_TRUE(image) << name;
  return image;
}

double iou(const QRectF &a, const QRectF &b) {
  const QRectF i = a & b;
  const double inter = i.width() * i.height();
  const double uni = a.width() * a.height() + b.width() * b.height() - inter;
  return uni > 0 ? inter / uni : 0;
}

// Every region lies inside the image and carries a 0...1 weight and a known kind.
void expectWellFormed(const std::vector<QVSemanticRect> &regions, const QVImage &image) {
  const QRectF bounds = image.rect();
  for (const auto &r : regions) {
    EXPECT_TRUE(bounds.contains(r.rect)) << r.rect.x() << "," << r.rect.y();
    EXPECT_FALSE(r.rect.isEmpty());
    EXPECT_GE(r.weight, 0.f);
    EXPECT_LE(r.weight, 1.f);
    EXPECT_GE(r.kind, kAttention);
    EXPECT_LE(r.kind, kLips);
  }
}

QVPixelBuffer buffer(int w, int h, int bands, std::uint8_t value) {
  QVPixelBuffer b;
  b.width = w;
  b.height = h;
  b.bands = bands;
  b.data.assign(size_t(w) * h * bands, value);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Faces where the manifest's hand-drawn box is, in displayed coordinates (the EXIF-rotated
// photo included: its stored pixels are turned a quarter).

struct FaceCase {
  const char *file;
  QRectF face;
};

class FaceFound : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceFound, MatchesTheHandDrawnBox) {
  const auto image = openData(GetParam().file);
  ASSERT_TRUE(image);
  const auto regions = QVVision::getSemanticRects(*image, false, false, false);
  expectWellFormed(regions, *image);
  const auto faces = ofKind(regions, kFace);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_GE(iou(faces[0].rect, GetParam().face), 0.4);
  EXPECT_GT(faces[0].weight, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(
    Portraits, FaceFound,
    ::testing::Values(FaceCase{"portrait_astronaut.png", QRectF(178, 70, 97, 105)},
                      FaceCase{"portrait_grace_hopper.jpg", QRectF(172, 150, 190, 160)},
                      FaceCase{"exif6_hopper_small.jpg", QRectF(38, 33, 48, 45)}));

// ---------------------------------------------------------------------------------------------

TEST(QVVision, EyesInsideTheFaceAndLipsBelowThem) {
  for (const char *file : {"portrait_astronaut.png", "portrait_grace_hopper.jpg"}) {
    SCOPED_TRACE(file);
    const auto image = openData(file);
    ASSERT_TRUE(image);
    const auto regions = QVVision::getSemanticRects(*image, false, true, true);
    const auto faces = ofKind(regions, kFace);
    const auto eyes = ofKind(regions, kEyes);
    const auto lips = ofKind(regions, kLips);
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_EQ(eyes.size(), 2u);
    ASSERT_EQ(lips.size(), 1u);
    const QRectF face = faces[0].rect;
    for (const auto &eye : eyes) {
      EXPECT_TRUE(face.contains(eye.rect.center()));
      EXPECT_LT(eye.area(), face.width() * face.height() / 8);
      EXPECT_LT(eye.rect.center().y(), face.center().y());
      EXPECT_LT(eye.rect.center().y(), lips[0].rect.top());
    }
    // One eye on each side of the face's middle, the lips between them.
    const double left = std::min(eyes[0].rect.center().x(), eyes[1].rect.center().x());
    const double right = std::max(eyes[0].rect.center().x(), eyes[1].rect.center().x());
    EXPECT_LT(left, face.center().x());
    EXPECT_GT(right, face.center().x());
    EXPECT_TRUE(face.contains(lips[0].rect.center()));
    EXPECT_GT(lips[0].rect.center().x(), left);
    EXPECT_LT(lips[0].rect.center().x(), right);
  }
}

struct FlagCase {
  bool pets, eyes, lips;
};

class Flags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(Flags, OnlyWhatIsAskedFor) {
  const auto image = openData("portrait_astronaut.png");
  ASSERT_TRUE(image);
  const auto p = GetParam();
  const auto regions = QVVision::getSemanticRects(*image, p.pets, p.eyes, p.lips);
  EXPECT_EQ(ofKind(regions, kFace).size(), 1u); // faces are always looked for
  EXPECT_FALSE(ofKind(regions, kAttention).empty());
  EXPECT_EQ(ofKind(regions, kEyes).size(), p.eyes ? 2u : 0u);
  EXPECT_EQ(ofKind(regions, kLips).size(), p.lips ? 1u : 0u);
  // A person is not a cat, even with pets asked for.
  EXPECT_TRUE(ofKind(regions, kPet).empty());
}

INSTANTIATE_TEST_SUITE_P(Combinations, Flags,
                         ::testing::Values(FlagCase{false, false, false},
                                           FlagCase{true, false, false},
                                           FlagCase{false, true, false},
                                           FlagCase{false, false, true},
                                           FlagCase{true, true, true}));

TEST(QVVision, AttentionAndObjectsAreFewAndInsideTheImage) {
  const auto image = openData("portrait_grace_hopper.jpg");
  ASSERT_TRUE(image);
  const auto regions = QVVision::getSemanticRects(*image, false, false, false);
  expectWellFormed(regions, *image);
  EXPECT_EQ(ofKind(regions, kAttention).size(), 1u);
  const auto objects = ofKind(regions, kObject);
  EXPECT_GE(objects.size(), 1u);
  EXPECT_LE(objects.size(), 3u);
  // The portrait's subject is the person: the attention box covers the face's centre.
  const auto faces = ofKind(regions, kFace);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_TRUE(ofKind(regions, kAttention)[0].rect.contains(faces[0].rect.center()));
}

// A single red disc on a plain grey ground, wherever it lies, is what draws the eye.
class AttentionOnDisc : public ::testing::TestWithParam<QPointF> {};

TEST_P(AttentionOnDisc, BoxesTheDisc) {
  cv::Mat rgb(600, 900, CV_8UC3, cv::Scalar(128, 128, 128));
  const QPointF c = GetParam();
  const int radius = 60;
  cv::circle(rgb, cv::Point(int(c.x()), int(c.y())), radius, cv::Scalar(220, 30, 30), cv::FILLED);
  const auto image = fromMat(rgb);
  ASSERT_TRUE(image);
  const auto regions = QVVision::getSemanticRects(*image, false, false, false);
  expectWellFormed(regions, *image);
  const auto attention = ofKind(regions, kAttention);
  ASSERT_EQ(attention.size(), 1u);
  const QRectF disc(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
  EXPECT_TRUE(attention[0].rect.contains(c));
  EXPECT_GE(iou(attention[0].rect, disc), 0.4);
  const auto objects = ofKind(regions, kObject);
  ASSERT_FALSE(objects.empty());
  EXPECT_TRUE(objects[0].rect.contains(c));
  EXPECT_TRUE(ofKind(regions, kFace).empty());
}

INSTANTIATE_TEST_SUITE_P(Positions, AttentionOnDisc,
                         ::testing::Values(QPointF(450, 300), QPointF(120, 110),
                                           QPointF(780, 480)));

// An animal off the centre, on a plain or textured ground: its white head draws the eye most and
// its body differs little from the ground, but the main subject (the first object region) is the
// whole animal, body included, not the head alone.
struct SubjectCase {
  const char *name;
  bool textured;
  QRectF body;
};

class SubjectBoxedWhole : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(SubjectBoxedWhole, FirstObjectHoldsTheWholeBody) {
  const SubjectCase c = GetParam();
  cv::Mat rgb(600, 900, CV_8UC3, cv::Scalar(110, 140, 100));
  if (c.textured) {
    cv::Mat noise(rgb.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar(0, 0, 0), cv::Scalar(18, 18, 18));
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2);
    rgb += noise;
    cv::Mat grain(rgb.size(), CV_8UC3);
    cv::randu(grain, cv::Scalar(0, 0, 0), cv::Scalar(25, 25, 25));
    rgb += grain;
  }
  const QRectF b = c.body;
  cv::ellipse(rgb, cv::Point2d(b.center().x(), b.center().y()),
              cv::Size2d(b.width() / 2, b.height() / 2), 0, 0, 360, cv::Scalar(130, 120, 80),
              cv::FILLED);
  // The head: a white blaze at the body's left end, the brightest thing in the picture.
  const cv::Point2d head(b.left() + 0.2 * b.width(), b.center().y());
  cv::circle(rgb, head, int(0.13 * b.width()), cv::Scalar(250, 250, 245), cv::FILLED);
  const auto image = fromMat(rgb);
  ASSERT_TRUE(image);
  const auto regions = QVVision::getSemanticRects(*image, false, false, false);
  expectWellFormed(regions, *image);
  const auto objects = ofKind(regions, kObject);
  ASSERT_FALSE(objects.empty());
  const QRectF held = objects[0].rect & b;
  EXPECT_GE(held.width() * held.height(), 0.95 * b.width() * b.height())
      << objects[0].rect.x() << "," << objects[0].rect.y() << " " << objects[0].rect.width() << "x"
      << objects[0].rect.height();
  // Whole, but not the whole picture.
  EXPECT_LE(objects[0].rect.width() * objects[0].rect.height(), 2.0 * b.width() * b.height());
}

INSTANTIATE_TEST_SUITE_P(
    Grounds, SubjectBoxedWhole,
    ::testing::Values(SubjectCase{"plainLeft", false, QRectF(60, 200, 420, 240)},
                      SubjectCase{"texturedRight", true, QRectF(420, 300, 400, 220)},
                      SubjectCase{"texturedTop", true, QRectF(250, 40, 380, 200)}),
    [](const auto &info) { return std::string(info.param.name); });

// Two animals side by side, too far apart for a narrow crop to hold both: besides the main
// subject, each is an object of its own, so that a crop can hold one of them whole.
TEST(QVVision, SubjectsApartAreObjectsOfTheirOwn) {
  cv::Mat rgb(600, 900, CV_8UC3, cv::Scalar(110, 140, 100));
  const QRectF left(40, 180, 280, 260), right(580, 200, 280, 240);
  for (const QRectF &b : {left, right})
    cv::ellipse(rgb, cv::Point2d(b.center().x(), b.center().y()),
                cv::Size2d(b.width() / 2, b.height() / 2), 0, 0, 360, cv::Scalar(200, 60, 40),
                cv::FILLED);
  const auto image = fromMat(rgb);
  ASSERT_TRUE(image);
  const auto objects = ofKind(QVVision::getSemanticRects(*image, false, false, false), kObject);
  ASSERT_GE(objects.size(), 3u);
  for (const QRectF &b : {left, right}) {
    SCOPED_TRACE(b.x());
    EXPECT_TRUE(objects[0].rect.contains(b.adjusted(2, 2, -2, -2)));
    const bool alone = std::any_of(objects.begin() + 1, objects.end(),
                                   [&](const auto &o) { return iou(o.rect, b) >= 0.7; });
    EXPECT_TRUE(alone);
  }
}

TEST(QVVision, SameAnswerFromConcurrentCalls) {
  const auto image = openData("portrait_astronaut.png");
  ASSERT_TRUE(image);
  const auto alone = QVVision::getSemanticRects(*image, true, true, true);
  auto call = [&]() { return QVVision::getSemanticRects(*image, true, true, true); };
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  for (const auto &result : {a.get(), b.get()}) {
    ASSERT_EQ(result.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(result[i].kind, alone[i].kind);
      EXPECT_EQ(result[i].rect, alone[i].rect);
      EXPECT_EQ(result[i].weight, alone[i].weight);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Degenerate images: no crash, well-formed answers, and nothing invented on a blank picture.

struct BadCase {
  const char *name;
  std::function<QVImagePtr(const QString &folder)> make;
  bool blank; // nothing in it to find
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, SensibleRegions) {
  QTemporaryDir folder(TestEnv::root() + "/bad-XXXXXX");
  ASSERT_TRUE(folder.isValid());
  const auto image = GetParam().make(folder.path());
  ASSERT_TRUE(image);
  const auto regions = QVVision::getSemanticRects(*image, true, true, true);
  expectWellFormed(regions, *image);
  EXPECT_TRUE(ofKind(regions, kFace).empty());
  EXPECT_TRUE(ofKind(regions, kPet).empty());
  if (GetParam().blank) {
    EXPECT_TRUE(regions.empty());
  }
  const float q = QVVision::facialQuality(*image);
  EXPECT_GE(q, 0.f);
  EXPECT_LE(q, 1.f);
}

QVImagePtr gradient(int bands) {
  QVPixelBuffer b = buffer(300, 200, bands, 0);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      std::uint8_t *p = &b.data[(size_t(y) * b.width + x) * bands];
      p[0] = std::uint8_t(x * 255 / b.width);
      p[1] = std::uint8_t(y * 255 / b.height);
      p[2] = 128;
      if (bands == 4)
        p[3] = std::uint8_t((x + y) % 256); // varying transparency
    }
  return QVImage::fromPixels(b);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadCase{"OnePixel",
                [](const QString &) { return QVImage::fromPixels(buffer(1, 1, 3, 90)); }, true},
        BadCase{"TenByTenThousand",
                [](const QString &) { return QVImage::fromPixels(buffer(10, 10000, 3, 200)); },
                true},
        BadCase{"AllBlack",
                [](const QString &) { return QVImage::fromPixels(buffer(640, 480, 3, 0)); }, true},
        BadCase{"AllWhite",
                [](const QString &) { return QVImage::fromPixels(buffer(640, 480, 3, 255)); },
                true},
        BadCase{"GreyscaleFile",
                [](const QString &folder) {
                  // A one-channel file, as scanners and old cameras write them.
                  cv::Mat grey = cv::imread(dataFile("portrait_grace_hopper.jpg").string(),
                                            cv::IMREAD_GRAYSCALE);
                  cv::GaussianBlur(grey, grey, cv::Size(), 12); // no face left to find
                  const std::string path = (folder + "/grey.png").toStdString();
                  cv::imwrite(path, grey);
                  return QVImage::open(path);
                },
                false},
        BadCase{"WithAlpha", [](const QString &) { return gradient(4); }, false},
        BadCase{"OneColourWithNoise",
                [](const QString &) {
                  // A sensor's noise on a plain wall: grain at every pixel, nothing to frame.
                  cv::Mat rgb(600, 800, CV_8UC3, cv::Scalar(120, 140, 160));
                  cv::Mat noise(rgb.size(), CV_16SC3);
                  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
                  rgb.convertTo(rgb, CV_16SC3);
                  rgb += noise;
                  rgb.convertTo(rgb, CV_8UC3);
                  return fromMat(rgb);
                },
                true}),
    [](const auto &info) { return std::string(info.param.name); });

// A picture made only of faces: six copies of one portrait's face side by side, nothing else.
// Each is found once, and nothing else is made up between them.
TEST(QVVision, ImageMadeOnlyOfFaces) {
  const auto source = openData("portrait_astronaut.png");
  ASSERT_TRUE(source);
  const QVPixelBuffer px = source->rgbPixels();
  const cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<std::uint8_t *>(px.data.data()));
  const cv::Mat face = rgb(cv::Rect(168, 55, 120, 130)).clone();
  cv::Mat row, sheet;
  cv::hconcat(std::vector<cv::Mat>{face, face, face}, row);
  cv::vconcat(std::vector<cv::Mat>{row, row}, sheet);
  const auto image = fromMat(sheet);
  const auto regions = QVVision::getSemanticRects(*image, true, false, false);
  expectWellFormed(regions, *image);
  EXPECT_TRUE(ofKind(regions, kPet).empty());
  const auto faces = ofKind(regions, kFace);
  EXPECT_GE(faces.size(), 5u);
  EXPECT_LE(faces.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const QRectF tile((i % 3) * 120, (i / 3) * 130, 120, 130);
    int inTile = 0;
    for (const auto &f : faces)
      inTile += tile.contains(f.rect.center()) ? 1 : 0;
    EXPECT_LE(inTile, 1) << "tile " << i;
  }
}

// A cat holds its head tilted as often as not. This one's head, turned 10 degrees further, leans
// too far for the upright cascades alone, and turned 30 degrees further, too far for the copies
// turned 20 degrees; it is still found.
TEST(QVVision, TiltedCatHeadIsFound) {
  const auto source = openData("pet_cat_chelsea.png");
  ASSERT_TRUE(source);
  const QVPixelBuffer px = source->rgbPixels();
  const cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<std::uint8_t *>(px.data.data()));
  const cv::Point2f centre(rgb.cols / 2.f, rgb.rows / 2.f);
  for (double degrees : {-10.0, -30.0}) {
    SCOPED_TRACE(degrees);
    cv::Mat tilted;
    cv::warpAffine(rgb, tilted, cv::getRotationMatrix2D(centre, degrees, 1), rgb.size(),
                   cv::INTER_LINEAR, cv::BORDER_REFLECT);
    const auto image = fromMat(tilted);
    const auto pets = ofKind(QVVision::getSemanticRects(*image, true, false, false), kPet);
    ASSERT_EQ(pets.size(), 1u);
    // The head, ear tips to chin, as boxed by hand on the upright photo.
    EXPECT_GT(iou(pets.front().rect, QRectF(30, 0, 390, 300)), 0.4);
  }
}

// Faces of a group photo 1000 pixels wide, below the face detector's window, so they are only
// found on an enlarged copy: heads 72 pixels tall, and 47, the size of most heads in a crowd. One
// sits across the middle row, where that copy is split for the two cores: it is found once, where
// it is.
TEST(QVVision, SmallFacesOfAGroupPhoto) {
  const auto source = openData("portrait_astronaut.png");
  ASSERT_TRUE(source);
  const QVPixelBuffer px = source->rgbPixels();
  const cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<std::uint8_t *>(px.data.data()));
  for (double scale : {0.55, 0.36}) {
    SCOPED_TRACE(scale);
    cv::Mat face;
    cv::resize(rgb(cv::Rect(168, 55, 120, 130)), face, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat canvas(700, 1000, CV_8UC3, cv::Scalar(128, 128, 128));
    const std::vector<cv::Point> places{{100, 80}, {450, 350 - face.rows / 2}, {800, 560}};
    for (const auto &p : places)
      face.copyTo(canvas(cv::Rect(p, face.size())));
    const auto image = fromMat(canvas);
    const auto regions = QVVision::getSemanticRects(*image, false, false, false);
    expectWellFormed(regions, *image);
    const auto faces = ofKind(regions, kFace);
    EXPECT_EQ(faces.size(), places.size());
    for (const auto &p : places) {
      const QRectF tile(p.x, p.y, face.cols, face.rows);
      int inTile = 0;
      for (const auto &f : faces)
        inTile += tile.contains(f.rect.center()) ? 1 : 0;
      EXPECT_EQ(inTile, 1) << "face at " << p.x << "," << p.y;
    }
  }
}

// ---------------------------------------------------------------------------------------------

cv::Mat faceCrop(const QVImage &image, const QRectF &r) {
  const QVPixelBuffer px = image.rgbPixels();
  cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<std::uint8_t *>(px.data.data()));
  return rgb(cv::Rect(int(r.x()), int(r.y()), int(r.width()), int(r.height()))).clone();
}

TEST(QVVisionFacialQuality, SharpAboveBlurredAboveTiny) {
  const auto image = openData("portrait_astronaut.png");
  ASSERT_TRUE(image);
  const cv::Mat face = faceCrop(*image, QRectF(170, 60, 110, 120));
  cv::Mat blurred;
  cv::GaussianBlur(face, blurred, cv::Size(), 4);
  const float sharp = QVVision::facialQuality(*fromMat(face));
  const float soft = QVVision::facialQuality(*fromMat(blurred));
  cv::Mat tinyMat;
  cv::resize(face, tinyMat, cv::Size(12, 13), 0, 0, cv::INTER_AREA);
  const float tiny = QVVision::facialQuality(*fromMat(tinyMat));
  EXPECT_GT(sharp, soft + 0.1f);
  EXPECT_LT(tiny, soft);
  EXPECT_EQ(sharp, QVVision::facialQuality(*fromMat(face))); // deterministic
  for (float q : {sharp, soft, tiny}) {
    EXPECT_GE(q, 0.f);
    EXPECT_LE(q, 1.f);
  }
}

TEST(QVVisionFacialQuality, DarkFaceBelowWellExposedFace) {
  const auto image = openData("portrait_grace_hopper.jpg");
  ASSERT_TRUE(image);
  const cv::Mat face = faceCrop(*image, QRectF(172, 150, 190, 160));
  cv::Mat dark;
  face.convertTo(dark, -1, 0.15, 0);
  EXPECT_GT(QVVision::facialQuality(*fromMat(face)), QVVision::facialQuality(*fromMat(dark)));
}

// ---------------------------------------------------------------------------------------------
// With the model folder overridden to an empty one, the file-based detectors are off with one
// warning line each, and what needs no file (frontal faces, attention) still works.

TEST(QVVisionModels, MissingModelFilesDisableOnlyTheirDetectors) {
  QTemporaryDir empty(TestEnv::root() + "/models-XXXXXX");
  ASSERT_TRUE(empty.isValid());
  const char *old = std::getenv("TAVOLUX_MODEL_PATH");
  const std::string saved = old ? old : "";
  setenv("TAVOLUX_MODEL_PATH", empty.path().toUtf8().constData(), 1);
  qvvision::Models::reset();

  const auto image = openData("portrait_astronaut.png");
  ASSERT_TRUE(image);
  ::testing::internal::CaptureStderr();
  const auto first = QVVision::getSemanticRects(*image, true, true, true);
  const auto second = QVVision::getSemanticRects(*image, true, true, true);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(ofKind(first, kFace).size(), 1u);
  EXPECT_EQ(ofKind(first, kAttention).size(), 1u);
  EXPECT_TRUE(ofKind(first, kEyes).empty());
  EXPECT_TRUE(ofKind(first, kLips).empty());
  EXPECT_EQ(first.size(), second.size());
  // One line per missing file, each said once however often the detectors run.
  for (const char *file :
       {"shape_predictor_68_face_landmarks.dat", "lbpcascade_profileface.xml",
        "lbpcascade_frontalcatface.xml", "haarcascade_frontalcatface_extended.xml"}) {
    const size_t at = err.find(file);
    EXPECT_NE(at, std::string::npos) << file;
    EXPECT_EQ(err.find(file, at + 1), std::string::npos) << file;
  }

  if (old)
    setenv("TAVOLUX_MODEL_PATH", saved.c_str(), 1);
  else
    unsetenv("TAVOLUX_MODEL_PATH");
  qvvision::Models::reset();
  EXPECT_EQ(ofKind(QVVision::getSemanticRects(*image, false, true, true), kEyes).size(), 2u);
}

TEST(QVVisionModels, SearchPathOverrideComesFirstAndSplitsOnColons) {
  const char *old = std::getenv("TAVOLUX_MODEL_PATH");
  const std::string saved = old ? old : "";
  setenv("TAVOLUX_MODEL_PATH", "/a::/b/c:", 1);
  const auto path = qvvision::Models::searchPath();
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0], "/a");
  EXPECT_EQ(path[1], "/b/c");
  unsetenv("TAVOLUX_MODEL_PATH");
  EXPECT_EQ(qvvision::Models::find("shape_predictor_68_face_landmarks.dat"),
            "/usr/share/dlib/shape_predictor_68_face_landmarks.dat");
  if (old)
    setenv("TAVOLUX_MODEL_PATH", saved.c_str(), 1);
}

} // namespace
