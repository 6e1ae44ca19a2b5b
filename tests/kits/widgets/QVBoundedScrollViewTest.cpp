// SPDX-License-Identifier: Apache-2.0
// The bounded scroll view as a widget: reports, polling, dragging, zoom gestures, painting.
#include "kits/widgets/QVBoundedScrollView.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Report {
  bool everDragged;
  QRectF rect;
};

class RecordingDelegate : public QVBoundedScrollViewDelegate {
public:
  void visibleRectChanged(bool everDragged, const QRectF &rect) override {
    reports.push_back({everDragged, rect});
  }
  bool magnify(double magnification, const QPointF &anchorInImage) override {
    magnifications.push_back(magnification);
    anchors.push_back(anchorInImage);
    return takeGestures;
  }
  bool nudge(const QPointF &deltaInImage) override {
    nudges.push_back(deltaInImage);
    return takeGestures;
  }
  void dragStarted() override { ++dragsStarted; }
  void dragEnded() override { ++dragsEnded; }
  std::vector<Report> reports;
  std::vector<double> magnifications;
  std::vector<QPointF> anchors;
  std::vector<QPointF> nudges;
  int dragsStarted = 0, dragsEnded = 0;
  bool takeGestures = false;
};

// A picture whose quadrants differ, so painting can be checked by colour.
QImage quadrants(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(0, 0, w / 2, h / 2, Qt::red);
  p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
  p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
  p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
  return img;
}

void sendMouse(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
  const QPointF global = w->mapToGlobal(pos);
  QMouseEvent e(type, pos, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

class BoundedScrollViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    view.resize(900, 900);
    view.setDelegate(&delegate);
  }
  QVBoundedScrollView view;
  RecordingDelegate delegate;
};

TEST_F(BoundedScrollViewTest, ReportsInFullResolutionPixelsFromAReducedCopy) {
  // A 400 x 300 copy standing for a 4000 x 3000 photograph.
  view.loadImage(quadrants(400, 300), QSizeF(4000, 3000));
  view.setRatio(1.0);
  view.setZoom(2.0);
  view.setCenter({2000, 1500});
  EXPECT_EQ(view.documentSize(), QSizeF(2400, 1800));
  view.reportVisibleRect();
  ASSERT_EQ(delegate.reports.size(), 1u);
  EXPECT_FALSE(delegate.reports[0].everDragged);
  EXPECT_EQ(delegate.reports[0].rect, QRectF(1250, 750, 1500, 1500));
}

TEST_F(BoundedScrollViewTest, ReportsOnlyChangesUntilTheZoomIsSetAgain) {
  view.loadImage(quadrants(400, 300));
  view.setRatio(1.0);
  view.reportVisibleRect();
  view.reportVisibleRect();
  EXPECT_EQ(delegate.reports.size(), 1u);
  view.setZoom(1.0); // same zoom, same rectangle: still reported once more
  view.reportVisibleRect();
  EXPECT_EQ(delegate.reports.size(), 2u);
  view.setCenter({400, 0});
  view.reportVisibleRect();
  ASSERT_EQ(delegate.reports.size(), 3u);
  EXPECT_EQ(delegate.reports[2].rect, QRectF(100, 0, 300, 300));
}

TEST_F(BoundedScrollViewTest, CentreBeyondTheImageScrollsToTheCornerAndIsKept) {
  view.loadImage(quadrants(400, 300), QSizeF(4000, 3000));
  view.setRatio(1.0);
  view.setCenter({-500, -500});
  EXPECT_EQ(view.scrollPosition(), QPointF(0, 0));
  EXPECT_EQ(view.centerTo(), QPointF(-500, -500));
}

TEST_F(BoundedScrollViewTest, ValuesThatMakeNoGeometryAreIgnored) {
  view.loadImage(quadrants(400, 300));
  view.setZoom(2.0);
  view.setCenter({100, 100});
  view.setRatio(1.0);
  for (double z : {0.0, -1.0, qQNaN(), qInf()})
    view.setZoom(z);
  view.setCenter({qQNaN(), 5});
  view.setRatio(qInf());
  EXPECT_DOUBLE_EQ(view.zoom(), 2.0);
  EXPECT_EQ(view.centerTo(), QPointF(100, 100));
  EXPECT_EQ(view.ratio(), 1.0);
}

TEST_F(BoundedScrollViewTest, PollStartsASecondAfterLoadingAndStopsReportingAfterRemoval) {
  view.loadImage(quadrants(400, 300));
  EXPECT_FALSE(view.isPolling());
  ASSERT_TRUE(TestEnv::waitFor([&] { return !delegate.reports.empty(); }, 3000));
  EXPECT_TRUE(view.isPolling());
  view.removeImage();
  const size_t before = delegate.reports.size();
  view.setZoom(3.0); // would force a report if an image were loaded
  TestEnv::waitFor([] { return false; }, 300);
  EXPECT_TRUE(view.isPolling());
  EXPECT_EQ(delegate.reports.size(), before);
  EXPECT_DOUBLE_EQ(view.zoom(), 3.0);
  EXPECT_EQ(view.documentSize(), QSizeF(900, 900));
}

TEST_F(BoundedScrollViewTest, DraggingPansAgainstThePointerAndMarksTheView) {
  view.loadImage(quadrants(400, 300), QSizeF(4000, 3000));
  view.setRatio(1.0);
  view.setZoom(2.0);
  view.setCenter({2000, 1500});
  // Without a press first the drag only sets the flag.
  sendMouse(&view, QEvent::MouseMove, {500, 500}, Qt::LeftButton);
  EXPECT_TRUE(view.everDragged());
  EXPECT_EQ(view.centerTo(), QPointF(2000, 1500));
  sendMouse(&view, QEvent::MouseButtonPress, {500, 500}, Qt::LeftButton);
  sendMouse(&view, QEvent::MouseMove, {530, 440}, Qt::LeftButton);
  // 4000 / 2400 image pixels per point: 30 right -> 50 left, 60 up -> 100 down.
  EXPECT_NEAR(view.centerTo().x(), 1950, 1e-9);
  EXPECT_NEAR(view.centerTo().y(), 1600, 1e-9);
  sendMouse(&view, QEvent::MouseButtonRelease, {530, 440}, Qt::NoButton);
  view.reportVisibleRect();
  ASSERT_FALSE(delegate.reports.empty());
  EXPECT_TRUE(delegate.reports.back().everDragged);
  // A new image starts undragged.
  view.loadImage(quadrants(400, 300));
  EXPECT_FALSE(view.everDragged());
}

TEST_F(BoundedScrollViewTest, CtrlWheelAndPinchZoomWithinOneToTen) {
  view.loadImage(quadrants(400, 300));
  view.setZoom(9.5);
  QWheelEvent wheel({450, 450}, view.mapToGlobal(QPointF(450, 450)), {}, {0, 240}, Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &wheel);
  EXPECT_FLOAT_EQ(static_cast<float>(view.zoom()), 10.0f);
  ASSERT_EQ(delegate.magnifications.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate.magnifications[0], 0.2);

  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                            {450, 450}, {450, 450}, view.mapToGlobal(QPointF(450, 450)), -0.95, {},
                            0);
  QApplication::sendEvent(&view, &pinch);
  EXPECT_FLOAT_EQ(static_cast<float>(view.zoom()), 1.0f);

  // A plain wheel is not a zoom.
  QWheelEvent plain({450, 450}, view.mapToGlobal(QPointF(450, 450)), {}, {0, 120}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &plain);
  EXPECT_EQ(delegate.magnifications.size(), 2u);

  // A delegate that takes the gesture decides the zoom itself.
  delegate.takeGestures = true;
  QApplication::sendEvent(&view, &wheel);
  EXPECT_FLOAT_EQ(static_cast<float>(view.zoom()), 1.0f);
}

TEST_F(BoundedScrollViewTest, ReloadingTheSamePixelsKeepsTheirDisplayCopies) {
  const QImage img = quadrants(1600, 1200);
  view.loadImage(img);
  ASSERT_TRUE(TestEnv::waitFor([&] { return view.displayCopiesReady(); }));
  view.loadImage(img);
  EXPECT_TRUE(view.displayCopiesReady());
  view.loadImage(img, QSizeF(3200, 2400)); // the same pixels standing for another size
  EXPECT_FALSE(view.displayCopiesReady());
  ASSERT_TRUE(TestEnv::waitFor([&] { return view.displayCopiesReady(); }));
  view.loadImage(quadrants(1600, 1200)); // other pixels
  EXPECT_FALSE(view.displayCopiesReady());
  EXPECT_TRUE(TestEnv::waitFor([&] { return view.displayCopiesReady(); }));
}

TEST_F(BoundedScrollViewTest, PaintsTheVisiblePartInsideTheViewportOnly) {
  // 16:9 viewport in a square view over a 1600 x 1200 picture, scrolled to its right half.
  view.loadImage(quadrants(1600, 1200));
  view.setRatio(16.0 / 9.0);
  view.setZoom(2.0);
  view.setCenter({1600, 0});
  // First from the image itself, then from the reduced copies: the same picture.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ASSERT_TRUE(TestEnv::waitFor([&] { return view.displayCopiesReady(); }));
    }
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(450, 300), QColor(Qt::green)) << pass;
    EXPECT_NE(shot.pixelColor(450, 100), QColor(Qt::green)) << pass; // outside the viewport
  }
  const QRectF vp = view.viewportRect();
  EXPECT_EQ(vp, QRectF(0, 196.875, 900, 506.25));
  view.setCenter({1600, 1200});
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(450, 600), QColor(Qt::yellow));
}

TEST_F(BoundedScrollViewTest, DragsPaintFromScreenPixelsShowingWhatScalingShows) {
  const QImage img = quadrants(1600, 1200);
  auto setUp = [&](QVBoundedScrollView &v, const QPointF &center) {
    v.resize(900, 900);
    v.loadImage(img);
    v.setRatio(16.0 / 9.0);
    v.setZoom(4.0); // the copy holds only the part around the viewport
    v.setCenter(center);
  };
  // Pixels that differ by more than blending at the quadrants' edges can explain.
  auto differing = [](const QImage &a, const QImage &b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y);
        n += std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) +
                 std::abs(ca.blue() - cb.blue()) >
             48;
      }
    return n;
  };
  setUp(view, {850, 640});
  ASSERT_TRUE(TestEnv::waitFor([&] {
    view.grab();
    return view.paintedFromScreenCopy();
  }));
  // Dragged: still a plain copy, and the same picture as a view scaling at paint time.
  sendMouse(&view, QEvent::MouseButtonPress, {450, 450}, Qt::LeftButton);
  sendMouse(&view, QEvent::MouseMove, {413, 427}, Qt::LeftButton);
  sendMouse(&view, QEvent::MouseButtonRelease, {413, 427}, Qt::NoButton);
  const QImage copied = view.grab().toImage();
  EXPECT_TRUE(view.paintedFromScreenCopy());
  QVBoundedScrollView scaling;
  setUp(scaling, view.centerTo());
  const QImage scaled = scaling.grab().toImage();
  EXPECT_FALSE(scaling.paintedFromScreenCopy());
  EXPECT_LT(differing(copied, scaled), 900 * 900 / 200);
  EXPECT_EQ(copied.pixelColor(100, 300), QColor(Qt::red)); // and not an empty picture

  // A new zoom is painted at once, scaled, until its own copy arrives.
  view.setZoom(5.0);
  view.grab();
  EXPECT_FALSE(view.paintedFromScreenCopy());
  EXPECT_TRUE(TestEnv::waitFor([&] {
    view.grab();
    return view.paintedFromScreenCopy();
  }));
}

TEST_F(BoundedScrollViewTest, OnlyOpaquePicturesHideWhatLiesBehindThem) {
  EXPECT_TRUE(view.opaqueRect().isEmpty());
  view.loadImage(quadrants(1600, 1200));
  view.setRatio(16.0 / 9.0);
  // The viewport (0, 196.875, 900, 506.25), to whole points inside it.
  EXPECT_EQ(view.opaqueRect(), QRect(0, 197, 900, 506));
  QImage translucent(1600, 1200, QImage::Format_ARGB32_Premultiplied);
  translucent.fill(Qt::transparent);
  view.loadImage(translucent);
  EXPECT_TRUE(view.opaqueRect().isEmpty());
}

// Ctrl + wheel and pinch zoom about the point under the pointer, whether the view zooms itself
// or hands the gesture to its delegate, which is told that point.
TEST_F(BoundedScrollViewTest, GesturesZoomAboutThePointUnderThePointer) {
  view.loadImage(quadrants(400, 300), QSizeF(4000, 3000));
  view.setRatio(1.0);
  view.setZoom(3.0);
  view.setCenter({2000, 1500});
  const QPointF pointer(700, 250);
  const QPointF under = view.visibleImageRect().topLeft() +
                        (pointer - view.viewportRect().topLeft()) * (4000.0 / 3600.0);
  QWheelEvent wheel(pointer, view.mapToGlobal(pointer), {}, {0, 240}, Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &wheel);
  ASSERT_EQ(delegate.anchors.size(), 1u);
  EXPECT_NEAR(delegate.anchors[0].x(), under.x(), 1e-6);
  EXPECT_NEAR(delegate.anchors[0].y(), under.y(), 1e-6);
  EXPECT_NEAR(view.zoom(), 3.6, 1e-6);
  // Under the pointer after the zoom: the same image point.
  const double k = 4000.0 / view.documentSize().width();
  const QPointF now =
      view.visibleImageRect().topLeft() + (pointer - view.viewportRect().topLeft()) * k;
  EXPECT_NEAR(now.x(), under.x(), 1e-6);
  EXPECT_NEAR(now.y(), under.y(), 1e-6);
}

// A click takes the keyboard focus; the arrow keys move the visible part a few points (Shift:
// ten times as far) inside the image, or go to a delegate that takes them.
TEST_F(BoundedScrollViewTest, ArrowKeysMoveTheViewAfterAClick) {
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.loadImage(quadrants(400, 300), QSizeF(4000, 3000));
  view.setRatio(1.0);
  view.setZoom(2.0);
  view.setCenter({2000, 1500});
  EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(450, 450));
  EXPECT_TRUE(view.hasFocus());
  const double k = 4000.0 / view.documentSize().width(); // image pixels per point
  const double step = QVBoundedScrollView::kArrowStep;
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_NEAR(view.visibleImageRect().center().x(), 2000 + step * k, 1e-6);
  QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_NEAR(view.visibleImageRect().center().y(), 1500 - 10 * step * k, 1e-6);
  EXPECT_TRUE(view.everDragged());
  ASSERT_FALSE(delegate.reports.empty());
  EXPECT_EQ(delegate.reports.back().rect.center(), view.visibleImageRect().center());
  for (int i = 0; i < 100; ++i)
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(view.visibleImageRect().left(), 0.0);
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_NEAR(view.visibleImageRect().left(), step * k, 1e-6) << "not stuck past the edge";
  // A delegate that takes the keys is told how far, in image pixels.
  delegate.takeGestures = true;
  const QPointF before = view.centerTo();
  QTest::keyClick(&view, Qt::Key_Down);
  ASSERT_EQ(delegate.nudges.size(), 4u + 100u);
  EXPECT_NEAR(delegate.nudges.back().y(), step * k, 1e-9);
  EXPECT_EQ(view.centerTo(), before);
}

// Each drag step is reported at once, between one start and one end of the gesture.
TEST_F(BoundedScrollViewTest, DragStepsAreReportedAtOnceBetweenStartAndEnd) {
  view.loadImage(quadrants(400, 300), QSizeF(4000, 3000));
  view.setRatio(1.0);
  view.setZoom(2.0);
  view.setCenter({2000, 1500});
  view.reportVisibleRect();
  const std::size_t before = delegate.reports.size();
  sendMouse(&view, QEvent::MouseButtonPress, {500, 500}, Qt::LeftButton);
  EXPECT_EQ(delegate.dragsStarted, 1);
  for (int i = 1; i <= 3; ++i)
    sendMouse(&view, QEvent::MouseMove, {500.0 - 10 * i, 500}, Qt::LeftButton);
  EXPECT_EQ(delegate.reports.size(), before + 3) << "no poll needed";
  EXPECT_TRUE(delegate.reports.back().everDragged);
  EXPECT_EQ(delegate.reports.back().rect, view.visibleImageRect());
  EXPECT_EQ(delegate.dragsEnded, 0);
  sendMouse(&view, QEvent::MouseButtonRelease, {470, 500}, Qt::NoButton);
  EXPECT_EQ(delegate.dragsEnded, 1);
}

// The guides are off at first; on, they are drawn on the thirds and the centre lines of the
// viewport, and nowhere else.
TEST_F(BoundedScrollViewTest, GuidesDrawTheThirdsAndTheCentreLines) {
  QImage grey(1600, 900, QImage::Format_RGB32);
  grey.fill(QColor(90, 90, 90));
  view.loadImage(grey);
  view.setRatio(16.0 / 9.0);
  EXPECT_FALSE(view.guidesVisible());
  const QRectF vp = view.viewportRect(); // (0, 196.875, 900, 506.25)
  const QPoint thirds(int(vp.left() + vp.width() / 3.0), int(vp.top() + 40));
  const QPoint between(int(vp.left() + vp.width() / 6.0), int(vp.top() + 40));
  const QPoint centreRow(int(vp.left() + 20), int(vp.center().y()));
  QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(thirds), QColor(90, 90, 90));
  view.setGuidesVisible(true);
  shot = view.grab().toImage();
  EXPECT_GT(shot.pixelColor(thirds).lightness(), 150) << "a light line on the third";
  EXPECT_EQ(shot.pixelColor(between), QColor(90, 90, 90)) << "the photo between the lines";
  // The centre line is dashed: some of its pixels along the row are light.
  int light = 0;
  for (int x = centreRow.x(); x < centreRow.x() + 30; ++x)
    light += shot.pixelColor(x, centreRow.y()).lightness() > 150;
  EXPECT_GT(light, 5);
  EXPECT_LT(light, 30);
  view.setGuidesVisible(false);
  EXPECT_EQ(view.grab().toImage().pixelColor(thirds), QColor(90, 90, 90));
}

} // namespace
