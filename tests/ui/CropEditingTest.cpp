// SPDX-License-Identifier: Apache-2.0
// Editing crops in the window: undo and redo of moves and zooms, reset to the automatic
// placement, the composition guides and their menu items, and a refused file that leaves the
// photo on show as it was.
#include "UiFixtures.h"
#include "WindowFixture.h"
#include "app/AppDelegate.h"
#include "app/TavoluxMainVC.h"
#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "kits/widgets/QVOverRectView.h"
#include "kits/widgets/QVProgressVC.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "support/Windows.h"
#include "ui/FCSourceImageVC.h"
#include "ui/targets/FCTargetListVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace UiFixtures;

namespace {

struct Preview {
  FCCroppedImageVC vc;
  QVBoundedScrollView *view = vc.imgCroppedImage;
  Preview() {
    vc.resize(700, 560);
    vc.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&vc));
  }
  bool show(const std::string &id) {
    FCSession::currentTargetId() = id;
    vc.showTarget(false);
    return TestEnv::waitFor([&] { return view->hasImage() && !view->viewportRect().isEmpty(); },
                            10000);
  }
  QPointF middle() const { return view->viewportRect().center(); }
  void wheel(int notches) { TestEnv::ctrlWheel(view, middle(), notches); }
  void drag(const QPointF &by) { TestEnv::dragBy(view, middle(), by, 4); }
  void arrow(Qt::Key key) {
    view->setFocus();
    QTest::keyClick(view, key);
  }
};

FCCropState stateOf(const std::string &id) {
  return FCCropState::of(*targetById(id));
}

// A photo with one face on the left; "face" frames it in close-up, "sq" and "wide" do not.
FCSessionPtr photoWithAFace() {
  const FCSessionPtr session =
      makeSession(grayImage(3000, 2000), {{"sq", 1.0f}, {"wide", 16.0f / 9.0f}, {"face", 1.0f}},
                  {{QRectF(500, 600, 300, 300), kFace, 0.9f}});
  const FCTargetPtr face = targetById("face");
  face->targetSize->autoCloseUp() = QVTargetSize::AutoCloseUp{true, 0.5f};
  face->performAutoCloseUp();
  return session;
}

} // namespace

// Each change to a crop is one step back with Undo and forward again with Redo; successive
// zooms (or arrow moves) of one size are one step, a drag from press to release is one.
TEST(CropEditing, UndoAndRedoStepThroughMovesAndZooms) {
  photoWithAFace();
  Preview p;
  ASSERT_TRUE(p.show("sq"));
  QUndoStack *stack = p.vc.undoStack();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->count(), 0);
  struct Step {
    const char *what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"three wheel notches",
       [&] {
         for (int i = 0; i < 3; ++i)
           p.wheel(1);
       }},
      {"a drag", [&] { p.drag(QPointF(-60, 25)); }},
      {"two arrow keys",
       [&] {
         p.arrow(Qt::Key_Right);
         p.arrow(Qt::Key_Down);
       }},
      {"the slider", [&] { p.vc.sldZoom->setValue(p.vc.sldZoom->value() + 5); }},
      {"another drag", [&] { p.drag(QPointF(40, -30)); }},
  };
  std::vector<FCCropState> states = {stateOf("sq")};
  for (const Step &step : steps) {
    step.act();
    EXPECT_NE(stateOf("sq"), states.back()) << step.what;
    states.push_back(stateOf("sq"));
    EXPECT_EQ(stack->count(), int(states.size()) - 1) << step.what << " is one step";
  }
  for (int i = int(states.size()) - 2; i >= 0; --i) {
    stack->undo();
    EXPECT_EQ(stateOf("sq"), states[std::size_t(i)]) << "undo to " << i;
    // The preview shows the state undone to.
    EXPECT_DOUBLE_EQ(p.view->zoom(), double(states[std::size_t(i)].zoom)) << i;
    const QRectF crop = targetById("sq")->getFinalCropRect();
    EXPECT_NEAR(p.view->visibleImageRect().center().x(), crop.center().x(), 1e-3) << i;
    EXPECT_NEAR(p.view->visibleImageRect().center().y(), crop.center().y(), 1e-3) << i;
  }
  EXPECT_FALSE(stack->canUndo());
  for (std::size_t i = 1; i < states.size(); ++i) {
    stack->redo();
    EXPECT_EQ(stateOf("sq"), states[i]) << "redo to " << i;
  }
  // Zooming back to where the zooms began leaves nothing to undo for them.
  stack->clear();
  const float zoom = targetById("sq")->zoom;
  p.wheel(2);
  p.vc.zoomTo(zoom);
  EXPECT_FALSE(stack->canUndo());
}

// An undo step of a size that is not on show brings that size on show.
TEST(CropEditing, UndoingAnotherSizesChangeShowsThatSize) {
  photoWithAFace();
  Preview p;
  ASSERT_TRUE(p.show("wide"));
  const FCCropState before = stateOf("wide");
  p.wheel(3);
  ASSERT_TRUE(p.show("sq"));
  p.vc.undoStack()->undo();
  EXPECT_EQ(stateOf("wide"), before);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("wide"));
  EXPECT_TRUE(TestEnv::waitFor([&] { return p.vc.target == targetById("wide"); }));

  // A size removed since: its step changes nothing and shows nothing.
  p.vc.undoStack()->redo();
  ASSERT_TRUE(p.show("sq"));
  const FCTargetPtr wide = targetById("wide");
  const FCCropState redone = FCCropState::of(*wide);
  auto &list = FCSession::targetList();
  list.erase(std::find(list.begin(), list.end(), wide));
  p.vc.undoStack()->undo();
  EXPECT_EQ(FCCropState::of(*wide), redone);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("sq"));
  EXPECT_EQ(p.vc.target, targetById("sq"));
}

// Reset Crop puts the size on show back where the automatic placement puts it (its close-up
// included); Reset All Crops does so for every size. Both are undone in one step.
TEST(CropEditing, ResetPutsCropsBackWhereTheAutomaticPlacementPutsThem) {
  photoWithAFace();
  const std::map<std::string, FCCropState> automatic = {
      {"sq", stateOf("sq")}, {"wide", stateOf("wide")}, {"face", stateOf("face")}};
  EXPECT_TRUE(automatic.at("face").customCenter.has_value()) << "the close-up framed the face";
  EXPECT_GT(automatic.at("face").zoom, 1.0f);
  Preview p;
  for (const char *id : {"sq", "wide", "face"}) {
    ASSERT_TRUE(p.show(id));
    p.wheel(2);
    p.drag(QPointF(30, 20));
    ASSERT_NE(stateOf(id), automatic.at(id)) << id;
  }
  const std::map<std::string, FCCropState> edited = {
      {"sq", stateOf("sq")}, {"wide", stateOf("wide")}, {"face", stateOf("face")}};

  // The size on show: "face".
  p.vc.resetCrop();
  EXPECT_EQ(stateOf("face"), automatic.at("face"));
  EXPECT_EQ(stateOf("sq"), edited.at("sq"));
  EXPECT_DOUBLE_EQ(p.view->zoom(), double(automatic.at("face").zoom));
  p.vc.undoStack()->undo();
  EXPECT_EQ(stateOf("face"), edited.at("face"));

  p.vc.resetAllCrops();
  for (const auto &[id, state] : automatic)
    EXPECT_EQ(stateOf(id), state) << id;
  p.vc.undoStack()->undo();
  for (const auto &[id, state] : edited)
    EXPECT_EQ(stateOf(id), state) << id;
  p.vc.undoStack()->redo();
  EXPECT_EQ(stateOf("sq"), automatic.at("sq"));
  // Nothing to reset: no step.
  const int steps = p.vc.undoStack()->count();
  p.vc.resetAllCrops();
  EXPECT_EQ(p.vc.undoStack()->count(), steps);
}

// The steps belong to the photo they were made on: a new photo starts with none.
TEST(CropEditing, ANewPhotoStartsWithNothingToUndo) {
  photoWithAFace();
  Preview p;
  ASSERT_TRUE(p.show("sq"));
  p.wheel(2);
  ASSERT_TRUE(p.vc.undoStack()->canUndo());
  QVNotify::notify(FCNotification::kNewImage);
  EXPECT_TRUE(TestEnv::waitFor([&] { return !p.vc.undoStack()->canUndo(); }));
  p.wheel(2);
  ASSERT_TRUE(p.vc.undoStack()->canUndo());
  QVNotify::notify(FCNotification::kBatchCompleted);
  EXPECT_TRUE(TestEnv::waitFor([&] { return !p.vc.undoStack()->canUndo(); }));
}

namespace {

// The main window with a photo open, its outline and regions drawn.
class CropWindow : public MainWindowTest {
protected:
  void openPhoto() {
    QVTargetSizeList::list = {size("A", 1.0f), size("B", 2.0f)};
    makeSession(grayImage(400, 300), {{"A", 1.0f}, {"B", 2.0f}}, regions);
    FCSession::targetsFollowList();
    FCSession::currentTargetId() = "A";
    main->sourceImageVC->showSourceImage();
    main->sourceImageVC->updateSourceImageRect();
    QVNotify::notify(FCNotification::kTargetListSelected);
    QApplication::processEvents();
  }
  QAction *action(const char *name) const {
    for (QAction *a : delegate->mainWindow()->menuBar()->findChildren<QAction *>())
      if (a->objectName() == name)
        return a;
    return delegate->findChild<QAction *>(name);
  }

  const std::vector<QVSemanticRect> regions = {{QRectF(40, 30, 60, 60), kFace, 0.9f},
                                               {QRectF(200, 100, 120, 90), kObject, 0.6f}};
};

} // namespace

// A file that is not opened leaves the window as it was: the photo's crop outline and its
// regions stay drawn over it.
TEST_F(CropWindow, ARefusedFileLeavesTheOutlineAndTheRegionsOfThePhotoOnShow) {
  openPhoto();
  // The preview has reported its rectangle and has nothing new to report: nothing but the
  // mend draws the outlines again.
  QVBoundedScrollView *preview = main->croppedImageVC->imgCroppedImage;
  ASSERT_TRUE(TestEnv::waitFor([&] { return preview->isPolling(); }));
  preview->reportVisibleRect();
  QVOverRectView *overlay = main->sourceImageVC->imgRectImage;
  ASSERT_TRUE(TestEnv::waitFor([&] { return overlay->isVisible(); }));
  ASSERT_NE(overlay->drawNormalizedRectView(), nullptr);
  const QRect outline = overlay->drawNormalizedRectView()->geometry();
  ASSERT_EQ(overlay->additionalRectViewList().size(), regions.size() + 1);

  const fs::path fake = fs::path(TestEnv::root().toStdString()) / "fake.jpg";
  std::ofstream(fake) << "not a picture at all";
  main->sourceImageVC->openFiles({fake});
  ASSERT_TRUE(TestEnv::waitFor([] { return TestEnv::openMessageBox() != nullptr; }, 10000));
  EXPECT_TRUE(TestEnv::openMessageBox()->text().contains("was not opened"));
  TestEnv::openMessageBox()->close();
  ASSERT_TRUE(TestEnv::waitFor([] { return QVProgressVC::shared() == nullptr; }));
  QApplication::processEvents();

  EXPECT_TRUE(overlay->isVisible());
  ASSERT_NE(overlay->drawNormalizedRectView(), nullptr);
  EXPECT_EQ(overlay->drawNormalizedRectView()->geometry(), outline);
  EXPECT_EQ(overlay->additionalRectViewList().size(), regions.size() + 1);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("A"));
}

// The Edit menu's crop items and the View menu's guides, with their keys; the guides are off at
// first and stay as the user left them.
TEST_F(CropWindow, MenuItemsUndoResetAndShowTheGuides) {
  struct Row {
    const char *name;
    const char *keys;
  };
  const Row rows[] = {{"mnuUndo", "Ctrl+Z"},
                      {"mnuRedo", "Ctrl+Shift+Z"},
                      {"mnuResetCrop", ""},
                      {"mnuResetAllCrops", ""},
                      {"mnuGuides", "Ctrl+G"}};
  for (const Row &row : rows) {
    QAction *a = action(row.name);
    ASSERT_NE(a, nullptr) << row.name;
    EXPECT_EQ(a->shortcut(), QKeySequence(row.keys)) << row.name;
  }
  EXPECT_TRUE(delegate->viewMenu->actions().contains(action("mnuGuides")));

  openPhoto();
  FCCroppedImageVC *preview = main->croppedImageVC;
  ASSERT_TRUE(TestEnv::waitFor([&] { return preview->target == targetById("A"); }));
  const FCCropState automatic = stateOf("A");
  EXPECT_FALSE(action("mnuUndo")->isEnabled());
  preview->zoomTo(2.5f);
  EXPECT_TRUE(action("mnuUndo")->isEnabled());
  action("mnuUndo")->trigger();
  EXPECT_EQ(stateOf("A"), automatic);
  action("mnuRedo")->trigger();
  EXPECT_FLOAT_EQ(targetById("A")->zoom, 2.5f);
  action("mnuResetCrop")->trigger();
  EXPECT_EQ(stateOf("A"), automatic);
  preview->zoomTo(3.0f);
  FCSession::currentTargetId() = "B";
  QVNotify::notify(FCNotification::kTargetListSelected);
  ASSERT_TRUE(TestEnv::waitFor([&] { return preview->target == targetById("B"); }));
  action("mnuResetAllCrops")->trigger();
  EXPECT_EQ(stateOf("A"), automatic);
  EXPECT_EQ(preview->target, targetById("B")) << "a reset keeps the size on show";
  // In the search field Ctrl+Z undoes the typing, not a crop.
  preview->zoomTo(2.0f);
  QLineEdit *search = main->targetListVC->srcSearch;
  search->setFocus();
  QTest::keyClicks(search, "sq");
  QTest::keyClick(search, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(search->text().isEmpty());
  EXPECT_FLOAT_EQ(targetById("B")->zoom, 2.0f);
  QTest::keyClick(preview->imgCroppedImage, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(targetById("B")->zoom, 1.0f);

  QAction *guides = action("mnuGuides");
  EXPECT_TRUE(guides->isCheckable());
  EXPECT_FALSE(guides->isChecked());
  EXPECT_FALSE(preview->imgCroppedImage->guidesVisible());
  guides->trigger();
  EXPECT_TRUE(preview->imgCroppedImage->guidesVisible());
  EXPECT_EQ(prefs_getValueString(FCCroppedImageVC::kGuidesKey, ""), "1");
  // A new window (the next start) shows them too, and its menu item says so.
  delegate.reset();
  delegate = std::make_unique<AppDelegate>();
  EXPECT_TRUE(delegate->mainVC()->croppedImageVC->guidesVisible());
  EXPECT_TRUE(action("mnuGuides")->isChecked());
  action("mnuGuides")->trigger();
  EXPECT_FALSE(delegate->mainVC()->croppedImageVC->guidesVisible());
}
