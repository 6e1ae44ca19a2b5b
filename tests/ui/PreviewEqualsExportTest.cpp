// SPDX-License-Identifier: Apache-2.0
// What the preview shows is what Export writes: after zooms (slider, its keys, Ctrl + wheel,
// pinch), drags and arrow keys, the part of the source the preview shows is the rectangle the
// exported file is cut from. The photographs are pictures whose every pixel says where it lies,
// so that an exported file tells which rectangle of the source it holds.
#include "UiFixtures.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVBoundedScrollGeometry.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "support/Windows.h"
#include "ui/FCDisplayImage.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace UiFixtures;
using G = QVBoundedScrollGeometry;

namespace {

// Pixel (x, y) holds x and y (up to 4095 each): red and green their low bytes, blue their high
// nibbles.
QVImagePtr coordinateImage(int width, int height) {
  QVPixelBuffer pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.bands = 3;
  pixels.data.resize(std::size_t(width) * std::size_t(height) * 3u);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      pixels.data[i++] = uint8_t(x & 255);
      pixels.data[i++] = uint8_t(y & 255);
      pixels.data[i++] = uint8_t((x >> 8) | ((y >> 8) << 4));
    }
  return QVImage::fromPixels(pixels);
}

QPoint whereFrom(const QImage &file, int x, int y) {
  const QRgb c = file.pixel(x, y);
  return QPoint(qRed(c) | ((qBlue(c) & 15) << 8), qGreen(c) | ((qBlue(c) >> 4) << 8));
}

// The rectangle of the source an exported file holds, read from its corner pixels.
QRect sourceRectOf(const fs::path &file) {
  const QImage img(QString::fromStdString(file.string()));
  if (img.isNull())
    return {};
  const QPoint a = whereFrom(img, 0, 0);
  const QPoint b = whereFrom(img, img.width() - 1, img.height() - 1);
  return QRect(a, b);
}

::testing::AssertionResult sameRect(const QRectF &a, const QRectF &b, double tol = 1e-3) {
  if (std::abs(a.x() - b.x()) <= tol && std::abs(a.y() - b.y()) <= tol &&
      std::abs(a.width() - b.width()) <= tol && std::abs(a.height() - b.height()) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x() << ", " << a.y() << ", " << a.width()
                                       << " x " << a.height() << ") against (" << b.x() << ", "
                                       << b.y() << ", " << b.width() << " x " << b.height() << ")";
}

// The preview of 700 x 560 with the current target shown.
struct Preview {
  FCCroppedImageVC vc;
  QVBoundedScrollView *view = vc.imgCroppedImage;
  Preview() {
    vc.resize(700, 560);
    vc.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&vc));
  }
  bool showCurrent() {
    vc.showTarget(false);
    return TestEnv::waitFor([&] { return view->hasImage() && !view->viewportRect().isEmpty(); },
                            10000);
  }
  // The part of the source on show, in image pixels.
  QRectF shown() const { return view->visibleImageRect(); }
  QPointF viewportPoint(double fx, double fy) const {
    const QRectF v = view->viewportRect();
    return QPointF(v.left() + v.width() * fx, v.top() + v.height() * fy);
  }
  // The image point under a point of the view.
  QPointF imagePointAt(const QPointF &p) const {
    return G::imagePoint(p, view->viewportRect().topLeft(), view->scrollPosition(),
                         view->documentSize(), view->imageSize());
  }
  void wheel(const QPointF &at, int notches) { TestEnv::ctrlWheel(view, at, notches); }
  void pinch(const QPointF &at, double value) {
    QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at,
                          at, view->mapToGlobal(at), value, {}, 0);
    QApplication::sendEvent(view, &e);
  }
  void drag(const QPointF &from, const QPointF &by) { TestEnv::dragBy(view, from, by, 3); }
  // Keys go where the keyboard focus is, as they do for the user.
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, k, m);
  }
};

// Exports every selected size as PNG into a fresh folder; the rectangle each file holds, by
// size id.
std::map<std::string, QRect> exportedRects(const FCSessionPtr &session) {
  const fs::path out = fs::path(TestEnv::root().toStdString()) / "exported";
  fs::remove_all(out);
  FCSettings settings = FCSettings::current();
  auto exp = std::make_shared<FCSettings::Export>(*settings.export_);
  exp->destination = FCSettings::Export::Destination::destinationFolder;
  exp->destinationFolder = out;
  exp->fileType = FCFileType::png;
  settings.export_ = exp;
  std::map<std::string, QRect> rects;
  for (const FCExportItem &item : session->exportAllSizes(nullptr, false, settings).items) {
    EXPECT_TRUE(item.file.has_value()) << item.sizeId << ": " << item.error;
    if (item.file)
      rects[item.sizeId] = sourceRectOf(*item.file);
  }
  return rects;
}

// One face near the left edge, two more to its right: the automatic crop at zoom 1 is held back
// by the edge, and at other zooms it is placed anew.
std::vector<QVSemanticRect> groupOf(const QSizeF &image) {
  const double w = image.width(), h = image.height();
  return {{QRectF(w * 0.04, h * 0.3, w * 0.08, w * 0.08), kFace, 0.9f},
          {QRectF(w * 0.45, h * 0.35, w * 0.07, w * 0.07), kFace, 0.8f},
          {QRectF(w * 0.78, h * 0.25, w * 0.09, w * 0.09), kFace, 0.9f}};
}

} // namespace

// A group photo, size 1:1, zoomed to about 2 by each way there is: the preview shows the
// rectangle that the outline marks and the export cuts, and showing the size again (as after a
// dialog) does not move it.
TEST(PreviewEqualsExport, AfterAZoomThePreviewShowsTheRectangleTheExportCuts) {
  struct Row {
    const char *how;
    std::function<void(Preview &)> zoom;
  };
  const Row rows[] = {
      {"slider keys",
       [](Preview &p) {
         p.vc.sldZoom->setFocus();
         p.key(Qt::Key_PageUp);
         p.key(Qt::Key_PageUp);
       }},
      {"Ctrl + wheel", [](Preview &p) { p.wheel(p.viewportPoint(0.5, 0.5), 7); }},
      {"Ctrl + wheel off centre", [](Preview &p) { p.wheel(p.viewportPoint(0.8, 0.3), 7); }},
      {"pinch", [](Preview &p) { p.pinch(p.viewportPoint(0.3, 0.6), 1.0); }},
  };
  for (const Row &row : rows) {
    FCDisplayImage::clearForTesting();
    const QSize size(1500, 1000);
    const FCSessionPtr session =
        makeSession(coordinateImage(size.width(), size.height()), {{"sq", 1.0f}}, groupOf(size));
    FCSession::currentTargetId() = "sq";
    const FCTargetPtr t = targetById("sq");
    Preview p;
    ASSERT_TRUE(p.showCurrent()) << row.how;
    EXPECT_TRUE(sameRect(p.shown(), t->getFinalCropRect())) << row.how << ", before the zoom";
    row.zoom(p);
    EXPECT_GT(t->zoom, 1.5f) << row.how;
    EXPECT_TRUE(sameRect(p.shown(), t->getFinalCropRect())) << row.how;
    const std::map<std::string, QRect> files = exportedRects(session);
    ASSERT_EQ(files.count("sq"), 1u) << row.how;
    EXPECT_EQ(files.at("sq"), QVImageHelper::getPixelRect(p.shown(), size)) << row.how;
    const QRectF before = p.shown();
    p.vc.showTarget(false);
    QTest::qWait(20);
    EXPECT_TRUE(sameRect(p.shown(), before)) << row.how << ", shown again";
  }
}

// Zoom keeps the crop's centre (the slider and its keys) or the point under the pointer (Ctrl +
// wheel, pinch); the crop stays inside the image either way.
TEST(PreviewEqualsExport, ZoomKeepsTheCentreOrThePointUnderThePointer) {
  struct Row {
    const char *how;
    bool aboutPointer;
    QPointF at; // fractions of the viewport
    std::function<void(Preview &, const QPointF &)> zoom;
  };
  const Row rows[] = {
      {"slider Page Up",
       false,
       {},
       [](Preview &p, const QPointF &) {
         p.vc.sldZoom->setFocus();
         p.key(Qt::Key_PageUp);
       }},
      {"slider arrow keys",
       false,
       {},
       [](Preview &p, const QPointF &) {
         p.vc.sldZoom->setFocus();
         for (int i = 0; i < 4; ++i)
           p.key(Qt::Key_Up);
       }},
      {"Ctrl + wheel", true, {0.7, 0.35}, [](Preview &p, const QPointF &at) { p.wheel(at, 3); }},
      {"Ctrl + wheel out",
       true,
       {0.4, 0.6},
       [](Preview &p, const QPointF &at) { p.wheel(at, -2); }},
      {"pinch", true, {0.25, 0.7}, [](Preview &p, const QPointF &at) { p.pinch(at, 0.6); }},
  };
  for (const Row &row : rows) {
    const QSize size(3000, 2000);
    makeSession(grayImage(size.width(), size.height()), {{"sq", 1.0f}}, groupOf(size));
    FCSession::currentTargetId() = "sq";
    const FCTargetPtr t = targetById("sq");
    // Zoomed in well inside the image, so that neither edge holds the crop back.
    t->zoom = 3.0f;
    t->customCenter = QPointF(1500, 1000);
    Preview p;
    ASSERT_TRUE(p.showCurrent()) << row.how;
    const QPointF at = p.viewportPoint(row.at.x(), row.at.y());
    const QPointF centre = t->getFinalCropRect().center();
    const QPointF underPointer = p.imagePointAt(at);
    const float zoom = t->zoom;
    row.zoom(p, at);
    ASSERT_NE(t->zoom, zoom) << row.how;
    if (row.aboutPointer) {
      const QPointF now = p.imagePointAt(at);
      EXPECT_NEAR(now.x(), underPointer.x(), 0.01) << row.how;
      EXPECT_NEAR(now.y(), underPointer.y(), 0.01) << row.how;
    } else {
      EXPECT_NEAR(t->getFinalCropRect().center().x(), centre.x(), 1e-6) << row.how;
      EXPECT_NEAR(t->getFinalCropRect().center().y(), centre.y(), 1e-6) << row.how;
    }
    EXPECT_TRUE(sameRect(p.shown(), t->getFinalCropRect())) << row.how;
    EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(size)).contains(t->getFinalCropRect())) << row.how;
  }
}

// After a click in the preview the arrow keys move the crop a few points of the preview (Shift:
// ten times as far) and leave the zoom alone; however often they are pressed the crop stays
// inside the image.
TEST(PreviewEqualsExport, ArrowKeysMoveTheCropAfterAClickInThePreview) {
  struct Row {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QPointF points; // how far the crop goes, in preview points
  };
  const double step = QVBoundedScrollView::kArrowStep;
  const Row rows[] = {{Qt::Key_Right, Qt::NoModifier, {step, 0}},
                      {Qt::Key_Left, Qt::NoModifier, {-step, 0}},
                      {Qt::Key_Down, Qt::NoModifier, {0, step}},
                      {Qt::Key_Up, Qt::NoModifier, {0, -step}},
                      {Qt::Key_Right, Qt::ShiftModifier, {10 * step, 0}},
                      {Qt::Key_Up, Qt::ShiftModifier, {0, -10 * step}}};
  const QSize size(3000, 2000);
  makeSession(grayImage(size.width(), size.height()), {{"sq", 1.0f}});
  FCSession::currentTargetId() = "sq";
  const FCTargetPtr t = targetById("sq");
  t->zoom = 2.5f;
  t->customCenter = QPointF(1500, 1000);
  Preview p;
  ASSERT_TRUE(p.showCurrent());
  // The slider had the keys; a click in the preview takes them.
  p.vc.sldZoom->setFocus();
  QTest::mouseClick(p.view, Qt::LeftButton, Qt::NoModifier, p.viewportPoint(0.5, 0.5).toPoint());
  const double imagePerPoint = size.width() / p.view->documentSize().width();
  for (const Row &row : rows) {
    const QPointF before = t->getFinalCropRect().center();
    p.key(row.key, row.modifiers);
    EXPECT_FLOAT_EQ(t->zoom, 2.5f) << row.key;
    const QPointF moved = t->getFinalCropRect().center() - before;
    EXPECT_NEAR(moved.x(), row.points.x() * imagePerPoint, 1e-6) << row.key;
    EXPECT_NEAR(moved.y(), row.points.y() * imagePerPoint, 1e-6) << row.key;
    EXPECT_TRUE(sameRect(p.shown(), t->getFinalCropRect())) << row.key;
  }
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Down}) {
    for (int i = 0; i < 60; ++i)
      p.key(key, Qt::ShiftModifier);
    const QRectF crop = t->getFinalCropRect();
    EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(size)).contains(crop)) << key;
    EXPECT_TRUE(sameRect(p.shown(), crop)) << key;
  }
  EXPECT_DOUBLE_EQ(t->getFinalCropRect().left(), 0.0);
  EXPECT_DOUBLE_EQ(t->getFinalCropRect().bottom(), 2000.0);
}

// For random drags, zooms (slider keys, Ctrl + wheel, pinch) and arrow keys on several photos
// and sizes, the part of the source the preview shows is the rectangle the exported file holds.
TEST(PreviewEqualsExport, RandomDragsAndZoomsShowWhatTheExportWrites) {
  struct Photo {
    QSize size;
    std::vector<std::pair<std::string, float>> sizes;
  };
  const Photo photos[] = {
      {{2400, 1600}, {{"sq", 1.0f}, {"wide", 16.0f / 9.0f}, {"tall", 9.0f / 16.0f}}},
      {{1200, 1800}, {{"sq", 1.0f}, {"45", 4.0f / 5.0f}, {"scope", 2.35f}}},
      {{1000, 1000}, {{"32", 1.5f}, {"23", 2.0f / 3.0f}}},
  };
  std::mt19937 random(29);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (const Photo &photo : photos) {
    FCDisplayImage::clearForTesting();
    const FCSessionPtr session =
        makeSession(coordinateImage(photo.size.width(), photo.size.height()), photo.sizes,
                    groupOf(QSizeF(photo.size)));
    Preview p;
    std::map<std::string, QRectF> shownBySize;
    for (int round = 0; round < 3; ++round) {
      for (const auto &[id, ratio] : photo.sizes) {
        FCSession::currentTargetId() = id;
        const FCTargetPtr t = targetById(id);
        ASSERT_TRUE(p.showCurrent()) << id;
        for (int step = 0; step < 12; ++step) {
          const QPointF at = p.viewportPoint(uniform(0.05, 0.95), uniform(0.05, 0.95));
          std::string what;
          switch (pick(5)) {
          case 0:
            what = "drag";
            p.drag(at, QPointF(uniform(-200, 200), uniform(-200, 200)));
            break;
          case 1:
            what = "wheel";
            p.wheel(at, pick(7) - 3);
            break;
          case 2:
            what = "pinch";
            p.pinch(at, uniform(-0.4, 0.8));
            break;
          case 3:
            what = "slider keys";
            p.vc.sldZoom->setFocus();
            p.key(std::array{Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Up, Qt::Key_Down}[pick(4)]);
            break;
          default:
            what = "arrow keys";
            QTest::mouseClick(p.view, Qt::LeftButton, Qt::NoModifier, at.toPoint());
            p.key(std::array{Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}[pick(4)],
                  pick(2) ? Qt::ShiftModifier : Qt::NoModifier);
            break;
          }
          ASSERT_TRUE(sameRect(p.shown(), t->getFinalCropRect()))
              << photo.size.width() << "x" << photo.size.height() << " " << id << " round " << round
              << " step " << step << ": " << what << " to zoom " << t->zoom;
        }
        shownBySize[id] = p.shown();
      }
      const std::map<std::string, QRect> files = exportedRects(session);
      ASSERT_EQ(files.size(), photo.sizes.size());
      for (const auto &[id, shown] : shownBySize)
        EXPECT_EQ(files.at(id), QVImageHelper::getPixelRect(shown, photo.size))
            << photo.size.width() << "x" << photo.size.height() << " " << id << " round " << round;
    }
  }
}
