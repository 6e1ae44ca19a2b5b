// SPDX-License-Identifier: Apache-2.0
// The cropped preview: zoom gestures, drags written into the target in full-resolution pixels,
// the outline following on the source panel, the tags, the end of a batch.
#include "ui/views/FCCroppedImageVC.h"
#include "UiFixtures.h"
#include "kits/common/QVNotify.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "kits/widgets/QVRoundedRectangleView.h"
#include "model/FCNotifications.h"
#include "ui/FCDisplayImage.h"
#include "ui/FCSourceImageVC.h"

#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <thread>

using namespace UiFixtures;

namespace {

// A preview of 700 x 560 showing the current target once its display copy has loaded.
struct Preview {
  FCCroppedImageVC vc;
  Preview() {
    vc.resize(700, 560);
    vc.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&vc));
  }
  bool showCurrent() {
    vc.showTarget(false);
    return TestEnv::waitFor([&] { return vc.imgCroppedImage->hasImage(); }, 10000);
  }
};

void sendWheel(QWidget *w, int angleDelta, Qt::KeyboardModifiers modifiers) {
  const QPointF pos(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent event(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                    modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &event);
}

} // namespace

TEST(FCCroppedImageVC, PinchKeepsTheZoomWithinOneToTen) {
  struct Row {
    float zoom;
    double magnification;
    float expected;
  };
  const Row rows[] = {{8.0f, 0.5, 10.0f}, {1.5f, -0.5, 1.0f}, {2.0f, 0.5, 3.0f}};
  makeSession(grayImage(1200, 900), {{"sq", 1.0f}});
  FCSession::currentTargetId() = "sq";
  Preview p;
  ASSERT_TRUE(p.showCurrent());
  FCTargetPtr t = targetById("sq");
  for (const Row &row : rows) {
    t->zoom = row.zoom;
    EXPECT_TRUE(p.vc.magnify(row.magnification, t->getFinalCropRect().center()));
    EXPECT_FLOAT_EQ(t->zoom, row.expected) << row.zoom << " " << row.magnification;
    EXPECT_DOUBLE_EQ(p.vc.imgCroppedImage->zoom(), row.expected);
    ASSERT_TRUE(p.vc.slhZoom);
    EXPECT_NEAR(p.vc.slhZoom->value(), row.expected, 1e-6);
    // Right after a zoom change the file type tag is empty until the next tick.
    EXPECT_TRUE(p.vc.tagFileType->text().isEmpty());
  }
  // Ctrl + wheel goes the same way; a plain wheel does not zoom.
  t->zoom = 9.5f;
  sendWheel(p.vc.imgCroppedImage, 120 * 5, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(t->zoom, 10.0f);
  sendWheel(p.vc.imgCroppedImage, -120, Qt::NoModifier);
  EXPECT_FLOAT_EQ(t->zoom, 10.0f);
}

TEST(FCCroppedImageVC, WithoutATargetGesturesChangeNothing) {
  Preview p;
  EXPECT_FALSE(p.vc.target);
  EXPECT_TRUE(p.vc.magnify(0.5, QPointF(10, 10)));
  EXPECT_DOUBLE_EQ(p.vc.imgCroppedImage->zoom(), 1.0);
  p.vc.zoomSliderChanged();
  EXPECT_FALSE(p.vc.target);
}

// The image is 6000 x 4000 and painted from a reduced copy; the target's centre must still be
// in full-resolution pixels, and the red outline on the source panel must follow the drag.
TEST(FCCroppedImageVC, ADragSetsTheCustomCentreInFullResolutionPixelsAndMovesTheOutline) {
  makeSession(grayImage(6000, 4000), {{"sq", 1.0f}});
  FCSession::currentTargetId() = "sq";
  FCTargetPtr t = targetById("sq");
  t->zoom = 2.0f; // a 2000 x 2000 crop around (3000, 2000)
  FCSourceImageVC source;
  source.resize(700, 600);
  source.imgSourceImage->setGeometry(0, 0, 600, 600);
  source.imgSourceImage->setPendingImage(QSizeF(6000, 4000));
  source.updateSourceImageRect();

  Preview p;
  ASSERT_TRUE(p.showCurrent());
  QVBoundedScrollView *view = p.vc.imgCroppedImage;
  EXPECT_EQ(view->imageSize(), QSizeF(6000, 4000));
  // Before any drag, a report leaves the centre alone but the outline is drawn.
  ASSERT_TRUE(
      TestEnv::waitFor([&] { return source.imgRectImage->drawNormalizedRectView(); }, 5000));
  EXPECT_FALSE(t->customCenter.has_value());
  const QRect before = source.imgRectImage->drawNormalizedRectView()->geometry();

  // Drag 50 points left: the crop goes with the pointer (its frame on the source moves left).
  const QPoint start = view->rect().center();
  const double imagePerPoint = 6000.0 / view->documentSize().width();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
  for (int dx = 10; dx <= 50; dx += 10) {
    QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(dx, 0)),
                     view->mapToGlobal(QPointF(start - QPoint(dx, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
  }
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, start - QPoint(50, 0));
  ASSERT_TRUE(TestEnv::waitFor([&] { return t->customCenter.has_value(); }, 3000));
  EXPECT_NEAR(t->customCenter->x(), 3000.0 - 50.0 * imagePerPoint, 1.0);
  EXPECT_NEAR(t->customCenter->y(), 2000.0, 1.0);
  // The outline moved left by the same amount at the source panel's scale (600 / 6000).
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return source.imgRectImage->drawNormalizedRectView()->geometry() != before; }));
  const QRect after = source.imgRectImage->drawNormalizedRectView()->geometry();
  EXPECT_NEAR(after.left() - before.left(), -50.0 * imagePerPoint * 0.1, 1.5);
  EXPECT_EQ(after.size(), before.size());
}

TEST(FCCroppedImageVC, ShowsTheWholeNewImageAndEmptiesAtTheEndOfABatch) {
  makeSession(grayImage(1600, 900), {{"sq", 1.0f}});
  Preview p;
  p.vc.showTarget(true);
  ASSERT_TRUE(TestEnv::waitFor([&] { return p.vc.imgCroppedImage->hasImage(); }, 10000));
  ASSERT_TRUE(p.vc.cropRect.has_value());
  EXPECT_EQ(*p.vc.cropRect, QRectF(0, 0, 1600, 900));
  ASSERT_TRUE(p.vc.imgCroppedImage->ratio().has_value());
  EXPECT_NEAR(*p.vc.imgCroppedImage->ratio(), 16.0 / 9.0, 1e-9);
  // Selecting a size that has no target for this image shows the whole image too.
  FCSession::currentTargetId() = "gone";
  p.vc.showTarget(false);
  EXPECT_EQ(*p.vc.cropRect, QRectF(0, 0, 1600, 900));

  QVNotify::notify(FCNotification::kBatchCompleted);
  EXPECT_TRUE(TestEnv::waitFor([&] { return !p.vc.imgCroppedImage->hasImage(); }));
}

// The session announces a new image once it is current (from the loading thread): the preview
// shows that image whole, not the previous one.
TEST(FCCroppedImageVC, ANewImageAnnouncedByTheSessionIsShownWhole) {
  FCDisplayImage::clearForTesting();
  makeSession(grayImage(1600, 900), {{"sq", 1.0f}});
  Preview p;
  p.vc.showTarget(true);
  ASSERT_TRUE(TestEnv::waitFor([&] { return p.vc.cropRect == QRectF(0, 0, 1600, 900); }, 10000));
  auto next = std::make_shared<FCSession>(fs::path("/nowhere/next.jpg"));
  next->sourceImage = grayImage(600, 800);
  std::thread([next] { FCSession::setCurrent(next, FCSession::Announce::newImage); }).join();
  ASSERT_TRUE(TestEnv::waitFor([&] { return p.vc.cropRect == QRectF(0, 0, 600, 800); }, 10000));
  EXPECT_EQ(p.vc.target->image, next->sourceImage);
  ASSERT_TRUE(TestEnv::waitFor([&] { return p.vc.imgCroppedImage->hasImage(); }, 10000));
  EXPECT_EQ(p.vc.imgCroppedImage->imageSize(), QSizeF(600, 800));
}

// While a new photo is analysed, the preview shows the smaller copy the source panel needs
// anyway and leaves the cores to the analysis; the sharp copy replaces it once the analysis has
// ended, in place: a drag already begun stays a drag. A photo already analysed gets the sharp
// copy at once.
TEST(FCCroppedImageVC, TheSharpCopyWaitsForTheAnalysisAndKeepsADragBegunMeanwhile) {
  FCDisplayImage::clearForTesting();
  const QVImagePtr image = grayImage(5000, 3000);
  const FCSessionPtr session = makeSession(image, {{"sq", 1.0f}});
  Preview p;
  QVBoundedScrollView *view = p.vc.imgCroppedImage;
  p.vc.showTarget(true);
  ASSERT_TRUE(TestEnv::waitFor([&] { return view->hasImage(); }, 10000));
  EXPECT_EQ(view->imagePixelSize(), QSize(FCDisplayImage::kSourceLongestSide, 1229));
  EXPECT_TRUE(FCDisplayImage::cached(image, FCDisplayImage::kPreviewLongestSide).isNull());

  const QPoint start = view->rect().center();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(30, 0)),
                   view->mapToGlobal(QPointF(start - QPoint(30, 0))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, start - QPoint(30, 0));
  ASSERT_TRUE(view->everDragged());
  const QPointF position = view->scrollPosition();

  FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool, bool) {
    return std::vector<QVSemanticRect>{};
  };
  session->runAnalysis(FCSettings::current(), {});
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return view->imagePixelSize().width() == FCDisplayImage::kPreviewLongestSide; },
      10000));
  EXPECT_EQ(view->imageSize(), QSizeF(5000, 3000));
  EXPECT_TRUE(view->everDragged());
  EXPECT_EQ(view->scrollPosition(), position);

  // Analysed before it is shown: the sharp copy straight away.
  const QVImagePtr analysed = grayImage(4800, 3200);
  makeSession(analysed, {{"sq", 1.0f}}, {QVSemanticRect(QRectF(0, 0, 100, 100), kAttention, 1.f)});
  p.vc.showTarget(true);
  ASSERT_TRUE(TestEnv::waitFor([&] { return view->imageSize() == QSizeF(4800, 3200); }, 10000));
  ASSERT_TRUE(TestEnv::waitFor([&] { return view->hasImage(); }, 10000));
  EXPECT_EQ(view->imagePixelSize().width(), FCDisplayImage::kPreviewLongestSide);
  EXPECT_TRUE(FCDisplayImage::cached(analysed, FCDisplayImage::kSourceLongestSide).isNull());
}

TEST(FCCroppedImageVC, FileTypeTagNamesTheGlobalExportType) {
  struct Row {
    FCFileType type;
    const char *text;
  };
  const Row rows[] = {{FCFileType::jpeg, "Export File Type: JPEG"},
                      {FCFileType::png, "Export File Type: PNG"},
                      {FCFileType::tiff, "Export File Type: TIFF"}};
  Preview p;
  const FCFileType saved = FCSettings::current().export_->fileType;
  for (const Row &row : rows) {
    FCSettings::current().export_->fileType = row.type;
    p.vc.updateTags(true);
    EXPECT_TRUE(p.vc.tagFileType->text().isEmpty());
    p.vc.updateTags(false); // what the one-second tick does
    EXPECT_EQ(p.vc.tagFileType->text().toStdString(), row.text);
  }
  FCSettings::current().export_->fileType = saved;
}

TEST(FCCroppedImageVC, SizeTagShowsTheCropOfTheTarget) {
  makeSession(grayImage(4000, 3000), {{"wide", 16.0f / 9.0f}});
  FCSession::currentTargetId() = "wide";
  Preview p;
  ASSERT_TRUE(p.showCurrent());
  p.vc.updateTags(false);
  EXPECT_EQ(p.vc.tagCroppedImageSize->text().toStdString(),
            FCCroppedImageVC::croppedImageSizeText(QSizeF(4000, 2250)));
  EXPECT_EQ(FCCroppedImageVC::croppedImageSizeText(QSizeF(4000, 2250)),
            "Cropped Image Size: " + QVImageHelper::getReadableImageSize(QSizeF(4000, 2250)));
}
