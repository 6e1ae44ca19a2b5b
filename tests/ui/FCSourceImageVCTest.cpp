// SPDX-License-Identifier: Apache-2.0
// The source image panel: where the picture lies, the outlines over it, the tags.
#include "ui/FCSourceImageVC.h"
#include "UiFixtures.h"
#include "kits/common/QVNotify.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVProgressVC.h"
#include "kits/widgets/QVRoundedRectangleView.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <gtest/gtest.h>

using namespace UiFixtures;

namespace {

// The panel with its picture view set to 800 x 800 points and an image of the given size shown.
struct Panel {
  FCSourceImageVC vc;
  explicit Panel(const QSizeF &imageSize) {
    vc.resize(900, 900);
    vc.imgSourceImage->setGeometry(0, 0, 800, 800);
    vc.imgSourceImage->setPendingImage(imageSize);
    vc.updateSourceImageRect();
  }
  QRectF mainRectInImage(const QSizeF &imageSize) const {
    return inImage(vc.imgRectImage->drawNormalizedRectView(), imageSize);
  }
  // Where an outline of the overlay lies on the image, in image pixels.
  QRectF inImage(const QVRoundedRectangleView *v, const QSizeF &imageSize) const {
    const QRectF n = QVImageHelper::getNormalizedTo1Rect(
        QRectF(QPointF(0, 0), QSizeF(vc.imgRectImage->size())), QRectF(v->geometry()));
    return QVImageHelper::getDenormalizedRect(QRectF(QPointF(0, 0), imageSize), n);
  }
};

} // namespace

TEST(FCSourceImageVC, FitsA4000x3000ImageInAn800x800ViewAndPutsTheOverlayOnIt) {
  Panel panel(QSizeF(4000, 3000));
  ASSERT_TRUE(panel.vc.sourceImageRect.has_value());
  EXPECT_EQ(*panel.vc.sourceImageRect, QRectF(0, 100, 800, 600));
  EXPECT_EQ(panel.vc.imgRectImage->geometry(), QRect(0, 100, 800, 600));
}

TEST(FCSourceImageVC, DrawsNothingWithoutACurrentTargetOrWithoutAnImage) {
  // No size at all, so none can be current (with any size, the panel makes one current once
  // the image is shown: a selection naming no existing size selects every size). The list of
  // sizes is emptied too: with no targets the session builds one per listed size.
  const std::vector<QVTargetSizePtr> listed = QVTargetSizeList::list;
  QVTargetSizeList::list.clear();
  makeSession(grayImage(400, 300), {});
  FCSourceImageVC vc;
  vc.resize(500, 500);
  // No current target.
  vc.imgSourceImage->setPendingImage(QSizeF(400, 300));
  vc.updateSourceImageRect();
  vc.redrawRects();
  EXPECT_EQ(vc.imgRectImage->drawNormalizedRectView(), nullptr);
  EXPECT_FALSE(vc.imgRectImage->isVisible());
  // A current target but no picture.
  makeSession(grayImage(400, 300), {{"sq", 1.0f}});
  FCSession::currentTargetId() = "sq";
  vc.imgSourceImage->clear();
  vc.redrawRects();
  EXPECT_EQ(vc.imgRectImage->drawNormalizedRectView(), nullptr);
  QVTargetSizeList::list = listed;
}

// A custom centre near an edge or a corner is pulled back so the whole red outline stays on
// the picture, keeping the crop's size.
TEST(FCSourceImageVC, PullsTheCropOutlineInsideNearTheEdges) {
  const QSizeF imageSize(4000, 3000);
  struct Row {
    QPointF customCenter;
    QRectF expected; // in image pixels; a 1:1 crop at zoom 2 is 1500 x 1500
  };
  const Row rows[] = {
      {{100, 1500}, {0, 750, 1500, 1500}},      // left edge
      {{3950, 2990}, {2500, 1500, 1500, 1500}}, // bottom-right corner
      {{2000, 1500}, {1250, 750, 1500, 1500}},  // inside: unchanged
  };
  for (const Row &row : rows) {
    makeSession(grayImage(4000, 3000), {{"sq", 1.0f}});
    FCTargetPtr t = targetById("sq");
    t->zoom = 2.0f;
    t->customCenter = row.customCenter;
    FCSession::currentTargetId() = "sq";
    Panel panel(imageSize);
    panel.vc.redrawRects();
    ASSERT_NE(panel.vc.imgRectImage->drawNormalizedRectView(), nullptr);
    EXPECT_TRUE(panel.vc.imgRectImage->isVisibleTo(&panel.vc));
    const QRectF drawn = panel.mainRectInImage(imageSize);
    // Whole view points: within one point (five image pixels) of the exact rectangle.
    EXPECT_NEAR(drawn.left(), row.expected.left(), 6.0) << row.customCenter.x();
    EXPECT_NEAR(drawn.top(), row.expected.top(), 6.0);
    EXPECT_NEAR(drawn.width(), row.expected.width(), 6.0);
    EXPECT_NEAR(drawn.height(), row.expected.height(), 6.0);
    EXPECT_GE(drawn.left(), -0.5);
    EXPECT_LE(drawn.right(), imageSize.width() + 0.5);
    EXPECT_LE(drawn.bottom(), imageSize.height() + 0.5);
    QVRoundedRectangleView *v = panel.vc.imgRectImage->drawNormalizedRectView();
    EXPECT_EQ(v->lineWidth(), 4.0);
    EXPECT_EQ(v->color(), FCSourceImageVC::cropColor());
  }
}

TEST(FCSourceImageVC, OutlinesRegionsInTheirKindsColoursAndTheCentreSquare) {
  const std::vector<QVSemanticRect> regions = {
      {QRectF(1000, 500, 400, 400), kFace, 0.9f},
      {QRectF(1100, 600, 80, 40), kEyes, 0.8f},
      {QRectF(200, 200, 1600, 1200), kAttention, 0.5f},
  };
  makeSession(grayImage(4000, 3000), {{"sq", 1.0f}}, regions);
  FCSession::currentTargetId() = "sq";
  Panel panel(QSizeF(4000, 3000));
  // Every region (View > All Regions): the attention area weighs too little beside the eyes
  // to be drawn otherwise.
  panel.vc.setAllRegionsVisible(true);
  panel.vc.redrawRects();
  const auto &extra = panel.vc.imgRectImage->additionalRectViewList();
  ASSERT_EQ(extra.size(), regions.size() + 1);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const FCSourceImageVC::OutlineStyle style = FCSourceImageVC::regionStyle(regions[i].kind);
    EXPECT_EQ(extra[i]->color(), style.line) << i;
    EXPECT_EQ(extra[i]->lineWidth(), style.width) << i;
    EXPECT_EQ(extra[i]->haloColor(), style.halo) << i;
  }
  EXPECT_EQ(panel.vc.hiddenRegionCount(), 0);
  panel.vc.setAllRegionsVisible(false);
  panel.vc.redrawRects();
  EXPECT_EQ(extra.size(), regions.size()) << "the attention area is left out";
  EXPECT_EQ(panel.vc.hiddenRegionCount(), 1);
  panel.vc.setAllRegionsVisible(true);
  panel.vc.redrawRects();
  // The centre square: side (4000 + 3000) / 100 = 70 image pixels (14 view points at the
  // 800 / 4000 scale), corner radius 70 / 25 = 2.8.
  QVRoundedRectangleView *square = extra.back();
  EXPECT_EQ(square->color(), FCSourceImageVC::centerColor());
  EXPECT_DOUBLE_EQ(square->cornerRadius(), 2.8);
  EXPECT_NEAR(square->width(), 14, 1);
  EXPECT_NEAR(square->height(), 14, 1);
  EXPECT_EQ(FCSourceImageVC::centerSquare(QPointF(2000, 1500), QSizeF(4000, 3000)),
            QRectF(1965, 1465, 70, 70));
}

TEST(FCSourceImageVC, OutlineStylesAreThoseOfTheTable) {
  struct Row {
    int kind;
    int r, g, b;
    double alpha, width;
  };
  // Light lines, each kind its own colour; the many object and attention boxes faint and fine.
  const Row rows[] = {{kAttention, 255, 255, 255, 0.8, 1.0}, {kObject, 255, 236, 140, 0.85, 1.0},
                      {kFace, 64, 220, 255, 1.0, 2.0},       {kPet, 255, 170, 60, 1.0, 2.0},
                      {kEyes, 170, 255, 90, 1.0, 1.0},       {kLips, 255, 130, 215, 1.0, 1.0}};
  for (const Row &row : rows) {
    const FCSourceImageVC::OutlineStyle s = FCSourceImageVC::regionStyle(row.kind);
    EXPECT_EQ(s.line.red(), row.r) << row.kind;
    EXPECT_EQ(s.line.green(), row.g) << row.kind;
    EXPECT_EQ(s.line.blue(), row.b) << row.kind;
    EXPECT_NEAR(s.line.alphaF(), row.alpha, 0.01) << row.kind;
    EXPECT_EQ(s.width, row.width) << row.kind;
    EXPECT_EQ(s.halo.rgb() & 0xffffff, 0u) << "a black halo";
  }
  EXPECT_EQ(FCSourceImageVC::cropStyle().width, 4.0);
  EXPECT_EQ(FCSourceImageVC::cropColor(), QColor(255, 69, 58));
}

// The resolution is the one the session read: an image made in memory of another size than the
// file shows that the file is not read again.
TEST(FCSourceImageVC, TagsShowNameSizeAndTheSessionsResolution) {
  FCSourceImageVC vc;
  QCoreApplication::processEvents(); // the panel empties its tags once it is up
  const fs::path file = fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg"; // 512 x 600
  const FCSessionPtr session = makeSession(grayImage(4000, 3000), {});
  session->sourceImageURL = file;
  vc.updateFileTags(file);
  EXPECT_EQ(vc.tagFileName->text(), "portrait_grace_hopper.jpg");
  EXPECT_FALSE(vc.tagFileSize->text().isEmpty());
  EXPECT_EQ(vc.tagImageResolution->text().toStdString(),
            FCSourceImageVC::resolutionText(QSizeF(4000, 3000)));
  EXPECT_EQ(FCSourceImageVC::resolutionText(QSizeF(4000, 3000)),
            QVImageHelper::getReadableImageSize(QSizeF(4000, 3000)) + " [" +
                QVImageHelper::getReadableRatio(QSizeF(4000, 3000)) + "]");
  // No file: all three empty (and so hidden).
  vc.updateFileTags(std::nullopt);
  EXPECT_TRUE(vc.tagFileName->text().isEmpty());
  EXPECT_TRUE(vc.tagFileSize->text().isEmpty());
  EXPECT_TRUE(vc.tagImageResolution->text().isEmpty());
  // A file that is not the current session's (a batch moved on): its name, no resolution, and
  // no stale one either.
  vc.updateFileTags(file);
  vc.updateFileTags(fs::path(TAVOLUX_TEST_DATA) / "portrait_astronaut.png");
  EXPECT_EQ(vc.tagFileName->text(), "portrait_astronaut.png");
  EXPECT_TRUE(vc.tagImageResolution->text().isEmpty());
  // No session at all.
  FCSession::setCurrent(nullptr);
  vc.updateFileTags(file);
  EXPECT_EQ(vc.tagFileName->text(), "portrait_grace_hopper.jpg");
  EXPECT_TRUE(vc.tagImageResolution->text().isEmpty());
}

// The centre square stands where the target says its centre of gravity is: the regions' centres
// weighted by the target's own preset, the image's centre when nothing weighs.
TEST(FCSourceImageVC, CentreSquareStandsOnTheTargetsCentreOfGravity) {
  const QSizeF imageSize(4000, 3000);
  const QVSemanticRect face(QRectF(1000, 500, 400, 400), kFace, 0.9f, 0.5f); // centre 1200, 700
  const QVSemanticRect attention(QRectF(200, 200, 1600, 1200), kAttention, 0.5f); // 1000, 800
  const QVSemanticRect eyes(QRectF(3000, 2000, 200, 100), kEyes, 0.8f);           // 3100, 2050
  const QVSemanticRect lips(QRectF(3050, 2300, 100, 50), kLips, 0.8f);            // 3100, 2325
  const QVSemanticRect object(QRectF(0, 0, 400, 400), kObject, 0.8f);             // 200, 200
  struct Row {
    const char *name;
    std::vector<QVSemanticRect> regions;
    bool facesByScore;
    float objectWeight;
    QPointF expected;
  };
  const Row rows[] = {
      {"face 30 and attention 1",
       {face, attention},
       false,
       0.25f,
       {(1200.0 * 30 + 1000) / 31, (700.0 * 30 + 800) / 31}},
      {"the face weighed by its score 0.5",
       {face, attention},
       true,
       0.25f,
       {(1200.0 * 15 + 1000) / 16, (700.0 * 15 + 800) / 16}},
      {"eyes 400 and lips 100", {eyes, lips}, false, 0.25f, {3100, (2050.0 * 4 + 2325) / 5}},
      {"an object weighing nothing: the image's centre", {object}, false, 0.0f, {2000, 1500}},
  };
  for (const Row &row : rows) {
    makeSession(grayImage(4000, 3000), {{"sq", 1.0f}}, row.regions);
    const FCTargetPtr t = FCSession::targetById("sq");
    ASSERT_TRUE(t);
    t->analysisPreset = std::make_shared<QVImageAnalysisPreset>(row.objectWeight, 1.0f, 30.0f, 1.0f,
                                                                400.0f, 100.0f, row.facesByScore);
    EXPECT_NEAR(t->centerOfGravity().x(), row.expected.x(), 1e-3) << row.name;
    EXPECT_NEAR(t->centerOfGravity().y(), row.expected.y(), 1e-3) << row.name;
    FCSession::currentTargetId() = "sq";
    Panel panel(imageSize);
    panel.vc.setAllRegionsVisible(true); // a region that weighs nothing too
    panel.vc.redrawRects();
    const auto &extra = panel.vc.imgRectImage->additionalRectViewList();
    ASSERT_EQ(extra.size(), row.regions.size() + 1) << row.name;
    // Whole view points: within one point (five image pixels) of the exact centre.
    const QPointF drawn = panel.inImage(extra.back(), imageSize).center();
    EXPECT_NEAR(drawn.x(), row.expected.x(), 6.0) << row.name;
    EXPECT_NEAR(drawn.y(), row.expected.y(), 6.0) << row.name;
  }
}

TEST(FCSourceImageVC, RedrawsWhenThePreviewReportsAChangedRectangle) {
  makeSession(grayImage(4000, 3000), {{"sq", 1.0f}});
  FCSession::currentTargetId() = "sq";
  Panel panel(QSizeF(4000, 3000)); // placing the overlay after an analysis draws at once
  EXPECT_NE(panel.vc.imgRectImage->drawNormalizedRectView(), nullptr);
  panel.vc.imgRectImage->removeAllRects();
  QVNotify::notify(FCNotification::kTargetRectChanged);
  EXPECT_NE(panel.vc.imgRectImage->drawNormalizedRectView(), nullptr);
}

// Drops: local files with an accepted extension only, the rest of a mixed drop left out.
TEST(FCSourceImageVC, DropAreaTakesTheAcceptedLocalFilesOfADrop) {
  FCSourceImageVC vc;
  const QString dir = TestEnv::root() + "/drop";
  QDir().mkpath(dir);
  for (const char *name : {"a.jpg", "notes.txt", "C.PNG", "clip.gif"}) {
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QList<QUrl> urls = {QUrl::fromLocalFile(dir + "/a.jpg"),
                            QUrl::fromLocalFile(dir + "/notes.txt"),
                            QUrl("https://example.org/b.jpg"), QUrl::fromLocalFile(dir + "/C.PNG"),
                            QUrl::fromLocalFile(dir + "/clip.gif")};
  const std::vector<std::string> expected = {(dir + "/a.jpg").toStdString(),
                                             (dir + "/C.PNG").toStdString()};
  EXPECT_EQ(vc.drgDragArea->acceptedFiles(urls), expected);
  EXPECT_TRUE(
      vc.drgDragArea->acceptedFiles(QList<QUrl>{QUrl("https://example.org/b.jpg")}).empty());
  EXPECT_TRUE(vc.drgDragArea->isAnimating());
}

// While a run works behind the progress sheet the targets belong to the image being loaded,
// not to the picture still shown: reports from the preview then draw nothing.
TEST(FCSourceImageVC, DrawsNoOutlinesWhileARunIsInProgress) {
  makeSession(grayImage(4000, 3000), {{"sq", 1.0f}});
  FCSession::currentTargetId() = "sq";
  Panel panel(QSizeF(4000, 3000));
  panel.vc.imgRectImage->removeAllRects();
  bool appeared = false;
  QVProgressVC::showAsModal("Progress", "Analyzing Image...", "Loading...", "",
                            [&] { appeared = true; });
  ASSERT_TRUE(TestEnv::waitFor([&] { return appeared; }));
  QVNotify::notify(FCNotification::kTargetRectChanged);
  EXPECT_EQ(panel.vc.imgRectImage->drawNormalizedRectView(), nullptr);
  QVProgressVC::hide();
  ASSERT_TRUE(TestEnv::waitFor([] { return QVProgressVC::shared() == nullptr; }));
  QVNotify::notify(FCNotification::kTargetRectChanged);
  EXPECT_NE(panel.vc.imgRectImage->drawNormalizedRectView(), nullptr);
}
