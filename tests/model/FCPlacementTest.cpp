// SPDX-License-Identifier: Apache-2.0
// Placement among faces and subjects, through the crop engine: rows of faces that a crop must not
// cut when it need not, groups held together or left out whole, an animal's eyes, and the face a
// close-up follows.
#include "model/FCPlacement.h"
#include "model/FCTarget.h"

#include "TargetFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

using fixtures::blank;
using fixtures::size;
using fixtures::weights;

QVSemanticRect face(double x, double y, double w, double h) {
  return QVSemanticRect{QRectF(x, y, w, h), kFace, 1.f};
}

bool holds(const QRectF &crop, const QRectF &r) {
  return r.left() >= crop.left() - 1e-6 && r.right() <= crop.right() + 1e-6 &&
         r.top() >= crop.top() - 1e-6 && r.bottom() <= crop.bottom() + 1e-6;
}

bool cuts(const QRectF &crop, const QRectF &r) {
  const bool overlaps = r.left() < crop.right() - 1e-6 && r.right() > crop.left() + 1e-6 &&
                        r.top() < crop.bottom() - 1e-6 && r.bottom() > crop.top() + 1e-6;
  return overlaps && !holds(crop, r);
}

bool cutsAny(const QRectF &crop, const std::vector<QVSemanticRect> &faces) {
  return std::any_of(faces.begin(), faces.end(),
                     [&](const QVSemanticRect &f) { return cuts(crop, f.rect); });
}

// Every origin a crop of this size can take in the image, on a grid of whole pixels and at every
// place where one of its edges meets a face's edge (faces and images here have whole-pixel
// coordinates, so this misses no position that cuts fewer faces).
std::vector<double> origins(double lo, double hi, double len,
                            const std::vector<QVSemanticRect> &faces, bool horizontal) {
  std::vector<double> out;
  for (double v = std::ceil(lo); v <= hi; v += 1)
    out.push_back(v);
  out.push_back(lo);
  out.push_back(hi);
  for (const auto &f : faces) {
    const double a = horizontal ? f.rect.left() : f.rect.top();
    const double b = horizontal ? f.rect.right() : f.rect.bottom();
    for (double v : {a - len, b - len, a, b})
      if (v >= lo && v <= hi)
        out.push_back(v);
  }
  return out;
}

struct Possible {
  bool noCut = false;            // some position cuts no face
  bool noCutLargestKept = false; // some position cuts none and holds the largest face whole
};

Possible possible(const QRectF &image, const QSizeF &crop, const std::vector<QVSemanticRect> &faces,
                  const QRectF &largest) {
  Possible p;
  for (double x : origins(0, image.width() - crop.width(), crop.width(), faces, true))
    for (double y : origins(0, image.height() - crop.height(), crop.height(), faces, false)) {
      const QRectF r(x, y, crop.width(), crop.height());
      if (cutsAny(r, faces))
        continue;
      p.noCut = true;
      if (holds(r, largest)) {
        p.noCutLargestKept = true;
        return p;
      }
    }
  return p;
}

double areaCut(const QRectF &crop, const std::vector<QVSemanticRect> &faces) {
  double sum = 0;
  for (const auto &f : faces)
    if (cuts(crop, f.rect))
      sum += f.area();
  return sum;
}

// Rows of faces as crowds and groups show them: a few rows, faces of varied sizes side by side
// with gaps of varied width (some touching or overlapping their neighbour), whole-pixel boxes.
std::vector<QVSemanticRect> rowsOfFaces(std::mt19937 &rng, int w, int h) {
  std::uniform_int_distribution<int> rowCount(1, 3), perRow(1, 7), side(16, 180), gap(-10, 160),
      jitter(-15, 15);
  std::vector<QVSemanticRect> faces;
  const int rows = rowCount(rng);
  for (int row = 0; row < rows; ++row) {
    const int top = int(h * (0.15 + 0.6 * row / std::max(1, rows)));
    int x = std::uniform_int_distribution<int>(0, w / 4)(rng);
    const int n = perRow(rng);
    for (int i = 0; i < n; ++i) {
      const int s = side(rng);
      const int fw = s, fh = int(s * 1.25);
      const int y = std::clamp(top + jitter(rng), 0, h - fh);
      if (x + fw > w)
        break;
      faces.push_back(face(x, y, fw, fh));
      x += fw + gap(rng);
    }
  }
  return faces;
}

// The property the placement promises, on many synthetic crowds: a crop that could cut no face
// and hold the largest whole does both; one that could cut no face cuts none, unless the only
// such positions leave the largest face out and what it cuts to keep it is less than a third of
// that face. At zoom 1 the crop is free along one axis; zoomed, along both.
TEST(FCPlacement, RowsOfFacesAreNotCutWhenSomePositionCutsNone) {
  std::mt19937 rng(33);
  const float ratios[] = {1.f, 16.f / 9, 9.f / 16, 1.5f, 4.f / 3, 2.f / 3, 8.f / 9, 2.35f, 1.618f};
  const float zooms[] = {1.f, 1.6f};
  int cases = 0, cuttable = 0, zoomed = 0, traded = 0;
  for (int photo = 0; photo < 60; ++photo) {
    const int w = std::uniform_int_distribution<int>(500, 900)(rng);
    const int h = std::uniform_int_distribution<int>(400, 800)(rng);
    const QRectF image(0, 0, w, h);
    const QVImagePtr img = blank(w, h);
    std::vector<QVSemanticRect> faces = rowsOfFaces(rng, w, h);
    if (faces.empty())
      continue;
    const QRectF largest =
        std::max_element(faces.begin(), faces.end(), [](const auto &a, const auto &b) {
          return a.area() < b.area();
        })->rect;
    // Something else pulls the centre of gravity, as salient things do.
    std::vector<QVSemanticRect> regions = faces;
    regions.push_back(
        QVSemanticRect{QRectF(std::uniform_int_distribution<int>(0, w - 50)(rng), h / 2.0, 50, 50),
                       kAttention, 1.f});
    for (float ratio : ratios)
      for (float zoom : zooms) {
        if (zoom > 1 && faces.size() > 8)
          continue; // every pair of positions is tried below: kept small
        FCTarget target(img, size(ratio), weights(), regions);
        target.zoom = zoom;
        const QRectF crop = target.getCropRect();
        SCOPED_TRACE(::testing::Message() << "photo " << photo << " " << w << "x" << h << " ratio "
                                          << ratio << " zoom " << zoom);
        ASSERT_TRUE(image.contains(crop));
        // A largest face taller or wider than the crop is covered, so cut, by design.
        if (largest.width() > crop.width() || largest.height() > crop.height())
          continue;
        const Possible p = possible(image, crop.size(), faces, largest);
        ++cases;
        zoomed += zoom > 1 ? 1 : 0;
        cuttable += p.noCut ? 0 : 1;
        if (p.noCutLargestKept) {
          EXPECT_FALSE(cutsAny(crop, faces));
          EXPECT_TRUE(holds(crop, largest));
        } else if (p.noCut && cutsAny(crop, faces)) {
          ++traded;
          EXPECT_TRUE(holds(crop, largest));
          EXPECT_LT(areaCut(crop, faces), largest.width() * largest.height() / 3);
        }
      }
  }
  // The rows make every kind of case: crops that can pass between faces, crops that must cut, and
  // a few that cut a small face to keep the largest.
  EXPECT_GT(cases, 500);
  EXPECT_GT(traded, 0);
  EXPECT_GT(zoomed, 100);
  EXPECT_GT(cuttable, 10);
  EXPECT_LT(cuttable, cases / 2);
}

// What a crop keeps of a group that does not fit whole, on a 1200 x 600 photo and a square crop
// (600 wide, free across): the largest face first, whole faces rather than cut ones, and as much
// of the group as fits, the smallest and farthest faces left out first.
TEST(FCPlacement, AGroupIsHeldTogetherOrLeftOutWholeFace) {
  const QVImagePtr image = blank(1200, 600);
  struct Row {
    const char *name;
    std::vector<QVSemanticRect> regions;
    std::vector<int> held; // indices into regions
    std::vector<int> left; // left out whole
  } rows[] = {
      // The centre of gravity (pulled right by a bright spot) would cut the left face.
      {"a group that fits is held whole",
       {face(150, 200, 100, 120), face(300, 200, 100, 120), face(450, 200, 100, 120),
        QVSemanticRect{QRectF(1100, 300, 80, 80), kAttention, 4.f}},
       {0, 1, 2},
       {}},
      {"too wide: the small far face is left out whole, not the large one",
       {face(60, 200, 60, 70), face(250, 180, 160, 190), face(480, 200, 120, 140),
        face(700, 200, 120, 140)},
       {1, 2, 3},
       {0}},
      // The largest face in the middle can be held with either neighbour, not with both: the
      // farther one is left out.
      {"too wide: the farther of two equal neighbours is left out",
       {face(40, 200, 80, 96), face(450, 200, 110, 130), face(650, 200, 80, 96)},
       {1, 2},
       {0}},
      // The face can be held from many places; of those, the ones that hold the person below it
      // too win over the one nearest the centre of gravity (pulled left by a bright spot).
      {"where the faces leave a choice, the main subject is held whole",
       {face(700, 100, 80, 100), QVSemanticRect{QRectF(650, 80, 500, 500), kObject, 1.f},
        QVSemanticRect{QRectF(0, 300, 50, 50), kAttention, 4.f}},
       {0, 1},
       {}},
      // Faces packed edge to edge across the whole photo: some face is cut wherever the crop
      // goes; the largest is kept whole all the same.
      {"every position cuts: the largest is still whole",
       {face(0, 200, 150, 150), face(150, 200, 150, 150), face(300, 200, 150, 150),
        face(450, 200, 250, 250), face(700, 200, 150, 150), face(850, 200, 150, 150),
        face(1000, 200, 150, 150)},
       {3},
       {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    FCTarget target(image, size(1), weights(), r.regions);
    const QRectF crop = target.getCropRect();
    for (int i : r.held) {
      EXPECT_TRUE(holds(crop, r.regions[size_t(i)].rect)) << "face " << i;
    }
    for (int i : r.left) {
      EXPECT_FALSE(crop.intersects(r.regions[size_t(i)].rect)) << "face " << i;
    }
    std::vector<QVSemanticRect> faces;
    for (const auto &f : r.regions)
      if (f.kind == kFace)
        faces.push_back(f);
    if (std::string(r.name).rfind("every", 0) != 0) {
      EXPECT_FALSE(cutsAny(crop, faces));
    }
  }
}

// pet_siamese_17.jpg of the shared test photos (500 x 500, a cat's head filling the frame), with
// the regions the analysis gives it: its head box, taller than a wide crop, must keep the eyes
// (at y 215 to 275 in the photo) in the crop with some of the face below them, not sit on the
// ears at the top edge.
TEST(FCPlacement, AnAnimalsHeadTallerThanTheCropKeepsItsEyes) {
  const QVImagePtr image = blank(500, 500);
  const std::vector<QVSemanticRect> regions = {
      {QRectF(31.25, 100, 368.75, 331.25), kAttention, 0.73f},
      {QRectF(17.54, 89.88, 410.75, 357.75), kObject, 0.63f},
      {QRectF(0, 0, 439.45, 500), kPet, 0.23f},
  };
  const double eyesTop = 215, eyesBottom = 275;
  for (float ratio : {16.f / 9, 2.35f, 2.f}) {
    SCOPED_TRACE(ratio);
    FCTarget target(image, size(ratio), weights(), regions);
    const QRectF crop = target.getFinalCropRect();
    EXPECT_LE(crop.top(), eyesTop);
    // A quarter of the crop at least lies below the eyes: a crop that ends just under them cuts
    // the face below the eyes.
    EXPECT_GE(crop.bottom() - eyesBottom, crop.height() / 4);
  }
}

// pet_oxford_Siamese_109.jpg of the development photos (500 x 399), with the regions the analysis
// gives it: the cat's head (cascade) and the whole cat, both taller than a 16:9 crop, and the sofa
// below them, which fits. The crop keeps the head's eyes and ears rather than dropping to hold the
// sofa: the labelled head (120, 26, 219 x 262) stays whole.
TEST(FCPlacement, ThingsBesideAnAnimalDoNotDragTheCropOffItsHead) {
  const QVImagePtr image = blank(500, 399);
  const std::vector<QVSemanticRect> regions = {
      {QRectF(128, 190, 228, 159), kAttention, 0.56f},
      {QRectF(0, 325, 500, 74), kObject, 0.72f},
      {QRectF(332, 323, 168, 75), kObject, 0.91f},
      {QRectF(55, 16, 305, 340), kPet, 0.87f},
      {QRectF(0, 25, 368, 371), kPet, 1.f},
  };
  const QRectF head(120, 26, 219, 262);
  FCTarget target(image, size(16.f / 9), weights(), regions);
  const QRectF crop = target.getFinalCropRect();
  const QRectF shown = crop & head;
  EXPECT_GE(shown.width() * shown.height(), 0.9 * head.width() * head.height());
}

// A narrow crop of a wide photo holds an animal's head with room on both sides, however far the
// other regions pull: a head box is a guess, and the real head often reaches past it.
TEST(FCPlacement, ANarrowCropCentresAnAnimalsHead) {
  const QVImagePtr image = blank(1000, 500);
  const QRectF head(500, 20, 120, 120);
  const std::vector<QVSemanticRect> regions = {
      {QRectF(0, 100, 300, 300), kAttention, 1.f},
      {head, kPet, 0.9f},
      {QRectF(300, 20, 400, 400), kPet, 0.9f},
  };
  for (float ratio : {9.f / 16, 2.f / 3}) {
    SCOPED_TRACE(ratio);
    FCTarget target(image, size(ratio), weights(), regions);
    const QRectF crop = target.getFinalCropRect();
    EXPECT_NEAR(crop.center().x(), head.center().x(), 1.0);
  }
}

// face_wider_20_Family_Group_..._1037.jpg of the development photos (1024 x 449), with the faces
// each analysis gives it (box, detector score, quality): the largest box is a blurred face in the
// foreground that the left edge cuts; the close-up and the avatar follow the largest whole and
// sharp face instead.
TEST(FCPlacement, ACloseUpFollowsAWholeSharpFace) {
  const QVImagePtr image = blank(1024, 449);
  auto scored = [](double x, double y, double w, double h, float score, float quality) {
    QVSemanticRect r{QRectF(x, y, w, h), kFace, score};
    r.quality = quality;
    return r;
  };
  struct Row {
    const char *name;
    std::vector<QVSemanticRect> regions;
    size_t chosen;
  } rows[] = {
      {"classical faces",
       {scored(563.8, 59, 75.4, 75, 0.957f, 0.566f),
        scored(338.48, 65.4, 80.04, 85, 0.929f, 0.545f),
        scored(0, 196.8, 91.96, 120, 0.659f, 0.432f), // cut by the left edge, blurred
        scored(752.48, 110.8, 80.04, 82.5, 0.591f, 0.455f),
        scored(133.84, 138.8, 89.32, 107.5, 0.582f, 0.473f),
        scored(214.92, 75.2, 88.16, 86.25, 0.538f, 0.563f)},
       1},
      {"learned faces",
       {scored(346.79, 49.98, 69.14, 95.56, 0.934f, 0.565f),
        scored(0, 173.46, 86.85, 137.11, 0.908f, 0.440f), // cut by the left edge, blurred
        scored(760.76, 105.19, 66.88, 81.16, 0.895f, 0.445f),
        scored(573.62, 51.91, 56.33, 75.74, 0.892f, 0.528f),
        scored(219.07, 56.76, 77.08, 98.57, 0.883f, 0.576f),
        scored(133.51, 127.48, 88.86, 116.62, 0.864f, 0.496f),
        scored(917.35, 146.84, 74.11, 93.37, 0.773f, 0.485f),
        scored(974.64, 127.61, 46.74, 100.85, 0.499f, 0.472f)}, // cut by the right edge
       5},
  };
  for (const Row &r : rows)
    for (float fit : {0.75f, 0.85f}) {
      SCOPED_TRACE(::testing::Message() << r.name << " " << fit);
      const QRectF chosen = r.regions[r.chosen].rect;
      auto s = size(fit > 0.8f ? 1.f : 16.f / 9);
      s->autoCloseUp() = QVTargetSize::AutoCloseUp{true, fit};
      FCTarget target(image, s, weights(), r.regions);
      ASSERT_TRUE(target.customCenter);
      EXPECT_EQ(*target.customCenter, chosen.center());
      const QRectF crop = target.getFinalCropRect();
      EXPECT_TRUE(holds(crop, chosen));
      EXPECT_NEAR(crop.height() * fit, chosen.height(), 0.01);
    }
}

// Which face a close-up follows, by the regions alone.
TEST(FCPlacement, CloseUpFaceRanksWholeSharpAndLargeFaces) {
  const QRectF image(0, 0, 1000, 800);
  auto scored = [](double x, double w, float score, std::optional<float> quality) {
    QVSemanticRect r{QRectF(x, 300, w, w), kFace, score};
    r.quality = quality;
    return r;
  };
  struct Row {
    const char *name;
    std::vector<QVSemanticRect> regions;
    int expected; // -1: none
  } rows[] = {
      {"no face", {QVSemanticRect{QRectF(10, 10, 50, 50), kPet, 1.f}}, -1},
      {"the larger of two alike", {scored(100, 80, 0.9f, 0.6f), scored(400, 120, 0.9f, 0.6f)}, 1},
      {"a blurred face loses to a sharp one of about its size",
       {scored(100, 130, 0.9f, 0.2f), scored(400, 110, 0.9f, 0.6f)},
       1},
      {"a doubtful face loses to a sure one of about its size",
       {scored(100, 130, 0.3f, 0.6f), scored(400, 110, 0.95f, 0.6f)},
       1},
      {"a face the frame cuts loses to a smaller whole one",
       {scored(0, 200, 1.f, 1.f), scored(400, 60, 0.5f, 0.4f)},
       1},
      {"when the frame cuts every face, the best of them",
       {scored(0, 100, 0.9f, 0.5f), scored(900, 100, 0.9f, 0.7f)},
       1},
      {"unscored faces count by their area",
       {scored(100, 80, 1.f, {}), scored(400, 90, 1.f, {})},
       1},
      {"equal faces: the earlier", {scored(100, 80, 0.9f, 0.5f), scored(400, 80, 0.9f, 0.5f)}, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const QVSemanticRect *f = fcplacement::closeUpFace(r.regions, image);
    if (r.expected < 0) {
      EXPECT_EQ(f, nullptr);
    } else {
      EXPECT_EQ(f, &r.regions[size_t(r.expected)]);
    }
  }
}

} // namespace
