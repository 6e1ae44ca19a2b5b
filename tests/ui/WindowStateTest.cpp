// SPDX-License-Identifier: Apache-2.0
// The window as one state: the list, the bar, the preview and the outline agree on the current
// size; a change of the size list with a photo open reaches the targets, the bar and the
// export; first use, the end of a batch, refused files, the export report, tag geometry at the
// least window size, and file names from the command line.
#include "UiFixtures.h"
#include "WindowFixture.h"
#include "app/AppDelegate.h"
#include "app/FCBatchReviewVC.h"
#include "app/FCExportReportVC.h"
#include "app/FCMainButtonsVC.h"
#include "app/TavoluxMainVC.h"
#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVAnimDragArea.h"
#include "kits/widgets/QVProgressVC.h"
#include "kits/widgets/QVRoundedRectButton.h"
#include "kits/widgets/QVTabBarView.h"
#include "kits/widgets/QVTableView.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "support/Windows.h"
#include "ui/FCSourceImageVC.h"
#include "ui/targets/FCTargetBarVC.h"
#include "ui/targets/FCTargetListCell.h"
#include "ui/targets/FCTargetListVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace UiFixtures;

namespace {

using TestEnv::answerNextAlert;
using TestEnv::closeDialogs;
using TestEnv::openMessageBox;

// Drives the main window as a user would and checks that its list, bar, preview, outline, buttons
// and reports agree with the session behind them. openPhoto() puts a session made in memory on
// show, while batchFolders() prepares folders for tests that send real files through the intake.
// Session, size list, settings and the replaced functions are reached through statics, so tests
// that change the export settings copy them first and restore them at their end. Views may follow
// a change only after events have run, so most checks poll with waitFor. Two tests need no window:
// the wording of failures and the file names from the command line.
FCExportReportVC *openReport() {
  return TestEnv::visibleWindow<FCExportReportVC>();
}

// Keeps the order of the targets, so a comparison with a list checks the order as well as the
// choice.
std::vector<std::string> ids(const std::vector<FCTargetPtr> &targets) {
  std::vector<std::string> out;
  for (const FCTargetPtr &t : targets)
    out.push_back(t->targetSize->id);
  return out;
}

// Asks the session's own export for its plan, so the answer follows the rules of a real export. A
// session has to be current.
std::vector<std::string> dryRunIds() {
  std::vector<std::string> out;
  for (const FCExportItem &item : FCSession::current()->exportAllSizes(nullptr, true).items)
    out.push_back(item.sizeId);
  return out;
}

// The main window with an analysed photo on show: list (ids and ratios), session and targets.
class Window : public MainWindowTest {
protected:
  // Folders in and out below the test's home, made empty; the export writes to out, every size
  // of the list given is ticked, and the analysis finds nothing. The caller puts the export
  // settings back.
  std::pair<fs::path, fs::path> batchFolders(const std::string &in, const std::string &out,
                                             const std::vector<QVTargetSizePtr> &sizes) {
    const fs::path home = fs::path(TestEnv::root().toStdString());
    // Both folders go first: copy_file refuses to overwrite, and crops from an earlier run could
    // pass for new ones.
    fs::remove_all(home / in);
    fs::remove_all(home / out);
    // Only the in folder is made. The out folder stays absent until something is exported, which
    // lets a test show that nothing has been written yet.
    fs::create_directories(home / in);
    auto &exp = *FCSettings::current().export_;
    exp.destination = FCSettings::Export::Destination::destinationFolder;
    exp.destinationFolder = home / out;
    QVTargetSizeList::list = sizes;
    std::vector<std::string> ids;
    for (const auto &s : sizes)
      ids.push_back(s->id);
    // The ticks go in through the stored selection, under the key that the first-use test reads
    // back.
    prefs_setStringList("FCSession.selectedTargetIdList", ids);
    FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool, bool) {
      return std::vector<QVSemanticRect>{};
    };
    return {home / in, home / out};
  }

  // Sizes A (1:1), B (2:1), C (1:2) in the list; a session whose analysis found a face.
  void openPhoto(bool selectAll = true) {
    // The largest crops of these ratios in a 400 × 300 image are 300 × 300, 400 × 200 and 150 ×
    // 300. As parts of the width that is 0.75, 1 and 0.375, so an outline left from another size
    // is far outside the tolerance in viewsAgree().
    QVTargetSizeList::list = {size("A", 1.0f), size("B", 2.0f), size("C", 0.5f)};
    const std::vector<QVSemanticRect> regions = {{QRectF(40, 30, 60, 60), kFace, 0.9f}};
    makeSession(grayImage(400, 300), {{"A", 1.0f}, {"B", 2.0f}, {"C", 0.5f}}, regions);
    QVNotify::notify(FCNotification::kNewImage); // as setCurrent posts it for an opened image
    // makeSession's targets stand on sizes of their own: use the list's records.
    FCSession::targetsFollowList();
    // makeSession selects every id it adds; clearing them gives the state of a first start.
    if (!selectAll)
      FCSession::selectedTargetIdList().clear();
    // The session was put in place without the window's own opening steps, so the list and the
    // source image are refreshed by hand before the notification goes out.
    main->targetListVC->reloadData();
    main->sourceImageVC->showSourceImage();
    main->sourceImageVC->updateSourceImageRect();
    QVNotify::notify(FCNotification::kTargetListChanged);
    QApplication::processEvents();
  }

  // The current size as the list, the bar, the preview and the outline show it.
  ::testing::AssertionResult viewsAgree() {
    // Each check returns at once, so the message names the first view that is out of step. It is
    // called again on every poll and must not change any state.
    const auto &current = FCSession::currentTargetId();
    if (!current)
      return ::testing::AssertionFailure() << "no current size";
    const FCTargetPtr t = targetById(*current);
    if (!t)
      return ::testing::AssertionFailure() << *current << " has no target";
    if (barCurrent() != QString::fromStdString(*current))
      return ::testing::AssertionFailure()
             << "bar shows " << barCurrent().toStdString() << ", not " << *current;
    FCCroppedImageVC *preview = main->croppedImageVC;
    // Compares the objects, not their ids: a preview still holding a replaced target of the same
    // size counts as out of step.
    if (!preview->target || preview->target != t)
      return ::testing::AssertionFailure() << "preview shows another target than " << *current;
    QVOverRectView *overlay = main->sourceImageVC->imgRectImage;
    if (!overlay->isVisible())
      return ::testing::AssertionFailure() << "no outline";
    // The crop is in image pixels and the overlay in parts of the image, so both are brought to
    // the same scale: x 50 and width 300 in a 400 px wide image become 0.125 and 0.75.
    const QRectF n = QVImageHelper::getNormalizedTo1Rect(t->image->rect(), t->getFinalCropRect());
    const QRectF shown = overlay->normalizedTo1Rect();
    // Within the rounding of the overlay's frame to whole pixels.
    const double tol = 0.01;
    // Position and extent are compared on both axes, so a shifted outline fails as well as one of
    // the wrong shape. On a 400 px wide image the tolerance is 4 px.
    if (std::abs(shown.x() - n.x()) > tol || std::abs(shown.width() - n.width()) > tol ||
        std::abs(shown.y() - n.y()) > tol || std::abs(shown.height() - n.height()) > tol)
      return ::testing::AssertionFailure()
             << "outline is not " << *current << "'s crop: " << shown.x() << "," << shown.y() << " "
             << shown.width() << "x" << shown.height() << " against " << n.x() << "," << n.y()
             << " " << n.width() << "x" << n.height();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Window, ASizeAddedOrRemovedWithAPhotoOpenReachesTheTargetsTheBarAndTheExport) {
  openPhoto();
  int analyses = 0;
  // Replaced only after openPhoto(), so the count starts at zero for the new size. It finds
  // nothing, so a fresh analysis would also show as a target without the face.
  FCSession::analysisFunction() = [&analyses](const QVImage &, bool, bool, bool, bool) {
    ++analyses;
    return std::vector<QVSemanticRect>{};
  };
  // A new size, as the editor hands it over: it arrives ticked.
  auto d = std::make_shared<QVTargetSize>("D", "D", "", 1.5f, std::string("D"), std::nullopt, "D");
  main->targetListVC->targetSizeSaved(d);
  const FCTargetPtr target = targetById("D");
  ASSERT_NE(target, nullptr) << "a new size gets a target for the photo open";
  EXPECT_EQ(target->semanticRectList.size(), 1u) << "placed on the regions already found";
  EXPECT_EQ(analyses, 0) << "without a new analysis";
  EXPECT_TRUE(
      TestEnv::waitFor([&] { return main->targetListVC->cellAt(3)->btnActivate->isChecked(); }));
  // D comes last because it was added at the end of the list, which is also why its row is cell 3
  // above.
  EXPECT_EQ(dryRunIds(), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_TRUE(TestEnv::waitFor([&] { return barTitles() == QStringList({"A", "B", "C", "D"}); }));

  // B removed (the question answered "Remove"): no target, no tab, not exported.
  answerNextAlert("Remove");
  // The answer has to be arranged before this call, which brings up the question. Index 1 is B in
  // the list A, B, C, D.
  main->targetListVC->removeTargetSize(QVTargetSizeList::list[1]);
  EXPECT_EQ(targetById("B"), nullptr);
  EXPECT_EQ(dryRunIds(), (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_TRUE(TestEnv::waitFor([&] { return barTitles() == QStringList({"A", "C", "D"}); }));
  EXPECT_TRUE(TestEnv::waitFor([&] { return viewsAgree(); }));
}

TEST_F(Window, ListBarPreviewAndOutlineAgreeAfterEachKindOfSelection) {
  openPhoto();
  ASSERT_TRUE(TestEnv::waitFor([&] { return bool(viewsAgree()); })) << viewsAgree().message();
  struct Step {
    const char *name;
    std::function<void()> act;
    std::string expected;
  };
  // Each step starts where the one before ended, so the order matters. Tab 1 is B and next gives
  // C; unticking A leaves C; ticking A makes it current; unticking A moves on to B; previous then
  // wraps round to C, as A is no longer selected.
  const Step steps[] = {
      {"a tab of the bar", [&] { main->targetBarVC->tabBar()->clickTab(1); }, "B"},
      {"next format", [&] { delegate->mnuNextFormat->trigger(); }, "C"},
      {"a size deselected in the list (not the current one)",
       [&] { main->targetListVC->cellAt(0)->btnActivate->click(); }, "C"},
      {"a size ticked in the list", [&] { main->targetListVC->cellAt(0)->btnActivate->click(); },
       "A"},
      {"the current size deselected in the list",
       [&] { main->targetListVC->cellAt(0)->btnActivate->click(); }, "B"},
      {"previous format", [&] { delegate->mnupreviousFormatPressed(); }, "C"},
  };
  for (const Step &step : steps) {
    step.act();
    EXPECT_TRUE(TestEnv::waitFor([&] {
      // The id is checked along with the views, since views that agree on the wrong size would
      // otherwise pass.
      return FCSession::currentTargetId() == std::optional<std::string>(step.expected) &&
             bool(viewsAgree());
    })) << step.name
        << ": " << viewsAgree().message();
  }
}

TEST_F(Window, WithNoCurrentTargetTheOutlineShowsNoCropAsThePreviewShowsTheWholeImage) {
  openPhoto();
  ASSERT_TRUE(TestEnv::waitFor([&] { return bool(viewsAgree()); }));
  // Resetting the id changes the session alone; the notification is what tells the views to look
  // again.
  FCSession::currentTargetId().reset();
  QVNotify::notify(FCNotification::kTargetListSelected);
  EXPECT_TRUE(TestEnv::waitFor([&] {
    const FCTargetPtr shown = main->croppedImageVC->target;
    return shown && !targetById(shown->targetSize->id) && // the whole-image target
           !main->sourceImageVC->imgRectImage->isVisible();
  }));
}

TEST_F(Window, FirstUseShowsEverySizeAsExportedWithoutStoringASelection) {
  openPhoto(/*selectAll=*/false);
  // Nothing stored: every size is exported, and the window says so.
  EXPECT_EQ(ids(FCSession::getSelectedTargets()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(TestEnv::waitFor([&] { return barTitles() == QStringList({"A", "B", "C"}); }));
  ASSERT_TRUE(TestEnv::waitFor([&] {
    return main->targetListVC->cellAt(0) && main->targetListVC->cellAt(2) &&
           main->targetListVC->cellAt(0)->btnActivate->isChecked() &&
           main->targetListVC->cellAt(2)->btnActivate->isChecked();
  }));
  EXPECT_TRUE(TestEnv::waitFor([&] { return bool(viewsAgree()); })) << viewsAgree().message();
  // Nothing in the test picked a size: the window settles on the first of the list.
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("A"));
  EXPECT_TRUE(prefs_getStringList("FCSession.selectedTargetIdList").empty())
      << "no selection the user never made is stored";

  // Unticking one is a real choice: every other size.
  main->targetListVC->cellAt(1)->btnActivate->click();
  // With nothing stored, the choice starts from all three sizes, so taking B away stores A and C.
  EXPECT_EQ(prefs_getStringList("FCSession.selectedTargetIdList"),
            (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(dryRunIds(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(Window, AfterABatchTheWindowShowsOneState) {
  openPhoto();
  // The name and size tags need some text here, or finding them empty after the batch would prove
  // nothing. The waits below do the same for the preview and the image.
  main->sourceImageVC->updateFileTags(fs::path("/nowhere/last_of_the_batch.jpg"));
  ASSERT_TRUE(TestEnv::waitFor([&] { return main->croppedImageVC->target != nullptr; }));
  ASSERT_TRUE(TestEnv::waitFor([&] {
    return !main->croppedImageVC->tagCroppedImageSize->text().isEmpty() &&
           main->sourceImageVC->imgSourceImage->hasImage();
  }));
  EXPECT_TRUE(main->mainButtonsVC->btnExport->isEnabled());
  // What the batch run does at its end.
  FCSession::setCurrent(nullptr);
  // Posted from a thread other than the window's. join() only ensures that the post has been made;
  // the views may follow later on their own thread, hence the wait.
  std::thread([] { QVNotify::notify(FCNotification::kBatchCompleted); }).join();
  EXPECT_TRUE(TestEnv::waitFor([&] {
    FCSourceImageVC *source = main->sourceImageVC;
    return !source->imgSourceImage->hasImage() && source->tagFileName->text().isEmpty() &&
           source->tagFileSize->text().isEmpty() && !source->imgRectImage->isVisible() &&
           source->drgDragArea->isAnimating();
  }));
  EXPECT_EQ(main->croppedImageVC->target, nullptr);
  EXPECT_TRUE(main->croppedImageVC->tagCroppedImageSize->text().isEmpty());
  EXPECT_FALSE(main->croppedImageVC->imgCroppedImage->hasImage());
  // Nothing is open, so nothing can be exported, from the button or the menu alike.
  EXPECT_FALSE(main->mainButtonsVC->btnExport->isEnabled());
  EXPECT_FALSE(delegate->mnuExport->isEnabled());
}

TEST_F(Window, ExportButtonAndMenuFollowTheSameRule) {
  EXPECT_FALSE(main->mainButtonsVC->btnExport->isEnabled()) << "no image yet";
  EXPECT_FALSE(delegate->mnuExport->isEnabled());
  // No image is opened here. The notification alone has to enable both the button and the menu
  // item, also when it comes from another thread.
  std::thread([] { QVNotify::notify(FCNotification::kNewImage); }).join();
  EXPECT_TRUE(TestEnv::waitFor([&] {
    return main->mainButtonsVC->btnExport->isEnabled() && delegate->mnuExport->isEnabled();
  }));
}

TEST_F(Window, ExportReportsWhatWasWrittenWhereAndWhatFailed) {
  auto &exp = *FCSettings::current().export_;
  // exp is a reference to the live settings and saved a copy, so assigning saved to exp at the end
  // restores them in place.
  const auto saved = exp;
  const fs::path out = fs::path(TestEnv::root().toStdString()) / "report";
  exp.destination = FCSettings::Export::Destination::destinationFolder;
  exp.destinationFolder = out;
  openPhoto();
  QUrl opened;
  // Stands in for the call to the desktop, so no folder window opens and the address can be
  // compared. The lambda refers to a local variable and is therefore replaced before the test
  // returns.
  FCExportReportVC::openUrl() = [&opened](const QUrl &url) {
    opened = url;
    return true;
  };
  main->mainButtonsVC->btnExport->click();
  ASSERT_TRUE(TestEnv::waitFor([] { return openReport() != nullptr; }, 10000));
  FCExportReportVC *report = openReport();
  // One crop each for A, B and C. The summary gives just the last part of the folder's path; the
  // label below it has the whole path.
  EXPECT_EQ(report->lblSummary->text(), "3 crops written to report");
  EXPECT_EQ(report->lblFolder->text().toStdString(), out.string());
  EXPECT_FALSE(report->tblFailures->isVisible());
  report->btnOpenFolder->click();
  EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(out.string())));
  report->btnOk->click();
  // The first report has to be gone, or the next wait would take it for the second one.
  EXPECT_TRUE(TestEnv::waitFor([] { return openReport() == nullptr; }));

  // A folder that refuses every file, even to root: each crop is named with its reason.
  exp.destinationFolder = fs::path("/proc");
  main->mainButtonsVC->btnExport->click();
  ASSERT_TRUE(TestEnv::waitFor([] { return openReport() != nullptr; }, 10000));
  report = openReport();
  EXPECT_EQ(report->lblSummary->text(), "No crops written");
  ASSERT_EQ(report->tblFailures->count(), 1) << "one line for the one cause";
  EXPECT_TRUE(report->tblFailures->isVisible());
  EXPECT_TRUE(report->tblFailures->item(0)->text().startsWith("A, B, C: destination not writable"))
      << report->tblFailures->item(0)->text().toStdString();
  EXPECT_TRUE(report->tblFailures->item(0)->text().endsWith("/proc"));
  exp = saved;
  FCExportReportVC::openUrl() = [](const QUrl &) { return false; };
}

// One line per distinct cause, naming the first few crops it hit; the path is never wrapped.
TEST(FCExportReportVC, OneLinePerCauseWithThePathWhole) {
  const std::string readOnly = "destination not writable: read-only file system: /media/card/DCIM";
  FCExportReport report;
  // i == 5 is Size 6, with a cause of its own. The other ten share one cause: three are named, and
  // 10 - 3 = 7 are counted as more. The lines come in the order in which the causes first appear.
  for (int i = 0; i < 11; ++i) {
    FCExportItem item;
    item.title = "Size " + std::to_string(i + 1);
    item.error = i == 5 ? "file name too long" : readOnly;
    report.items.push_back(item);
  }
  EXPECT_EQ(FCExportReportVC::failureLines(report),
            (QStringList{QString::fromStdString("Size 1, Size 2, Size 3 and 7 more: " + readOnly),
                         "Size 6: file name too long"}));
  FCExportReportVC vc(report, fs::path("/media/card/DCIM"));
  EXPECT_FALSE(vc.lblFolder->wordWrap());
  EXPECT_FALSE(vc.tblFailures->wordWrap());
  EXPECT_EQ(vc.tblFailures->textElideMode(), Qt::ElideNone);
  // With neither wrapping nor eliding, the dialog itself has to be wide enough for the longest way
  // of naming a path, so its least width is measured against the line's text.
  EXPECT_GE(vc.minimumWidth(), vc.fontMetrics().horizontalAdvance(vc.tblFailures->item(0)->text()));
}

TEST_F(Window, TheExportThreadNeverUsesAButtonsPanelThatIsGone) {
  auto &exp = *FCSettings::current().export_;
  const auto saved = exp;
  const fs::path out = fs::path(TestEnv::root().toStdString()) / "panel_gone";
  exp.destination = FCSettings::Export::Destination::destinationFolder;
  exp.destinationFolder = out;
  openPhoto();
  // A panel of the test's own, so that it can be deleted during the export while the main window
  // and its panel stay.
  auto *buttons = new FCMainButtonsVC;
  buttons->exportAllSizes();
  // The progress window shows that the export is under way; deleting the panel before that would
  // test nothing.
  ASSERT_TRUE(TestEnv::waitFor([] { return QVProgressVC::shared() != nullptr; }));
  delete buttons; // the window closed while the crops are written
  // Both conditions are needed: the progress has to end, and the report has to appear although the
  // panel that asked for it is gone.
  EXPECT_TRUE(TestEnv::waitFor(
      [&] { return QVProgressVC::shared() == nullptr && openReport() != nullptr; }, 10000));
  // The name comes from the session's path, /nowhere/photo.jpg. The pixels are in memory, so no
  // such file has to exist.
  EXPECT_TRUE(fs::exists(out / "photo_A.jpg"));
  exp = saved;
}

TEST_F(Window, FilesThatAreNotOpenedAreNamedWithTheReason) {
  const fs::path dir = fs::path(TestEnv::root().toStdString()) / "refused";
  fs::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "hello";
  std::ofstream(dir / "fake.jpg") << "not a picture at all";
  fs::create_directories(dir / "empty folder");
  // The first three can be refused from the path and what lies there. The last has an image's
  // extension, so the refusal depends on its contents and is worded differently.
  const struct {
    fs::path file;
    const char *says;
  } rows[] = {
      {dir / "notes.txt", "notes.txt: not an image type"},
      {dir / "missing.jpg", "missing.jpg: no such file"},
      {dir / "empty folder", "empty folder: the folder holds no images"},
      {dir / "fake.jpg", "“fake.jpg” was not opened: not an image"},
  };
  for (const auto &row : rows) {
    main->sourceImageVC->openFiles({row.file});
    ASSERT_TRUE(TestEnv::waitFor([] { return openMessageBox() != nullptr; }, 10000))
        << row.file.filename();
    EXPECT_TRUE(openMessageBox()->text().contains(QString::fromUtf8(row.says)))
        << openMessageBox()->text().toStdString();
    openMessageBox()->close();
    ASSERT_TRUE(TestEnv::waitFor([] { return QVProgressVC::shared() == nullptr; }));
    // A second message could come slightly later than the first, so it gets a moment to appear
    // before its absence counts.
    QTest::qWait(50);
    if (QMessageBox *box = openMessageBox())
      FAIL() << "a second message: " << box->text().toStdString();
  }
}

TEST_F(Window, ADroppedFolderRunsAsABatchOfTheImagesInside) {
  auto &exp = *FCSettings::current().export_;
  // Taken before batchFolders(), which already changes the destination.
  const auto saved = exp;
  const auto [dir, out] = batchFolders("dropped", "dropped_out", {size("A", 1.0f)});
  fs::create_directories(dir / "inner");
  const fs::path photo = fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg";
  fs::copy_file(photo, dir / "one.jpg");
  fs::copy_file(photo, dir / "inner" / "deeper.jpg"); // only the folder's own images
  std::ofstream(dir / "notes.txt") << "skipped quietly, as the command line does";
  // Ends before the counter goes, whatever thread posts.
  std::atomic<int> batches{0};
  const QVNotify::Subscription counting(FCNotification::kBatchCompleted, [&] { ++batches; });
  // A folder of one image is still a batch: it runs without questions and ends as one.
  main->sourceImageVC->drgDragArea->setAcceptedExtensions(FCIntake::acceptedExtensions());
  // The two halves of a drop without a drag event: first the area's own filter decides what it
  // takes, then the result is handed on as dropped.
  const auto accepted = main->sourceImageVC->drgDragArea->acceptedFiles(
      {QUrl::fromLocalFile(QString::fromStdString(dir.string()))});
  ASSERT_EQ(accepted.size(), 1u) << "the drop area takes the folder";
  main->sourceImageVC->filesDropped(accepted);
  EXPECT_TRUE(TestEnv::waitFor([&] { return batches.load() == 1; }, 20000));
  EXPECT_TRUE(TestEnv::waitFor([] { return QVProgressVC::shared() == nullptr; }));
  EXPECT_TRUE(fs::exists(out / "one_A.jpg"));
  EXPECT_FALSE(fs::exists(out / "deeper_A.jpg"));
  exp = saved;
}

// A fixed 1080 × 1350 size on a 600 × 400 photo: the list, the preview's size tag and the
// export say that the photo is smaller than the size asked for, and what is written.
TEST_F(Window, APhotoSmallerThanTheSizeAskedForIsSaidInTheListThePreviewAndTheExport) {
  // 1080 / 1350 is 0.8, so ratio and fixed size agree. The largest crop of that ratio in a 600 ×
  // 400 photo is 400 high and 400 × 0.8 = 320 wide, which is the 320 × 400 px in the expected
  // text.
  auto poster = size("P", 0.8f);
  poster->targetType = QVTargetSize::TargetType::fixedResolution;
  poster->width = 1080;
  poster->height = 1350;
  QVTargetSizeList::list = {size("A", 1.0f), poster};
  makeSession(grayImage(600, 400), {{"A", 1.0f}, {"P", 0.8f}});
  // makeSession builds size records from the ratio alone; this step gives the target the poster
  // record with its fixed width and height.
  FCSession::targetsFollowList();
  FCSession::select("P");
  main->targetListVC->reloadData();
  QVNotify::notify(FCNotification::kTargetListSelected);
  const QString says = "photo smaller than the size asked for (1080 × 1350 px): 320 × 400 px";
  FCTargetListCell *row = main->targetListVC->cellAt(1);
  ASSERT_NE(row, nullptr);
  // isVisibleTo() asks whether the label would show if its row did, so the answer does not depend
  // on the row being on screen.
  EXPECT_TRUE(row->lblNotice->isVisibleTo(row));
  // The list's text is compared without regard to capitals, while the export's notice further down
  // has to match exactly.
  EXPECT_EQ(row->lblNotice->text().toLower(), says);
  EXPECT_FALSE(main->targetListVC->cellAt(0)->lblNotice->isVisibleTo(row)) << "A is fine";
  EXPECT_TRUE(TestEnv::waitFor([&] {
    return main->croppedImageVC->tagCroppedImageSize->text().contains(
        "(photo smaller than 1080 × 1350 px)");
  })) << main->croppedImageVC->tagCroppedImageSize->text().toStdString();
  const FCExportReport planned = FCSession::current()->exportAllSizes(nullptr, true);
  ASSERT_EQ(planned.items.size(), 2u);
  // Items follow the order of the sizes, so 0 is A, without a notice, and 1 is P.
  EXPECT_EQ(QString::fromStdString(planned.items[1].notice), says);
  EXPECT_TRUE(planned.items[0].notice.empty());
  EXPECT_EQ(FCExportReportVC::noticeLines(planned), QStringList{"P: " + says});
}

// First start: the drop area says how else to open images and a click on it opens the dialog;
// the window's title names the file open; the outlines have a key and can be hidden.
TEST_F(Window, FirstStartOpeningTheTitleAndTheOutlinesKey) {
  QVAnimDragArea *drop = main->sourceImageVC->drgDragArea;
  EXPECT_TRUE(drop->hint().contains("Ctrl+O"));
  EXPECT_EQ(delegate->mainWindow()->windowTitle(), "Tavolux");
  QTest::mouseClick(drop, Qt::LeftButton);
  QFileDialog *dialog = nullptr;
  ASSERT_TRUE(TestEnv::waitFor([&] {
    dialog = TestEnv::visibleWindow<QFileDialog>();
    return dialog != nullptr;
  }));
  EXPECT_EQ(dialog->windowTitle(), "Open Image");
  dialog->reject();

  openPhoto();
  EXPECT_TRUE(TestEnv::waitFor(
      [&] { return delegate->mainWindow()->windowTitle() == "photo.jpg — Tavolux"; }));
  // Setting the id directly posts no notification, so the outlines are redrawn by hand.
  FCSession::currentTargetId() = "A";
  main->sourceImageVC->redrawRects();
  QVOverRectView *overlay = main->sourceImageVC->imgRectImage;
  // isHidden() tells whether a view itself was hidden, whatever its parents do. Empty entries in
  // the list count as nothing.
  const auto drawn = [overlay] {
    std::size_t n = 0;
    for (const auto &v : overlay->additionalRectViewList())
      n += v && !v->isHidden() ? 1 : 0;
    return n;
  };
  EXPECT_EQ(drawn(), 2u) << "the face and the centre square";
  EXPECT_TRUE(main->lblRegionLegend->isVisibleTo(main));
  for (const char *kind : {"crop", "face", "eyes", "lips", "pet", "object", "attention"})
    EXPECT_TRUE(main->lblRegionLegend->text().contains(kind)) << kind;
  ASSERT_TRUE(delegate->mnuRegionOutlines->isChecked());
  // trigger() flips a checkable action just as a click in the menu does. The counts are read
  // straight afterwards, without a wait, so the outlines have to follow within the call.
  delegate->mnuRegionOutlines->trigger();
  EXPECT_EQ(drawn(), 0u);
  EXPECT_TRUE(overlay->isVisible()) << "the crop stays outlined";
  EXPECT_FALSE(main->lblRegionLegend->isVisibleTo(main));
  delegate->mnuRegionOutlines->trigger();
  EXPECT_EQ(drawn(), 2u);

  // A click over a photo belongs to the photo, not to the open dialog.
  QTest::mouseClick(drop, Qt::LeftButton);
  // Time for a dialog to appear, since one opened a little late would otherwise be missed.
  QTest::qWait(50);
  EXPECT_EQ(TestEnv::visibleWindow<QFileDialog>(), nullptr);
  FCSession::setCurrent(nullptr);
  QVNotify::notify(FCNotification::kBatchCompleted);
  EXPECT_TRUE(TestEnv::waitFor([&] { return delegate->mainWindow()->windowTitle() == "Tavolux"; }));
}

// A batch ends as an export does: what was written where, a way to open the folder, and every
// file that was skipped with its reason.
TEST_F(Window, ABatchEndsWithTheReportOfAnExport) {
  auto &exp = *FCSettings::current().export_;
  const auto saved = exp;
  const auto [dir, out] = batchFolders("batch_in", "batch_out", {size("A", 1.0f), size("B", 2.0f)});
  const fs::path photo = fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg";
  fs::copy_file(photo, dir / "one.jpg");
  fs::copy_file(photo, dir / "two.jpg");
  std::ofstream(dir / "fake.jpg") << "text with the name of a photo";
  QUrl opened;
  FCExportReportVC::openUrl() = [&opened](const QUrl &url) {
    opened = url;
    return true;
  };
  // The unreadable file stands between the two photos, so the second photo is written only if the
  // batch goes on after a refusal. Two photos in two sizes give the 4 crops of the summary;
  // fake.jpg counts in neither number.
  main->sourceImageVC->openFiles({dir / "one.jpg", dir / "fake.jpg", dir / "two.jpg"});
  ASSERT_TRUE(TestEnv::waitFor([] { return openReport() != nullptr; }, 20000));
  FCExportReportVC *report = openReport();
  EXPECT_EQ(report->lblSummary->text(), "4 crops of 2 photos written to batch_out");
  EXPECT_EQ(report->lblFolder->text().toStdString(), out.string());
  ASSERT_EQ(report->tblFailures->count(), 1);
  EXPECT_TRUE(report->tblFailures->item(0)->text().startsWith("fake.jpg: not an image"))
      << report->tblFailures->item(0)->text().toStdString();
  report->btnOpenFolder->click();
  EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(out.string())));
  EXPECT_EQ(openMessageBox(), nullptr) << "the report says it all";
  report->btnOk->click();
  exp = saved;
  FCExportReportVC::openUrl() = [](const QUrl &) { return false; };
}

// With "Review before a batch export" on, a batch first opens its photos one by one with their
// crops shown; a crop adjusted there is written as adjusted by Export All.
TEST_F(Window, AReviewedBatchWritesTheCropsAsAdjusted) {
  auto &exp = *FCSettings::current().export_;
  const auto saved = exp;
  const auto [dir, out] = batchFolders("review_in", "review_out", {size("A", 1.0f)});
  exp.reviewBeforeBatchExport = true;
  const fs::path photo = fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg";
  fs::copy_file(photo, dir / "one.jpg");
  fs::copy_file(photo, dir / "two.jpg");
  main->sourceImageVC->openFiles({dir / "one.jpg", dir / "two.jpg"});
  FCBatchReviewVC *review = nullptr;
  // The lambda stores the pointer and returns it as the condition, so the wait ends with review
  // set to the window found.
  ASSERT_TRUE(TestEnv::waitFor([&] { return (review = TestEnv::visibleWindow<FCBatchReviewVC>()); },
                               10000));
  EXPECT_EQ(review->lblPosition->text(), "Photo 1 of 2: one.jpg");
  EXPECT_FALSE(review->btnPrevious->isEnabled());
  // The label can name the new photo before it has loaded. Ready means that the session has the
  // file, the progress is gone and size A has a target whose crop can be changed.
  const auto opened = [](const char *name) {
    return TestEnv::waitFor(
        [name] {
          return FCSession::current() && FCSession::current()->sourceImageURL.filename() == name &&
                 !QVProgressVC::shared() && FCSession::targetById("A");
        },
        10000);
  };
  ASSERT_TRUE(opened("one.jpg"));
  EXPECT_TRUE(TestEnv::waitFor([&] { return review->crops->findChild<QToolButton *>("crop_A"); }))
      << "the photo's crops are shown";
  FCSession::targetById("A")->zoom = 2.0f; // as a zoom in the preview leaves it
  // Moving on makes two.jpg the current photo, so from here the review has to keep the zoom of
  // one.jpg by itself until Export All.
  review->btnNext->click();
  EXPECT_EQ(review->lblPosition->text(), "Photo 2 of 2: two.jpg");
  ASSERT_TRUE(opened("two.jpg"));
  EXPECT_FALSE(fs::exists(out)) << "nothing is written before Export All";
  review->btnExportAll->click();
  ASSERT_TRUE(TestEnv::waitFor([] { return openReport() != nullptr; }, 20000));
  EXPECT_EQ(openReport()->lblSummary->text(), "2 crops of 2 photos written to review_out");
  const QImage one(QString::fromStdString((out / "one_A.jpg").string()));
  const QImage two(QString::fromStdString((out / "two_A.jpg").string()));
  ASSERT_FALSE(one.isNull() || two.isNull());
  // Both files are copies of one photo, so the untouched crop of two.jpg is the measure for the
  // zoomed one. The 2 px allow for rounding: if two is 501 wide, one is 250 or 251, and doubled
  // that gives 500 or 502.
  EXPECT_NEAR(one.width() * 2, two.width(), 2) << "the zoomed crop is half as wide";
  openReport()->btnOk->click();
  exp = saved;
}

// Long texts at the least window size: the tags of a row never overlap and stay inside the
// panel; a text that does not fit loses its middle, and the whole text is its tooltip.
TEST_F(Window, TagsNeverOverlapAndShortenTheirMiddleAtTheLeastWindowSize) {
  openPhoto();
  QMainWindow *window = delegate->mainWindow();
  // expandedTo() takes the larger value for each side: a hint of 800 × 500 and a minimum of 640 ×
  // 600 give 800 × 600.
  window->resize(window->minimumSizeHint().expandedTo(window->minimumSize()));
  const QString longName = "a_very_long_file_name_from_a_camera_that_likes_them_IMG_20240611.jpeg";
  FCSourceImageVC *source = main->sourceImageVC;
  source->tagFileName->setText(longName);
  source->tagFileSize->setText(QString("12.6 MB"));
  source->tagImageResolution->setText(QString("4608 × 1976 px [2.33:1]"));
  main->croppedImageVC->tagCroppedImageSize->setText(QString("Cropped Image Size: 4608 × 1976 px"));
  // Layout and shortening need the event loop to run, and the checks below do not poll, so they
  // have to find a settled window.
  QTest::qWait(300);
  // Returns nothing because the ASSERT macros inside leave with a bare return, which a lambda with
  // a result would not allow.
  const auto check = [source](const std::vector<QVTag *> &row, const char *which) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      QVTag *tag = row[i];
      ASSERT_TRUE(tag->isVisible()) << which << " " << i;
      const QRect r = tag->geometry();
      EXPECT_TRUE(tag->parentWidget()->rect().contains(r))
          << which << " " << tag->objectName().toStdString() << " leaves its panel";
      // Starts behind i, so each pair is compared once and no tag with itself.
      for (std::size_t j = i + 1; j < row.size(); ++j)
        EXPECT_FALSE(r.intersects(row[j]->geometry()))
            << which << " " << tag->objectName().toStdString() << " overlaps "
            << row[j]->objectName().toStdString();
      EXPECT_EQ(tag->toolTip(), tag->text());
      QLabel *label = tag->labelView();
      ASSERT_NE(label, nullptr);
      // QRect::right() is x + width - 1: a label at 0 that is 100 wide ends at 99.
      EXPECT_LE(label->geometry().right(), tag->width()) << "the text fits its badge";
      if (tag->isElided()) {
        EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
        EXPECT_EQ(label->text().front(), tag->text().front()) << "the start stays";
        // A file name keeps its extension; elsewhere no number loses a digit.
        if (tag == source->tagFileName) {
          EXPECT_TRUE(label->text().endsWith(".jpeg")) << label->text().toStdString();
          // Letters of both ends stay: the name gets room before the numbers' last words.
          const QString shown = label->text();
          // The mark must not come first, and at least one letter has to stand between it and the
          // five characters of the extension. In a_v…IMG.jpeg it is at 3 of 12 characters, and 4 <
          // 7 holds; in a_v….jpeg, 4 < 4 fails.
          EXPECT_GT(shown.indexOf(QChar(0x2026)), 0) << shown.toStdString();
          EXPECT_LT(shown.indexOf(QChar(0x2026)) + 1, shown.size() - 5) << shown.toStdString();
        } else {
          // A number starts with a digit and runs on through digits, dots and colons, so 12.6 and
          // 2.33:1 each count as one.
          static const QRegularExpression number(QStringLiteral("[0-9][0-9.:]*"));
          for (auto it = number.globalMatch(label->text()); it.hasNext();) {
            const QString n = it.next().captured();
            // In the full text the same number has to stand with no digit, dot or colon on either
            // side. A shortened 460 from 4608 is found there too, but the 8 behind it makes the
            // match fail.
            EXPECT_TRUE(
                QRegularExpression("(^|[^0-9.:])" + QRegularExpression::escape(n) + "($|[^0-9.:])")
                    .match(tag->text())
                    .hasMatch())
                << n.toStdString() << " is not whole in " << label->text().toStdString();
          }
        }
      }
    }
  };
  // geometry() is relative to the parent widget, so only tags of the same panel are compared with
  // each other.
  check({source->tagFileName, source->tagFileSize, source->tagImageResolution}, "source");
  check({main->croppedImageVC->tagCroppedImageSize}, "preview");
  EXPECT_TRUE(source->tagFileName->isElided()) << "the long name cannot fit at this size";
  EXPECT_FALSE(source->tagFileSize->isElided());
}

TEST(AppDelegateArguments, FileNamesThatAreNotUtf8KeepTheirBytes) {
  // On their own, the bytes E9 and E8 followed by a plain letter or a space are not valid UTF-8,
  // so decoding the name as such would lose them.
  const std::string latin1 = "/tmp/caf\xe9 cr\xe8me.jpg"; // Latin-1, not UTF-8
  const std::string utf8 = "/tmp/Fête d'été.jpg";
  // After -- the parser takes everything as positional, so -dash.jpg is a file name and not an
  // option.
  std::vector<std::string> storage = {"tavolux", "--", latin1, utf8, "-dash.jpg"};
  // The pointers lead into the strings of storage, which must therefore stay unchanged for as long
  // as argv is in use. They are collected only once storage is complete.
  std::vector<char *> argv;
  for (std::string &s : storage)
    argv.push_back(s.data());
  const ArgPaths args(int(argv.size()), argv.data());
  QCommandLineParser parser;
  parser.addPositionalArgument("files", "", "[files...]");
  // parse() reports an error by its result, whereas process() would end the whole test program.
  ASSERT_TRUE(parser.parse(args.forParser()));
  // The parser's own list holds QStrings, so args goes along with it: the result has to give back
  // the bytes as they came in argv.
  const auto files = AppDelegate::filesFromArguments(args, parser.positionalArguments());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].string(), latin1);
  EXPECT_EQ(files[1].string(), utf8);
  // Just the last part is compared, so the check holds whether the relative name stays as it is or
  // is made absolute.
  EXPECT_EQ(files[2].filename().string(), "-dash.jpg");
}

} // namespace
