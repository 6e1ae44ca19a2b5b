// SPDX-License-Identifier: Apache-2.0
// Overlay rectangles: placement in normalised units, styles, replacing, following.
#include "kits/widgets/QVOverRectView.h"
#include "kits/widgets/QVOverRectViewFollows.h"

#include "support/TestEnv.h"
#include "support/Windows.h"

#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// QColor equality compares 16-bit channels, so this has to be built from the same floats as the
// expected default. 0.5f is stored as 32768, while an 8-bit 128 is stored as 32896, and the two
// would compare unequal.
const QColor kGrey = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);

TEST(QVOverRectView, MainRectangleTakesTheDefaultsAndNormalisedFrame) {
  QVOverRectView overlay(QRect(0, 0, 200, 100));
  overlay.drawNormalizedRect({0.25, 0.5, 0.5, 0.5});
  QVRoundedRectangleView *v = overlay.drawNormalizedRectView();
  ASSERT_NE(v, nullptr);
  // On the 200 x 100 overlay, x = 0.25 * 200 = 50, y = 0.5 * 100 = 50, width = 0.5 * 200 = 100 and
  // height = 0.5 * 100 = 50.
  EXPECT_EQ(v->geometry(), QRect(50, 50, 100, 50));
  EXPECT_DOUBLE_EQ(v->lineWidth(), 1.0);
  EXPECT_DOUBLE_EQ(v->cornerRadius(), 0.0);
  EXPECT_EQ(v->color(), kGrey);
  EXPECT_EQ(overlay.normalizedTo1Rect(), QRectF(0.25, 0.5, 0.5, 0.5));
}

TEST(QVOverRectView, RectangleInBoundsIsNormalisedFirst) {
  QVOverRectView overlay(QRect(0, 0, 200, 100));
  // Dividing by the 4000 x 3000 bounds gives 1000/4000 = 0.25, 1500/3000 = 0.5, 2000/4000 = 0.5
  // and 1500/3000 = 0.5, so the pixels match those of the test above.
  overlay.drawRectInBounds({0, 0, 4000, 3000}, {1000, 1500, 2000, 1500}, 4.0, 2.0,
                           QColor(255, 0, 0));
  QVRoundedRectangleView *v = overlay.drawNormalizedRectView();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->geometry(), QRect(50, 50, 100, 50));
  EXPECT_DOUBLE_EQ(v->lineWidth(), 4.0);
  EXPECT_DOUBLE_EQ(v->cornerRadius(), 2.0);
  // The given style is for that rectangle only.
  EXPECT_DOUBLE_EQ(overlay.border(), 1.0);
}

TEST(QVOverRectView, DrawingTheMainRectangleRemovesEveryOther) {
  QVOverRectView overlay(QRect(0, 0, 200, 100));
  for (int i = 0; i < 3; ++i)
    overlay.addNormalizedRect({0.1 * i, 0.1, 0.1, 0.1});
  EXPECT_EQ(overlay.additionalRectViewList().size(), 3u);
  // Counting child widgets as well as list entries catches a view that has left the list but still
  // hangs under the overlay.
  EXPECT_EQ(overlay.findChildren<QVRoundedRectangleView *>().size(), 3);
  overlay.drawNormalizedRect({0, 0, 1, 1});
  // No event loop runs between the draw and this count, so the three earlier views must be out of
  // the child tree when the call returns; a mere deleteLater() would still be counted.
  EXPECT_EQ(overlay.findChildren<QVRoundedRectangleView *>().size(), 1);
  overlay.addNormalizedRect({0.5, 0.5, 0.25, 0.25});
  EXPECT_EQ(overlay.findChildren<QVRoundedRectangleView *>().size(), 2);
  EXPECT_EQ(overlay.normalizedTo1Rect(), QRectF(0, 0, 1, 1)); // additions leave it
  overlay.removeAllRects();
  EXPECT_TRUE(overlay.findChildren<QVRoundedRectangleView *>().isEmpty());
  // Removal clears the view pointer, yet the last normalised frame stays readable, so a stored
  // frame is no sign that something is drawn.
  EXPECT_EQ(overlay.drawNormalizedRectView(), nullptr);
  EXPECT_EQ(overlay.normalizedTo1Rect(), QRectF(0, 0, 1, 1));
}

TEST(QVOverRectView, NewDefaultsApplyToLaterRectanglesOnly) {
  QVOverRectView overlay(QRect(0, 0, 200, 100));
  overlay.drawNormalizedRect({0, 0, 0.5, 0.5});
  overlay.setColor(Qt::red);
  overlay.setBorder(3.0);
  EXPECT_EQ(overlay.drawNormalizedRectView()->color(), kGrey);
  overlay.addNormalizedRect({0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(overlay.additionalRectViewList().back()->color(), QColor(Qt::red));
  EXPECT_DOUBLE_EQ(overlay.additionalRectViewList().back()->lineWidth(), 3.0);
  // Resizing the overlay does not move what is drawn.
  overlay.resize(400, 200);
  // Still 0.5 * 200 by 0.5 * 100 from the old size; placing it anew in 400 x 200 would give 200 x
  // 100.
  EXPECT_EQ(overlay.drawNormalizedRectView()->geometry(), QRect(0, 0, 100, 50));
}

TEST(QVOverRectView, RectanglesThatCannotBePlacedAreEmpty) {
  // NaN, infinity and 1e300 * 200 have no int value, and converting such a double to int is
  // undefined in C++, so each must end as an empty rectangle.
  const QRectF rows[] = {{qQNaN(), 0, 1, 1}, {0, 0, qInf(), 1}, {0, 0, 1e300, 1}};
  for (const QRectF &n : rows)
    EXPECT_TRUE(QVOverRectView::toViewRect(n, {200, 100}).isEmpty()) << n.x() << " " << n.width();
  // Edges are rounded one by one: neighbours share their border.
  EXPECT_EQ(QVOverRectView::toViewRect({0, 0, 1.0 / 3, 1}, {200, 100}), QRect(0, 0, 67, 100));
  // The left edge 66.67 rounds to 67 and the right edge 133.33 to 133, which leaves a width of 66.
  // Rounding the width by itself would give 67 and overlap the next third by a pixel.
  EXPECT_EQ(QVOverRectView::toViewRect({1.0 / 3, 0, 1.0 / 3, 1}, {200, 100}),
            QRect(67, 0, 66, 100));
}

TEST(QVOverRectView, PaintsTheOutlinesInTheirColours) {
  QWidget host;
  host.resize(200, 100);
  TestEnv::whiteBackground(host);
  auto *overlay = new QVOverRectView(QRect(0, 0, 200, 100), &host);
  overlay->drawNormalizedRect({0.25, 0.5, 0.5, 0.5}, 4.0, 0.0, QColor(255, 0, 0));
  overlay->addNormalizedRect({0.0, 0.0, 0.5, 0.4}, 2.0, 0.0, QColor(0, 0, 255));
  const QImage shot = host.grab().toImage();
  // The main rectangle spans x 50 to 149 and y 50 to 99, and its 4 px line runs inwards over
  // columns 50 to 53. These coordinates assume a grab at device pixel ratio 1.
  EXPECT_EQ(shot.pixelColor(51, 75), QColor(255, 0, 0));  // left edge of the main outline
  EXPECT_EQ(shot.pixelColor(100, 75), QColor(Qt::white)); // its inside stays clear
  EXPECT_EQ(shot.pixelColor(0, 20), QColor(0, 0, 255));
}

TEST(QVOverRectView, SquareOutlinesCoverTheirBandOnceAndNothingElse) {
  // A translucent colour shows a pixel painted twice (where the four sides meet) or missed.
  const QColor translucent(0, 160, 0, 128);
  for (int line : {1, 4}) {
    QWidget host;
    host.resize(60, 40);
    TestEnv::whiteBackground(host);
    auto *overlay = new QVOverRectView(QRect(0, 0, 60, 40), &host);
    overlay->drawNormalizedRect({0.1, 0.1, 0.8, 0.8}, line, 0.0, translucent);
    const QImage shot = host.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage expected(60, 40, QImage::Format_RGB32);
    expected.fill(Qt::white);
    // 0.1 and 0.8 of 60 x 40 give origin (6, 4) and size 48 x 32.
    const QRect outer(6, 4, 48, 32);
    QPainter p(&expected);
    p.setClipRegion(QRegion(outer).subtracted(outer.adjusted(line, line, -line, -line)));
    p.fillRect(outer, translucent);
    p.end();
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x)
        ASSERT_EQ(shot.pixel(x, y), expected.pixel(x, y)) << line << " at " << x << ", " << y;
  }
}

TEST(QVOverRectViewFollows, StartsSmallAtTheOriginThenFollowsTheItem) {
  QWidget window;
  window.resize(400, 300);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(30, 40, 30, 40);
  auto *item = new QWidget(&window);
  layout->addWidget(item);
  window.show();
  auto *follower = new QVOverRectViewFollows(&window);
  EXPECT_EQ(follower->geometry(), QRect(0, 0, 10, 10));
  follower->follow(item);
  EXPECT_EQ(follower->geometry(), QRect(0, 0, 10, 10)); // not before the first tick
  // Both widgets are children of the window, so their geometries share one coordinate system and
  // can be compared directly.
  ASSERT_TRUE(TestEnv::waitFor([&] { return follower->geometry() == item->geometry(); }, 2000));
  // The margins leave 500 - 2 * 30 = 440 by 400 - 2 * 40 = 320 for the item, at (30, 40).
  window.resize(500, 400);
  ASSERT_TRUE(
      TestEnv::waitFor([&] { return follower->geometry() == QRect(30, 40, 440, 320); }, 2000));
  // An item that goes away leaves the frame where it was.
  delete item;
  // The condition never holds, so the wait lasts its full 400 ms and gives the follower time to
  // tick with its item already deleted.
  TestEnv::waitFor([] { return false; }, 400);
  EXPECT_EQ(follower->geometry(), QRect(30, 40, 440, 320));
}

} // namespace
