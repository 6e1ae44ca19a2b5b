// SPDX-License-Identifier: Apache-2.0
// The preview's viewport, document and scroll bounds for an image shown from a reduced copy:
// every size and position is in full-resolution units although fewer pixels are painted.
#include "kits/widgets/QVBoundedScrollView.h"
#include "support/TestEnv.h"
#include "ui/FCDisplayImage.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

struct Row {
  const char *name;
  QSizeF image; // full resolution
  double ratio; // viewport
  double zoom;
  QPointF center;  // requested, image pixels
  QRectF viewport; // in the 900 x 900 view
  QSizeF document; // view points
  QPointF scroll;  // viewport's top-left inside the document
};

} // namespace

TEST(PreviewGeometry, ViewportDocumentAndScrollBoundsIn900x900) {
  const Row rows[] = {
      {"16:9 viewport",
       {1600, 900},
       16.0 / 9.0,
       1.0,
       {800, 450},
       {0, 196.875, 900, 506.25},
       {900, 506.25},
       {0, 0}},
      {"4000x3000 at ratio 1",
       {4000, 3000},
       1.0,
       1.0,
       {2000, 1500},
       {0, 0, 900, 900},
       {1200, 900},
       {150, 0}},
      {"zoom 2", {4000, 3000}, 1.0, 2.0, {2000, 1500}, {0, 0, 900, 900}, {2400, 1800}, {750, 450}},
      {"centre beyond the image",
       {4000, 3000},
       1.0,
       1.0,
       {-500, -500},
       {0, 0, 900, 900},
       {1200, 900},
       {0, 0}},
      {"centre past the far corner",
       {4000, 3000},
       1.0,
       2.0,
       {9000, 9000},
       {0, 0, 900, 900},
       {2400, 1800},
       {1500, 900}},
  };
  for (const Row &row : rows) {
    QVBoundedScrollView view;
    view.resize(900, 900);
    // Painted from a copy a quarter the size; the view is told the full size.
    QImage copy((row.image / 4.0).toSize(), QImage::Format_RGB32);
    copy.fill(Qt::gray);
    view.loadImage(copy, row.image);
    view.setRatio(row.ratio);
    view.setZoom(row.zoom);
    view.setCenter(row.center);
    TestEnv::waitFor([] { return false; }, 20); // let hand-offs run
    EXPECT_EQ(view.viewportRect(), row.viewport) << row.name;
    EXPECT_EQ(view.documentSize(), row.document) << row.name;
    EXPECT_EQ(view.scrollPosition(), row.scroll) << row.name;
    EXPECT_EQ(view.centerTo(), row.center) << row.name; // kept unbounded
    EXPECT_EQ(view.imageSize(), row.image) << row.name;
  }
}

TEST(PreviewGeometry, DisplayAndImagePixelsConvertBothWays) {
  const QSizeF image(6000, 4000), copy(2048, 1365.333);
  const QRectF r(1500, 1000, 3000, 2000);
  const QRectF d = FCDisplayImage::toDisplay(r, image, copy);
  EXPECT_NEAR(d.x(), 512.0, 1e-9);
  EXPECT_NEAR(d.width(), 1024.0, 1e-9);
  const QRectF back = FCDisplayImage::toImage(d, image, copy);
  EXPECT_NEAR(back.x(), r.x(), 1e-6);
  EXPECT_NEAR(back.y(), r.y(), 1e-6);
  EXPECT_NEAR(back.width(), r.width(), 1e-6);
  EXPECT_NEAR(back.height(), r.height(), 1e-6);
  EXPECT_TRUE(FCDisplayImage::toDisplay(r, QSizeF(), copy).isNull());
}
