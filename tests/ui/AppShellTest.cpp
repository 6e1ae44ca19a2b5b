// SPDX-License-Identifier: Apache-2.0
// The application shell: menu items and their commands, the export run and what it tells the
// user, the window's panels, and a whole single-image run through the window.
#include "UiFixtures.h"
#include "app/AppDelegate.h"
#include "app/FCExportReportVC.h"
#include "app/FCMainButtonsVC.h"
#include "app/TavoluxMainVC.h"
#include "kits/common/QVNotify.h"
#include "kits/widgets/QVProgressVC.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "support/Windows.h"
#include "ui/FCSourceImageVC.h"
#include "ui/settings/FCSettingsVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace UiFixtures;

using TestEnv::openMessageBox;

// The item's state is followed through three points: after launch, after an unrelated keyword, and
// after a new image is announced from another thread. The last step needs the event loop, as the
// change has to reach the main thread.
TEST(AppDelegate, ExportStaysDisabledUntilTheFirstImage) {
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  EXPECT_FALSE(delegate.mnuExport->isEnabled());
  EXPECT_EQ(delegate.mnuExport->shortcut(), QKeySequence("Ctrl+E"));
  // Other keywords leave it alone; "FCSession.newImage" comes from a loading thread.
  QVNotify::notify(FCNotification::kTargetListChanged);
  // Gives a queued delivery the chance to arrive; without it the next check could pass only
  // because nothing had been handled yet.
  QCoreApplication::processEvents();
  EXPECT_FALSE(delegate.mnuExport->isEnabled());
  std::thread loader([] { QVNotify::notify(FCNotification::kNewImage); });
  // Joining proves that the notification was sent, not that the main thread has acted on it, hence
  // the wait that follows.
  loader.join();
  EXPECT_TRUE(TestEnv::waitFor([&] { return delegate.mnuExport->isEnabled(); }));
}

// With no window manager to hand the focus back, the main window takes it when a dialog over it
// closes (a message, a report, a progress sheet at the end of a run), so its shortcuts work at
// once.
TEST(AppDelegate, TheMainWindowTakesTheFocusBackWhenADialogCloses) {
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  QMainWindow *window = delegate.mainWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const std::function<QDialog *()> dialogs[] = {
      [window] {
        auto *box =
            new QMessageBox(QMessageBox::Warning, "Tavolux", "A message", QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        return box;
      },
      [window] {
        auto *report = new FCExportReportVC(FCExportReport{}, fs::path("/tmp"), window);
        report->setAttribute(Qt::WA_DeleteOnClose);
        return report;
      },
  };
  for (const auto &make : dialogs) {
    QDialog *dialog = make();
    const std::string kind = dialog->metaObject()->className(); // it goes when closed
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    dialog->activateWindow();
    ASSERT_TRUE(TestEnv::waitFor([&] { return QApplication::activeWindow() == dialog; }));
    dialog->accept();
    EXPECT_TRUE(TestEnv::waitFor([&] { return QApplication::activeWindow() == window; })) << kind;
  }
  // The progress sheet of a run, closed by the run.
  QVProgressVC::showAsModal("Progress", "Batch Processing...", "", "", {});
  QVProgressVC::shared()->activateWindow();
  ASSERT_TRUE(
      TestEnv::waitFor([] { return QApplication::activeWindow() == QVProgressVC::shared(); }));
  QVProgressVC::hide();
  EXPECT_TRUE(TestEnv::waitFor([&] { return QApplication::activeWindow() == window; }));
}

TEST(AppDelegate, NextAndPreviousFormatWrapAround) {
  struct Row {
    std::optional<std::string> current;
    QString item; // which menu item
    std::string expected;
  };
  // With sizes A, B, C in that order, next from C wraps to A and previous from A wraps to C. With
  // no current size, next takes the first (A) and previous the last (C).
  const Row rows[] = {
      {"C", "mnuNextFormat", "A"},          {"A", "mnuPreviousFormat", "C"},
      {"A", "mnuNextFormat", "B"},          {"B", "mnuPreviousFormat", "A"},
      {std::nullopt, "mnuNextFormat", "A"}, {std::nullopt, "mnuPreviousFormat", "C"},
  };
  AppDelegate delegate;
  // Ends before the counter goes, whatever thread posts.
  std::atomic<int> selected{0};
  const QVNotify::Subscription counting(FCNotification::kTargetListSelected, [&] { ++selected; });
  for (const Row &row : rows) {
    // Each row gets its own session and sets the current id itself, even to none, so no row
    // depends on where the one before it ended.
    makeSession(grayImage(300, 200), {{"A", 1.0f}, {"B", 1.5f}, {"C", 2.0f}});
    FCSession::currentTargetId() = row.current;
    // Read after the session is set up, because the counter runs on across the rows: only what the
    // trigger itself sends may count. No events are processed before the comparison, so the
    // subscriber must have run by the time trigger() returns.
    const int before = selected.load();
    auto *action = delegate.mainWindow()->findChild<QAction *>(row.item);
    // The action is looked up by object name below the main window, so renaming a menu item's
    // object ends the test here instead of dereferencing null.
    ASSERT_NE(action, nullptr);
    action->trigger();
    ASSERT_TRUE(FCSession::currentTargetId().has_value());
    EXPECT_EQ(*FCSession::currentTargetId(), row.expected)
        << row.current.value_or("none") << " " << row.item.toStdString();
    EXPECT_EQ(selected.load(), before + 1);
  }
  EXPECT_EQ(delegate.mnuNextFormat->shortcut(), QKeySequence("Ctrl+]"));
  EXPECT_EQ(delegate.mnuPreviousFormat->shortcut(), QKeySequence("Ctrl+["));
}

TEST(AppDelegate, MenuItemsAndFilesFromTheFileManager) {
  AppDelegate delegate;
  EXPECT_EQ(delegate.mnuOpen->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(delegate.mnuQuit->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(delegate.mnuPreferences->shortcut(), QKeySequence("Ctrl+,"));
  // Compared with exists() rather than with a fixed value, so the check holds whichever answer it
  // gives.
  EXPECT_EQ(delegate.mnuPreferences->isEnabled(), FCSettingsVC::exists());
  struct Row {
    const char *file;
    bool accepted;
  };
  // The test creates none of these files, so the name has to decide. Case is ignored (b.JPEG
  // passes) and only the last extension counts: h.jpg.txt is refused as .txt, and g has none.
  const Row rows[] = {{"a.jpg", true},  {"b.JPEG", true}, {"c.tif", true}, {"d.psd", true},
                      {"e.heic", true}, {"f.gif", false}, {"g", false},    {"h.jpg.txt", false}};
  for (const Row &row : rows)
    EXPECT_EQ(AppDelegate::applicationOpenFile(row.file), row.accepted) << row.file;
  // The window holds the five panels; the source panel is the one files reach.
  TavoluxMainVC *main = delegate.mainVC();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(FCSourceImageVC::shared(), main->sourceImageVC);
  EXPECT_EQ(FCMainButtonsVC::shared(), main->mainButtonsVC);
  EXPECT_NE(main->croppedImageVC, nullptr);
  EXPECT_NE(main->targetBarVC, nullptr);
  EXPECT_NE(main->targetListVC, nullptr);
}

TEST(AppDelegate, ShowingTheWindowSetsTheProgressAnimation) {
  // The prefix is shared by the whole process; clearing it first means a value set earlier cannot
  // satisfy the final check.
  QVProgressVC::setCommonProgressImagePrefix("");
  AppDelegate delegate;
  delegate.mainWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.mainWindow()));
  EXPECT_EQ(QVProgressVC::commonProgressImagePrefix(), TavoluxMainVC::kProgressImagePrefix);
}

TEST(FCMainButtonsVC, ExportWithNoDestinationFolderTellsTheUserAfterTheSheetCloses) {
  auto &exp = *FCSettings::current().export_;
  // A copy, while exp refers to the live settings: the last line of the test writes the copy back.
  const auto saved = exp;
  exp.destination = FCSettings::Export::Destination::destinationFolder;
  exp.destinationFolder.reset();
  makeSession(grayImage(300, 200), {{"A", 1.0f}});
  AppDelegate delegate;
  delegate.mainWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.mainWindow()));
  // No new image was announced here, so the item may still be disabled, and a disabled QAction
  // ignores trigger().
  delegate.mnuExport->setEnabled(true);
  delegate.mnuExport->trigger();
  // The wait can only return if the message is shown without blocking: an exec() started from the
  // event loop would hold waitFor until the box was closed.
  ASSERT_TRUE(TestEnv::waitFor([] { return openMessageBox() != nullptr; }, 10000));
  // Checked without waiting again, so the progress sheet must already be gone when the message
  // becomes visible.
  EXPECT_EQ(QVProgressVC::shared(), nullptr);
  QMessageBox *box = openMessageBox();
  EXPECT_TRUE(box->text().contains("no destination folder set"));
  EXPECT_TRUE(box->text().contains("Choose a destination folder in Preferences"));
  box->close();
  exp = saved;
}

// The hint follows the problem's code, not its wording; the session's text is shown as it is.
TEST(FCMainButtonsVC, ExportProblemMessageHintsAtPreferencesOnlyForAMissingFolder) {
  const std::string hint = "Choose a destination folder in Preferences";
  struct Row {
    FCExportProblem code;
    std::string text;
    bool hinted;
  };
  const Row rows[] = {
      {FCExportProblem::noDestinationFolder, "no destination folder set", true},
      // Only the code counts: the same words under another code get no hint.
      {FCExportProblem::destinationNotCreated, "no destination folder set", false},
      {FCExportProblem::nothingSelected, FCSession::kNothingSelected, false},
      {FCExportProblem::subfolderRefused, "subfolder name refused: \"../x\"", false},
  };
  for (const Row &row : rows) {
    FCExportReport report;
    report.problemCode = row.code;
    report.problem = row.text;
    const std::string message = FCMainButtonsVC::exportProblemMessage(report);
    // rfind with position 0 matches only at the start, so this is a prefix test; a hint may follow
    // the full stop.
    EXPECT_EQ(message.rfind("No crops were written: " + row.text + ".", 0), 0u) << message;
    EXPECT_EQ(message.find(hint) != std::string::npos, row.hinted) << message;
  }
}

TEST(FCMainButtonsVC, ExportWritesEverySelectedSizeAndShowsEachTitle) {
  auto &exp = *FCSettings::current().export_;
  const auto saved = exp;
  // The folder is not created beforehand, so the export has to make it. It lies below the
  // temporary home and is emptied with it after the case.
  const fs::path out = fs::path(TestEnv::root().toStdString()) / "exported";
  exp.destination = FCSettings::Export::Destination::destinationFolder;
  exp.destinationFolder = out;
  makeSession(grayImage(300, 200), {{"A", 1.0f}, {"B", 2.0f}});
  FCMainButtonsVC buttons;
  buttons.show();
  buttons.btnExport->click();
  // Both files may exist before the run has finished, so the wait also requires the progress sheet
  // to be gone.
  ASSERT_TRUE(TestEnv::waitFor(
      [&] {
        return fs::exists(out / "photo_A.jpg") && fs::exists(out / "photo_B.jpg") &&
               QVProgressVC::shared() == nullptr;
      },
      10000));
  EXPECT_EQ(openMessageBox(), nullptr);
  // The report of what was written takes the place of a message; it must not outlive the test.
  ASSERT_TRUE(TestEnv::waitFor([] {
    // The predicate closes the report in the same pass that finds it. Afterwards the pointer is
    // only compared with null, never dereferenced, so it does not matter whether closing deletes
    // the window.
    FCExportReportVC *report = TestEnv::visibleWindow<FCExportReportVC>();
    if (report)
      report->close();
    return report != nullptr;
  }));
  exp = saved;
}

TEST(FCMainButtonsVC, ExportWithoutAnImageWritesNothing) {
  FCMainButtonsVC buttons;
  // Called directly rather than through the button, so the button's enabled state plays no part.
  buttons.exportAllSizes();
  ASSERT_TRUE(TestEnv::waitFor([] { return QVProgressVC::shared() == nullptr; }, 5000));
  EXPECT_EQ(openMessageBox(), nullptr);
}

// One file handed over as by the file manager: loaded, analysed and shown without blocking the
// main thread; the preview shows the whole image and the tags the file.
TEST(AppDelegate, OpensOneFileForInteractiveWork) {
  // A fixed answer of one face replaces the real analysis, which makes the number of outlines
  // checked at the end predictable.
  FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool, bool) {
    return std::vector<QVSemanticRect>{{QRectF(150, 130, 200, 180), kFace, 0.9f}};
  };
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  delegate.mainWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.mainWindow()));
  TavoluxMainVC *main = delegate.mainVC();
  const fs::path file = fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg";
  delegate.applicationOpenURLs({file});
  ASSERT_TRUE(TestEnv::waitFor(
      [&] {
        // The source pixels, the preview's copy and the end of the progress sheet are separate
        // conditions; the checks below need all three.
        return main->sourceImageVC->imgSourceImage->hasPixels() &&
               main->croppedImageVC->imgCroppedImage->hasImage() &&
               QVProgressVC::shared() == nullptr;
      },
      20000));
  EXPECT_TRUE(delegate.mnuExport->isEnabled());
  EXPECT_FALSE(main->sourceImageVC->firstOpen());
  EXPECT_FALSE(main->sourceImageVC->drgDragArea->isAnimating());
  EXPECT_EQ(main->sourceImageVC->tagFileName->text(), "portrait_grace_hopper.jpg");
  EXPECT_EQ(main->croppedImageVC->imgCroppedImage->imageSize(), QSizeF(512, 600));
  // Making a size current outlines its crop, the face and the centre square.
  ASSERT_FALSE(FCSession::targetList().empty());
  // The selection comes before the notification, which carries only its keyword: whoever receives
  // it has to read the current size from the session.
  FCSession::select(FCSession::targetList().front()->targetSize->id);
  QVNotify::notify(FCNotification::kTargetListSelected);
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return main->sourceImageVC->imgRectImage->additionalRectViewList().size() == 2; },
      5000));
  EXPECT_TRUE(main->sourceImageVC->imgRectImage->isVisible());
}
