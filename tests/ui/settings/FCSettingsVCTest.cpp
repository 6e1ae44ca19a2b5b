// SPDX-License-Identifier: Apache-2.0
// The settings window and its three panes: scales of the sliders, when each pane writes the
// settings, and the destination folder.
#include "ui/settings/FCSettingsVC.h"
#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/widgets/QVCheckButton.h"
#include "kits/widgets/QVRoundedRectButton.h"
#include "kits/widgets/QVSlider.h"
#include "kits/widgets/QVTabBarView.h"
#include "kits/widgets/QVTabView.h"
#include "kits/widgets/QVTextField.h"
#include "model/FCNotifications.h"
#include "model/FCSettings.h"
#include "ui/settings/FCAnalysisSettingsVC.h"
#include "ui/settings/FCExportSettingsVC.h"
#include "ui/settings/FCFaceLandmarksSettingsVC.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <set>

namespace {

// Drives the settings window through its own widgets and checks where each change lands: in the
// live settings of FCSettings::current(), in the preferences string under kKey, or in a label. The
// fixture opens a new window for each test; a test brings up a pane by its index, moves a control,
// then looks at once or after switching to another pane. That switch matters because the panes
// save at different moments: Analysis and Export when they disappear, Face Landmarks at each
// change. To tell whether a write happened, tests first put a known string under kKey and see if
// it survives.
constexpr const char *kKey = "Tavolux.FCSettings";
// Lives outside the fixture and so outlasts each test; SetUp zeroes it before the window opens, so
// a count covers one window's whole life.
std::atomic<int> g_selectedPosts{0};

class Settings : public ::testing::Test {
protected:
  void SetUp() override {
    g_selectedPosts = 0;
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    vc = FCSettingsVC::showSheet(window.get());
    EXPECT_TRUE(TestEnv::waitFor([this] { return vc->isVisible(); }));
  }
  void TearDown() override {
    // Null when the test itself closed the window and it was deleted, as after OK.
    if (vc)
      vc->close();
    window.reset();
    // Runs what closing left in the queue while the fixture's members, the subscription among
    // them, still exist.
    QApplication::processEvents();
  }

  QVNotify::Subscription selectedPosts{FCNotification::kTargetListSelected,
                                       [] { ++g_selectedPosts; }};

  // Changing the index also makes the pane shown before disappear, which is what triggers its
  // save. The result is null when the pane at that index is not a Pane, so callers assert on it
  // before use.
  template <class Pane> Pane *show(int index) {
    vc->tabView->setCurrentIndex(index);
    return qobject_cast<Pane *>(vc->tabView->pane(index));
  }
  // Reads the preferences anew, so it shows only what was written; current() also holds changes
  // not yet saved. Null is possible and is checked before use.
  static std::shared_ptr<FCSettings> stored() { return FCSettings::load(); }
  // A reference into the live settings, not a copy: assigning through it changes what a pane reads
  // next.
  static QVImageAnalysisPreset &weights() { return *FCSettings::current().analysis->weights; }

  std::unique_ptr<QWidget> window;
  // Clears itself when the window is deleted, which lets a test wait for that and TearDown skip
  // it.
  QPointer<FCSettingsVC> vc;
};

TEST_F(Settings, WindowHasThreePanesAndOk) {
  EXPECT_TRUE(FCSettingsVC::exists());
  EXPECT_EQ(vc->objectName(), "FCSettingsVC");
  EXPECT_EQ(vc->windowModality(), Qt::WindowModal);
  const struct {
    const char *title;
    int width;
    const char *pane;
  } rows[] = {{"Analysis", 100, "FCAnalysisSettingsVC"},
              {"Face Landmarks", 160, "FCFaceLandmarksSettingsVC"},
              {"Export", 90, "FCExportSettingsVC"}};
  QVTabBarView *tabs = vc->tabView->tabBar();
  // Fatal on purpose, since the loop below indexes both the tabs and the three rows.
  ASSERT_EQ(tabs->count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tabs->tabTitle(i), rows[i].title);
    EXPECT_EQ(tabs->tabWidth(i), rows[i].width);
    EXPECT_EQ(vc->tabView->pane(i)->objectName(), rows[i].pane);
  }
  EXPECT_EQ(vc->tabView->currentIndex(), 0);
  // Goes through the tab bar rather than setCurrentIndex, so it also covers the link from a tab to
  // its pane.
  tabs->clickTab(2);
  EXPECT_EQ(vc->tabView->currentIndex(), 2);
  EXPECT_TRUE(vc->tabView->pane(2)->isVisible());
}

TEST_F(Settings, AnalysisSlidersScaleTheirWeights) {
  // Pointers to members let one loop serve four weights and their sliders. Three sliders count
  // hundredths: objects at 0.5 stands at 50, and moving it to 30 stores 0.3. The face slider
  // counts whole units: 2.0 stands at 2, and 5 stores 5.0.
  struct Row {
    float QVImageAnalysisPreset::*weight;
    QSlider *FCAnalysisSettingsVC::*slider;
    float start;
    int position;
    int moveTo;
    float stored;
  };
  const Row rows[] = {
      {&QVImageAnalysisPreset::objectAnalisysWeight, &FCAnalysisSettingsVC::sldObjects, 0.5f, 50,
       30, 0.3f},
      {&QVImageAnalysisPreset::attentionAnalysisWeight, &FCAnalysisSettingsVC::sldAttention, 1.0f,
       100, 45, 0.45f},
      {&QVImageAnalysisPreset::faceDetectionWeight, &FCAnalysisSettingsVC::sldFaceDetection, 2.0f,
       2, 5, 5.0f},
      {&QVImageAnalysisPreset::petsDetectionWeight, &FCAnalysisSettingsVC::sldPetsDetection, 0.25f,
       25, 80, 0.8f},
  };
  for (const Row &r : rows)
    weights().*r.weight = r.start;
  // A fresh window reads the weights set above.
  vc->close();
  vc = FCSettingsVC::showSheet(window.get());
  auto *pane = show<FCAnalysisSettingsVC>(0);
  ASSERT_NE(pane, nullptr);
  // The pane can exist before this member is set, so the sliders are left alone until it is.
  ASSERT_TRUE(TestEnv::waitFor([pane] { return pane->sldrPetsDetection != nullptr; }));
  for (const Row &r : rows) {
    QSlider *slider = pane->*r.slider;
    EXPECT_EQ(slider->value(), r.position);
    slider->setValue(r.moveTo);
    // An exact comparison, so the conversion must give the same float as the literal. Dividing 30
    // by 100 gives 0.3f; multiplying 30 by 0.01f can land on the float just below.
    EXPECT_EQ(weights().*r.weight, r.stored);
  }
  EXPECT_EQ(pane->lblObjects->text(), "0.30");
  // Every weight reads as stored, faces too.
  EXPECT_EQ(pane->lblFaceDetection->text(), "5");
}

// Sets no weight beforehand, so it holds only while the live settings are still the defaults when
// the window opens.
TEST_F(Settings, AnalysisDefaultsSitInsideTheirSliderRanges) {
  // Each default weight can be moved both ways: none starts at an end of its slider.
  auto *pane = show<FCAnalysisSettingsVC>(0);
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(TestEnv::waitFor([pane] { return pane->sldrPetsDetection != nullptr; }));
  for (QSlider *slider :
       {pane->sldObjects, pane->sldAttention, pane->sldFaceDetection, pane->sldPetsDetection}) {
    EXPECT_GT(slider->value(), slider->minimum()) << slider->objectName().toStdString();
    EXPECT_LT(slider->value(), slider->maximum()) << slider->objectName().toStdString();
  }
  // The stored scale is unchanged: position 100 is weight 1.0, 150 is 1.5.
  EXPECT_EQ(pane->sldAttention->value(), 100);
  // QSlider clamps to its range, so reading back 1.5 also shows that the maximum is at least 150.
  pane->sldPetsDetection->setValue(150);
  EXPECT_EQ(weights().petsDetectionWeight, 1.5f);
}

TEST_F(Settings, AnalysisChecksAndSavingWhenThePaneDisappears) {
  auto *pane = show<FCAnalysisSettingsVC>(0);
  ASSERT_NE(pane, nullptr);
  // A click toggles, so the two expectations below also fix the starting state: score weighting
  // off, pets included.
  pane->chkWeightFacesWithExpressionAnalysisQuality->click();
  pane->chkIncludePets->click();
  EXPECT_TRUE(weights().weightFacesWithScore);
  EXPECT_FALSE(FCSettings::current().analysis->includePets);
  EXPECT_EQ(prefs_getValueString(kKey, ""), "") << "written only when the pane disappears";

  show<FCExportSettingsVC>(2);
  const auto saved = stored();
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(saved->analysis->weights->weightFacesWithScore);
  EXPECT_FALSE(saved->analysis->includePets);

  // Every disappearance writes again.
  prefs_setValueString(kKey, "");
  show<FCAnalysisSettingsVC>(0);
  show<FCFaceLandmarksSettingsVC>(1);
  EXPECT_NE(prefs_getValueString(kKey, ""), "");
}

TEST_F(Settings, FaceLandmarksSlidersShowTheWeightAndSaveAtEachChange) {
  const struct {
    float weight;
    int position;
  } scale[] = {{400.0f, 400}, {75.0f, 75}, {100.0f, 100}, {9.0f, 9}};
  // One slider step is one unit of weight, with no scaling: 75.0 stands at 75, and 120 gives back
  // 120.0.
  for (const auto &r : scale) {
    EXPECT_EQ(FCFaceLandmarksSettingsVC::sliderValue(r.weight), r.position) << r.weight;
  }
  EXPECT_EQ(FCFaceLandmarksSettingsVC::weightOf(120), 120.0f);

  // Set after the window opened but before this pane is first shown, so the pane has to pick up
  // the weight no earlier than that.
  weights().eyesDetectionWeight = 75.0f;
  auto *pane = show<FCFaceLandmarksSettingsVC>(1);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->sldEyes->value(), 75);
  EXPECT_EQ(pane->sldLips->value(), 100);

  pane->sldEyes->setValue(120);
  EXPECT_EQ(weights().eyesDetectionWeight, 120.0f);
  auto saved = stored();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->analysis->weights->eyesDetectionWeight, 120.0f) << "saved at once";

  pane->chkIncludeLips->click();
  saved = stored();
  ASSERT_NE(saved, nullptr);
  EXPECT_FALSE(saved->analysis->includeLips);

  // Its disappearance writes nothing.
  prefs_setValueString(kKey, "sentinel");
  // The string must survive both halves of the switch: Face Landmarks going away and Analysis
  // appearing.
  show<FCAnalysisSettingsVC>(0);
  EXPECT_FALSE(pane->isVisible());
  EXPECT_EQ(prefs_getValueString(kKey, ""), "sentinel");
}

TEST_F(Settings, ExportDestinationAndFolder) {
  auto *pane = show<FCExportSettingsVC>(2);
  ASSERT_NE(pane, nullptr);
  // With a folder already set, the radio would have no reason to ask.
  FCSettings::current().export_->destinationFolder.reset();

  // The folder radio with no folder set asks at once; cancelling keeps the radio on.
  QString chooserTitle;
  // Queued before the click because the click returns only once the chooser is closed. The timer
  // fires in the first event loop that runs, perhaps before the dialog is visible, hence the
  // polling inside.
  QTimer::singleShot(0, [&] {
    TestEnv::waitFor([&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
          chooserTitle = d->windowTitle();
          d->reject();
          return true;
        }
      return false;
    });
  });
  pane->radDestinationFolder->click();
  EXPECT_EQ(chooserTitle, "Select Destination Folder");
  EXPECT_EQ(FCSettings::current().export_->destination,
            FCSettings::Export::Destination::destinationFolder);
  EXPECT_TRUE(pane->radDestinationFolder->isChecked());
  EXPECT_FALSE(pane->radDestinationSubfolder->isChecked());
  EXPECT_TRUE(pane->fldDestinationFolder->text().isEmpty());

  // The folder field shows the whole path.
  const struct {
    // A trailing slash is dropped, so "/srv/out/" shows as "/srv/out", but the root keeps its only
    // one; without it the field would look as empty as it does for no folder.
    const char *path;
    const char *shown;
  } rows[] = {{"/home/me/Pictures/My Crops", "/home/me/Pictures/My Crops"},
              {"/srv/out/", "/srv/out"},
              {"/", "/"}};
  for (const auto &r : rows)
    EXPECT_EQ(FCExportSettingsVC::folderFieldText(fs::path(r.path)), r.shown);
  EXPECT_EQ(FCExportSettingsVC::folderFieldText(std::nullopt), "");

  // The chooser opens at the destination folder, or in the pictures folder when there is none;
  // a folder chosen there selects the "Folder:" option.
  const fs::path pictures =
      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
  fs::create_directories(pictures);
  EXPECT_EQ(FCExportSettingsVC::chooserStartFolder(std::nullopt), pictures);
  const fs::path chosen = fs::path(TestEnv::root().toStdString()) / "chosen crops";
  fs::create_directories(chosen);
  EXPECT_EQ(FCExportSettingsVC::chooserStartFolder(chosen), chosen);
  // Moves the choice away from the folder radio, which the cancelled chooser left on; otherwise
  // the later check that choosing a folder selects it would prove nothing.
  pane->radDestinationSubfolder->click();
  QString openedAt;
  QTimer::singleShot(0, [&] {
    TestEnv::waitFor([&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
          // Read before selectFile, which can itself change the dialog's directory.
          openedAt = d->directory().absolutePath();
          d->selectFile(QString::fromStdString(chosen.string()));
          // QFileDialog makes accept protected while QDialog has it public; the call is virtual,
          // so the file dialog's own version still runs.
          static_cast<QDialog *>(d)->accept();
          return true;
        }
      return false;
    });
  });
  pane->btnSelectDestinationFolder->click();
  EXPECT_EQ(openedAt.toStdString(), pictures.string());
  EXPECT_EQ(FCSettings::current().export_->destinationFolder, std::optional<fs::path>(chosen));
  EXPECT_EQ(FCSettings::current().export_->destination,
            FCSettings::Export::Destination::destinationFolder);
  EXPECT_TRUE(pane->radDestinationFolder->isChecked());
  EXPECT_EQ(pane->fldDestinationFolder->text().toStdString(), chosen.string());

  // "Review before a batch export" is off until ticked, and is stored.
  EXPECT_FALSE(pane->chkReviewBatch->isChecked());
  EXPECT_FALSE(FCSettings::current().export_->reviewBeforeBatchExport);
  pane->chkReviewBatch->click();
  EXPECT_TRUE(FCSettings::current().export_->reviewBeforeBatchExport);
  const auto roundTrip = FCSettings::Export::fromJson(FCSettings::current().export_->toJson());
  ASSERT_NE(roundTrip, nullptr);
  EXPECT_TRUE(roundTrip->reviewBeforeBatchExport);

  pane->radFileTypeTIFF->click();
  EXPECT_EQ(FCSettings::current().export_->fileType, FCFileType::tiff);
  // The slider is disabled while TIFF is chosen, but that stops only the user: setValue still
  // works and the quality follows, 60 becoming 0.6.
  pane->sldQuality->setValue(60);
  EXPECT_FLOAT_EQ(FCSettings::current().export_->jpegQuality, 0.6f);
}

TEST_F(Settings, SubfolderNameIsTakenWhenTheExportPaneDisappears) {
  auto *pane = show<FCExportSettingsVC>(2);
  ASSERT_NE(pane, nullptr);
  pane->fldSubfolder->setText("web/crops");
  // Typing alone changes nothing, not even the live settings; the field is read only when the pane
  // goes, and the slash in the name is kept.
  EXPECT_EQ(FCSettings::current().export_->subfolderName, "TavoluxCrops");
  show<FCAnalysisSettingsVC>(0);
  EXPECT_EQ(FCSettings::current().export_->subfolderName, "web/crops");
  const auto saved = stored();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->export_->subfolderName, "web/crops");
}

TEST_F(Settings, OkClosesWithoutSavingItselfAndThePreviewIsTold) {
  auto *pane = show<FCFaceLandmarksSettingsVC>(1);
  ASSERT_NE(pane, nullptr);
  // Must come after the switch to this pane, because leaving Analysis writes the settings and
  // would replace the string.
  prefs_setValueString(kKey, "sentinel");
  vc->btnOk->click();
  EXPECT_TRUE(TestEnv::waitFor([this] { return vc.isNull(); }));
  EXPECT_EQ(prefs_getValueString(kKey, ""), "sentinel");
  // Exactly one post since SetUp: opening the window and changing panes must add none.
  EXPECT_EQ(g_selectedPosts, 1);
}

TEST_F(Settings, EveryControlIsReachableByTab) {
  auto *pane = show<FCExportSettingsVC>(2);
  ASSERT_NE(pane, nullptr);
  // Follows the focus chain as Tab does: visible, enabled widgets that take Tab focus.
  std::set<QWidget *> reached;
  QWidget *start = vc->tabView->tabBar()->tabButton(0);
  QWidget *w = start;
  // Ends when the chain returns to a widget already seen; the limit of 200 bounds the walk in any
  // case.
  for (int i = 0; i < 200 && w && !reached.count(w); ++i) {
    reached.insert(w);
    // Steps over widgets that Tab would skip, such as those on hidden panes. Stopping at start
    // keeps it from circling forever when nothing else qualifies.
    do
      w = w->nextInFocusChain();
    while (w && w != start &&
           (!w->isVisibleTo(vc) || !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled()));
  }
  QVTabBarView *tabs = vc->tabView->tabBar();
  // The quality slider is enabled for JPEG only, so this list needs JPEG to be the current file
  // type.
  for (QWidget *c : std::initializer_list<QWidget *>{
           tabs->tabButton(1), tabs->tabButton(2), pane->fldSubfolder,
           pane->btnSelectDestinationFolder, pane->sldQuality, vc->btnOk})
    EXPECT_TRUE(reached.count(c)) << c->metaObject()->className();
  // In an exclusive group Qt gives Tab focus to the checked button alone, so which radio is
  // reached depends on the current setting, and either will do.
  EXPECT_TRUE(reached.count(pane->radDestinationSameAsSource) ||
              reached.count(pane->radDestinationSubfolder));
  EXPECT_TRUE(reached.count(pane->radFileTypeJpeg) || reached.count(pane->radFileTypePNG));
}

} // namespace
