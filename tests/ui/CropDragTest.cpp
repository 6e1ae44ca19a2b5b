// SPDX-License-Identifier: Apache-2.0
// One way of moving a crop: a drag in the preview, an arrow key there and a drag of the crop's
// frame on the source photo all move the crop the way the pointer (or the arrow) goes.
#include "WindowFixture.h"
#include "kits/common/QVNotify.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVAnimDragArea.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "ui/FCSelection.h"
#include "ui/FCSourceImageVC.h"
#include "ui/targets/FCTargetListVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QUndoStack>
#include <functional>

using namespace UiFixtures;

namespace {

QPointF centreOf(const std::string &id) {
  return targetById(id)->getFinalCropRect().center();
}

// The preview alone: each way of moving, and the way the crop goes.
TEST(CropMoves, DragAndArrowKeysInThePreviewMoveTheCropTheSameWay) {
  // A square crop moves left and right on a landscape photo, a wide one up and down.
  makeSession(grayImage(3000, 2000), {{"sq", 1.0f}, {"wide", 3.0f}});
  FCCroppedImageVC vc;
  vc.resize(700, 560);
  vc.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&vc));
  QVBoundedScrollView *view = vc.imgCroppedImage;
  const auto show = [&](const std::string &id) {
    FCSession::currentTargetId() = id;
    vc.showTarget(false);
    return TestEnv::waitFor([&] { return view->hasImage() && !view->viewportRect().isEmpty(); },
                            10000);
  };
  const auto drag = [&](QPointF by) {
    TestEnv::dragBy(view, view->viewportRect().center(), by, 4);
  };
  const auto arrow = [&](Qt::Key key) {
    view->setFocus();
    QTest::keyClick(view, key);
  };
  const struct {
    const char *what;
    std::string id;
    std::function<void()> act;
    QPointF way; // the way the crop must go
  } rows[] = {
      {"drag right",
       "sq",
       [&] {
         drag({40, 0});
       },
       {1, 0}},
      {"arrow right", "sq", [&] { arrow(Qt::Key_Right); }, {1, 0}},
      {"drag left",
       "sq",
       [&] {
         drag({-40, 0});
       },
       {-1, 0}},
      {"arrow left", "sq", [&] { arrow(Qt::Key_Left); }, {-1, 0}},
      {"drag down",
       "wide",
       [&] {
         drag({0, 30});
       },
       {0, 1}},
      {"arrow down", "wide", [&] { arrow(Qt::Key_Down); }, {0, 1}},
      {"drag up",
       "wide",
       [&] {
         drag({0, -30});
       },
       {0, -1}},
      {"arrow up", "wide", [&] { arrow(Qt::Key_Up); }, {0, -1}},
  };
  for (const auto &row : rows) {
    ASSERT_TRUE(show(row.id)) << row.what;
    const QPointF before = centreOf(row.id);
    row.act();
    const QPointF moved = centreOf(row.id) - before;
    EXPECT_GT(moved.x() * row.way.x() + moved.y() * row.way.y(), 1.0) << row.what;
    EXPECT_NEAR(moved.x() * row.way.y() + moved.y() * row.way.x(), 0.0, 1e-6) << row.what;
    // The preview shows the crop that will be written.
    EXPECT_TRUE(TestEnv::waitFor([&] {
      return vc.cropRect == targetById(row.id)->getFinalCropRect();
    })) << row.what;
  }
}

// The main window with a landscape photo on show and the square size current.
class FrameDrag : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    QVTargetSizeList::list = {size("sq", 1.0f), size("wide", 2.0f)};
    makeSession(grayImage(1200, 800), {{"sq", 1.0f}, {"wide", 2.0f}});
    FCSession::targetsFollowList();
    QVNotify::notify(FCNotification::kNewImage);
    main->targetListVC->reloadData();
    main->sourceImageVC->showSourceImage();
    main->sourceImageVC->updateSourceImageRect();
    fcMakeCurrent("sq");
    ASSERT_TRUE(TestEnv::waitFor([&] {
      return main->croppedImageVC->target == targetById("sq") &&
             main->sourceImageVC->cropFrameRect().has_value();
    }));
  }
  // Image pixels per screen point on the fitted photo.
  double scale() const { return 1200.0 / main->sourceImageVC->sourceImageRect->width(); }
  ::testing::AssertionResult outlineIsCrop() const {
    QVOverRectView *overlay = main->sourceImageVC->imgRectImage;
    const QRectF n = QVImageHelper::getNormalizedTo1Rect(QRectF(0, 0, 1200, 800), centreCrop());
    const QRectF shown = overlay->normalizedTo1Rect();
    if (std::abs(shown.center().x() - n.center().x()) > 0.01 ||
        std::abs(shown.center().y() - n.center().y()) > 0.01)
      return ::testing::AssertionFailure() << "the outline is elsewhere";
    return ::testing::AssertionSuccess();
  }
  static QRectF centreCrop() { return targetById("sq")->getFinalCropRect(); }
  QVAnimDragArea *area() const { return main->sourceImageVC->drgDragArea; }
};

TEST_F(FrameDrag, DraggingTheFrameOnThePhotoMovesTheCropAndThePreviewFollows) {
  const QPointF before = centreOf("sq");
  const QRectF frame = *main->sourceImageVC->cropFrameRect();
  TestEnv::dragBy(area(), frame.center(), QPointF(-60, 0), 6);
  const QPointF after = centreOf("sq");
  EXPECT_NEAR(after.x() - before.x(), -60 * scale(), 1.0)
      << "with the pointer, at the photo's scale";
  EXPECT_DOUBLE_EQ(after.y(), before.y());
  EXPECT_TRUE(TestEnv::waitFor([&] { return main->croppedImageVC->cropRect == centreCrop(); }))
      << "the preview shows the moved crop";
  EXPECT_TRUE(TestEnv::waitFor([&] { return bool(outlineIsCrop()); }));
  // One drag, one step back.
  QUndoStack *undo = main->croppedImageVC->undoStack();
  ASSERT_EQ(undo->count(), 1);
  undo->undo();
  EXPECT_EQ(centreOf("sq"), before);
}

TEST_F(FrameDrag, TheFrameStaysInsideThePhotoAndOnlyItsOwnPressMovesIt) {
  const QRectF frame = *main->sourceImageVC->cropFrameRect();
  // Far past the left edge: the crop stops at it.
  TestEnv::dragBy(area(), frame.center(), QPointF(-2000, 0), 8);
  EXPECT_DOUBLE_EQ(centreCrop().left(), 0.0);
  // Back to the right: it follows again from the edge the pointer left it at.
  const QPointF atEdge = centreOf("sq");
  const QRectF moved = *main->sourceImageVC->cropFrameRect();
  TestEnv::dragBy(area(), moved.center(), QPointF(30, 0), 3);
  EXPECT_NEAR(centreOf("sq").x() - atEdge.x(), 30 * scale(), 1.0);
  // A press beside the frame (the wide photo leaves room right of the square) moves nothing.
  const QRectF now = *main->sourceImageVC->cropFrameRect();
  const QPointF outside(now.right() + 20, now.center().y());
  ASSERT_LT(outside.x(), main->sourceImageVC->sourceImageRect->right());
  const QPointF still = centreOf("sq");
  TestEnv::dragBy(area(), outside, QPointF(-40, 0), 3);
  EXPECT_EQ(centreOf("sq"), still);
}

} // namespace
