// SPDX-License-Identifier: Apache-2.0
// Geometry, readable texts and crop of the imaging kit.
#include "kits/image/QVImageHelper.h"
#include "kits/image/ImageFixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// A NaN compares false with everything, itself included, so a helper that relies on a plain range
// test can let it through; the rows using it pin the fallback.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares field by field, so a failure names the coordinate that is off. The tolerance absorbs
// double rounding, which at a few thousand pixels is far below 1e-9.
void expectRect(const QRectF &actual, const QRectF &expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
  EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
  EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

// The ratio is width over height, and whichever side runs out first limits the result: in 4000 x
// 3000, 16:9 keeps the width and gives 4000 / (16/9) = 2250 high, while 9:16 keeps the height and
// gives 3000 * 9/16 = 1687.5 wide. Zoom then divides both sides.
TEST(QVImageHelper, CroppingSizeIsTheLargestOfTheRatioDividedByZoom) {
  const QRectF landscape(0, 0, 4000, 3000);
  struct Row {
    QRectF rect;
    double ratio, zoom;
    QSizeF expected;
  } rows[] = {
      {landscape, 1, 1, {3000, 3000}},
      {landscape, 16.0 / 9, 1, {4000, 2250}},
      {landscape, 9.0 / 16, 1, {1687.5, 3000}},
      {landscape, 4.0 / 3, 1, {4000, 3000}},
      {landscape, 1, 2, {1500, 1500}},
      {landscape, 1, 4.5, {3000 / 4.5, 3000 / 4.5}},
      {QRectF(10, 20, 100, 400), 2, 1, {100, 50}},
      // Broken ratios (a hand-edited list file) count as 1; zoom below 1 counts as 1.
      {landscape, 0, 1, {3000, 3000}},
      {landscape, -2, 1, {3000, 3000}},
      {landscape, kNaN, 1, {3000, 3000}},
      {landscape, kInf, 1, {3000, 3000}},
      {landscape, 1, 0.5, {3000, 3000}},
      {landscape, 1, kNaN, {3000, 3000}},
      {QRectF(0, 0, 0, 100), 1, 1, {0, 0}},
      // A 32-bit ratio of the rect's own shape fills it exactly.
      {QRectF(0, 0, 1001, 334), double(float(1001.0 / 334)), 1, {1001, 334}},
      {QRectF(0, 0, 1800, 766), double(float(1800.0 / 766)), 1, {1800, 766}},
      {QRectF(0, 0, 1366, 768), double(float(1366.0 / 768)), 1, {1366, 768}},
  };
  for (const auto &r : rows) {
    const QSizeF s = QVImageHelper::getCroppingSize(r.rect, r.ratio, r.zoom);
    // Far tighter than a 32-bit ratio allows: its rounding alone can shift a side by about 1e-5
    // pixel, so the last three rows pass only if a nearly matching ratio yields the rectangle's
    // exact sides.
    EXPECT_NEAR(s.width(), r.expected.width(), 1e-9) << r.ratio << " " << r.zoom;
    EXPECT_NEAR(s.height(), r.expected.height(), 1e-9) << r.ratio << " " << r.zoom;
  }
}

// Each axis is handled on its own. In the right and top row, 3500 + 1000 overshoots 4000 by 500,
// so x becomes 3000, while y rises from -50 to 0. A rectangle too wide to fit gets x = (4000 -
// 5000) / 2 = -500 and keeps its y.
TEST(QVImageHelper, BoundRectMovesInsideKeepingTheSize) {
  const QRectF image(0, 0, 4000, 3000);
  struct Row {
    QRectF rect, expected;
  } rows[] = {
      {{100, 100, 500, 500}, {100, 100, 500, 500}},     // inside: unchanged
      {{-1200, 0, 3000, 3000}, {0, 0, 3000, 3000}},     // near the left edge
      {{3500, -50, 1000, 1000}, {3000, 0, 1000, 1000}}, // right and top
      {{3900, 2900, 300, 300}, {3700, 2700, 300, 300}}, // bottom-right corner
      {{-10, 0, 5000, 100}, {-500, 0, 5000, 100}},      // wider than the image: centred
  };
  for (const auto &r : rows)
    expectRect(QVImageHelper::boundRect(image, r.rect), r.expected);
  // Bounds that don't start at zero: the rectangle must land on their origin, not on 0, 0.
  expectRect(QVImageHelper::boundRect(QRectF(50, 60, 100, 100), QRectF(0, 0, 10, 10)),
             QRectF(50, 60, 10, 10));
}

// The inset is the full size of the rectangle centred on the point, so half of it is kept free at
// each edge: 1000 x 600 leaves x 500 to 3500 and y 300 to 2700. In the NaN row only x falls back
// to the middle, 2000; y is still bounded, from 10 to 50.
TEST(QVImageHelper, BoundPointKeepsACentredRectangleInside) {
  const QRectF image(0, 0, 4000, 3000);
  struct Row {
    QPointF point;
    QSizeF inset;
    QPointF expected;
  } rows[] = {
      {{2000, 1500}, {1000, 1000}, {2000, 1500}},
      {{0, 0}, {1000, 600}, {500, 300}},         // corner custom centre
      {{4000, 3000}, {1000, 600}, {3500, 2700}}, // opposite corner
      {{100, 2900}, {3000, 3000}, {1500, 1500}}, // crop as high as the image
      {{100, 100}, {5000, 100}, {2000, 100}},    // wider than the image: centred
      {{kNaN, 10}, {100, 100}, {2000, 50}},      // a broken point falls back to the centre
  };
  for (const auto &r : rows) {
    const QPointF p = QVImageHelper::boundPoint(r.point, image, r.inset);
    EXPECT_DOUBLE_EQ(p.x(), r.expected.x());
    EXPECT_DOUBLE_EQ(p.y(), r.expected.y());
  }
}

// Positions are taken relative to the bounds' origin and divided by their size: (50 - 100) / 200 =
// -0.25. Inner rectangles reaching outside are not clamped, otherwise the way back would lose
// their place.
TEST(QVImageHelper, NormalisedRectanglesRoundTrip) {
  struct Row {
    QRectF bounds, inner, normalised;
  } rows[] = {
      {{0, 0, 4000, 3000}, {1000, 750, 2000, 1500}, {0.25, 0.25, 0.5, 0.5}},
      {{100, 200, 200, 100}, {100, 200, 200, 100}, {0, 0, 1, 1}},
      {{100, 200, 200, 100}, {50, 150, 100, 50}, {-0.25, -0.5, 0.5, 0.5}},
  };
  for (const auto &r : rows) {
    expectRect(QVImageHelper::getNormalizedTo1Rect(r.bounds, r.inner), r.normalised);
    expectRect(QVImageHelper::getDenormalizedRect(r.bounds, r.normalised), r.inner);
  }
  // Bounds without width would mean dividing by zero; the answer is a null rectangle instead.
  EXPECT_TRUE(
      QVImageHelper::getNormalizedTo1Rect(QRectF(0, 0, 0, 10), QRectF(0, 0, 1, 1)).isNull());
}

TEST(QVImageHelper, ReadableTexts) {
  EXPECT_EQ(QVImageHelper::getReadableImageSize(QSizeF(4000, 3000)), "4000 \u00d7 3000 px");
  EXPECT_EQ(QVImageHelper::getReadableImageSize(QSizeF(1280.4, 719.6)), "1280 \u00d7 720 px");
  // Small whole-number ratios are written as such, even from fractional sizes (1.5 to 1 is 3:2).
  // Others become a decimal to one: 1366 x 768 reduces only to 683:384, so it reads 1.78:1. An
  // empty size has no text.
  struct Row {
    QSizeF size;
    const char *text;
  } rows[] = {
      {{4000, 3000}, "4:3"},    {{1920, 1080}, "16:9"},  {{1080, 1920}, "9:16"},
      {{3000, 2000}, "3:2"},    {{800, 900}, "8:9"},     {{500, 500}, "1:1"},
      {{2, 1}, "2:1"},          {{2.35, 1}, "2.35:1"},   {{1.618034, 1}, "1.62:1"},
      {{4608, 1976}, "2.33:1"}, {{1366, 768}, "1.78:1"}, {{0, 0}, ""},
      {{30, 1}, "30:1"},        {{1.5, 1}, "3:2"},
  };
  for (const auto &r : rows)
    EXPECT_EQ(QVImageHelper::getReadableRatio(r.size), r.text)
        << r.size.width() << "x" << r.size.height();
  EXPECT_DOUBLE_EQ(QVImageHelper::getRatio(QSizeF(400, 300)), 4.0 / 3);
  // Zero height gives 0, not infinity.
  EXPECT_EQ(QVImageHelper::getRatio(QSizeF(400, 0)), 0);
}

TEST(QVImageHelper, CropTakesWholePixelsOfTheAskedPlace) {
  // Both sides are below 256, so red and green hold x and y without wrapping and the first pixel
  // of a crop identifies its origin.
  const QVImagePtr image = qvimage::wrap(fixtures::coordinates(200, 150));
  struct Row {
    QRectF rect;
    QRect expected; // origin and size in whole pixels; empty: no image
  } rows[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{10.4, 20.6, 30.5, 40.2}, {10, 21, 31, 40}},
      {{170.5, 0, 29.5, 10}, {170, 0, 30, 10}}, // rounding up keeps it inside the image
      {{-10, -20, 50, 50}, {0, 0, 40, 30}},     // clipped to the image
      {{150, 100, 100, 100}, {150, 100, 50, 50}},
      {{300, 10, 20, 20}, {}}, // outside
      {{10, 10, 0, 20}, {}},   // empty
  };
  // Origin and size are rounded separately: 20.6 becomes 21 and 30.5 becomes 31. For 170.5 with
  // width 29.5 that would end at 171 + 30 = 201, past the 200 columns, so the origin gives way to
  // 170.
  for (const auto &r : rows) {
    const QVImagePtr crop = QVImageHelper::crop(image, r.rect);
    if (r.expected.isEmpty()) {
      EXPECT_EQ(crop, nullptr);
      continue;
    }
    // Fatal on failure, as the lines below dereference the crop.
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->width(), r.expected.width());
    EXPECT_EQ(crop->height(), r.expected.height());
    const QVPixelBuffer px = crop->rgbPixels();
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px.data[0], r.expected.x());
    EXPECT_EQ(px.data[1], r.expected.y());
  }
  EXPECT_EQ(QVImageHelper::crop(nullptr, QRectF(0, 0, 1, 1)), nullptr);
}

} // namespace
