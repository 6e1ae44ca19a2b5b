// SPDX-License-Identifier: Apache-2.0
// The export report and what it reports: re-exports numbered (_1, _2) or, when the settings
// say so, replacing the older file in one step; the files written in a list that folds open,
// saying where a name was taken; Enter closes the report; Open Folder says when no file
// manager starts; a folder that cannot be made is refused with the system's reason.
#include "UiFixtures.h"
#include "app/FCExportReportVC.h"
#include "support/Windows.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace UiFixtures;

namespace {

class ExportReport : public ::testing::Test {
protected:
  void SetUp() override {
    folder = fs::path(TestEnv::root().toStdString()) / "photos";
    fs::create_directories(folder);
    makeSession(grayImage(300, 200), {{"sq", 1.0f}, {"wide", 2.0f}});
    FCSession::current()->sourceImageURL = folder / "hopper.jpg";
    exp().destination = FCSettings::Export::Destination::sameFolderAsSource;
  }
  static FCSettings::Export &exp() { return *FCSettings::current().export_; }
  static FCExportReport exportNow() { return FCSession::current()->exportAllSizes(); }
  static ino_t inode(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder;
};

// The numbering stays the default, since folders rely on it; the report says which crop took
// which name, and shows the list open because a name was taken.
TEST_F(ExportReport, ReExportsAreNumberedAndTheReportSaysWhichNameWasTaken) {
  ASSERT_FALSE(exp().overWrite) << "add a number is the default";
  const FCExportReport first = exportNow();
  ASSERT_TRUE(first.ok()) << first.firstError();
  EXPECT_EQ(FCExportReportVC::takenCount(first), 0);
  EXPECT_EQ(FCExportReportVC::fileLines(first), (QStringList{"hopper_sq.jpg", "hopper_wide.jpg"}));

  const FCExportReport second = exportNow();
  const FCExportReport third = exportNow();
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"hopper_sq.jpg", "hopper_sq_1.jpg",
                                                     "hopper_sq_2.jpg", "hopper_wide.jpg",
                                                     "hopper_wide_1.jpg", "hopper_wide_2.jpg"}));
  EXPECT_EQ(FCExportReportVC::fileLines(third),
            (QStringList{"hopper_sq_2.jpg (hopper_sq.jpg was taken)",
                         "hopper_wide_2.jpg (hopper_wide.jpg was taken)"}));
  EXPECT_EQ(FCExportReportVC::takenCount(third), 2);

  FCExportReportVC report(third, folder);
  report.show();
  EXPECT_TRUE(report.lblTaken->isVisible());
  EXPECT_TRUE(report.lblTaken->text().startsWith("2 names were taken"));
  EXPECT_TRUE(report.lblTaken->text().contains("Replace it"));
  EXPECT_EQ(report.btnFiles->text(), "Files written (2)");
  EXPECT_TRUE(report.btnFiles->isChecked()) << "open: a taken name surprises";
  ASSERT_TRUE(report.tblFiles->isVisible());
  ASSERT_EQ(report.tblFiles->count(), 2);
  EXPECT_EQ(report.tblFiles->item(0)->text(), "hopper_sq_2.jpg (hopper_sq.jpg was taken)");
  // It folds shut and open again.
  report.btnFiles->click();
  EXPECT_FALSE(report.tblFiles->isVisible());
  report.btnFiles->click();
  EXPECT_TRUE(report.tblFiles->isVisible());

  // Nothing taken: the list is there, folded, and nothing is said of names.
  FCExportReportVC plain(first, folder);
  plain.show();
  EXPECT_FALSE(plain.lblTaken->isVisible());
  EXPECT_TRUE(plain.btnFiles->isVisible());
  EXPECT_FALSE(plain.btnFiles->isChecked());
  EXPECT_FALSE(plain.tblFiles->isVisible());
  plain.btnFiles->click();
  EXPECT_EQ(plain.tblFiles->count(), 2);
}

// "Replace it": the older file goes, in one step (a new file renamed over it, never the old one
// written in place), and the report says it was replaced.
TEST_F(ExportReport, ReplaceWritesOverTheOlderFileInOneStep) {
  ASSERT_TRUE(exportNow().ok());
  const fs::path sq = folder / "hopper_sq.jpg";
  const ino_t before = inode(sq);
  ASSERT_NE(before, 0u);
  // A link to the old file keeps its bytes: a write in place would change them under it.
  fs::create_hard_link(sq, folder / "kept.jpg");
  const auto oldSize = fs::file_size(sq);

  exp().overWrite = true;
  makeSession(grayImage(600, 400), {{"sq", 1.0f}, {"wide", 2.0f}});
  FCSession::current()->sourceImageURL = folder / "hopper.jpg";
  const FCExportReport again = exportNow();
  ASSERT_TRUE(again.ok()) << again.firstError();
  EXPECT_EQ(folderNames(),
            (std::vector<std::string>{"hopper_sq.jpg", "hopper_wide.jpg", "kept.jpg"}))
      << "no number, and no temporary file left";
  EXPECT_NE(inode(sq), before) << "a new file took the name";
  EXPECT_EQ(fs::file_size(folder / "kept.jpg"), oldSize) << "the old bytes were not written over";
  EXPECT_NE(fs::file_size(sq), oldSize);
  EXPECT_EQ(FCExportReportVC::fileLines(again),
            (QStringList{"hopper_sq.jpg (replaced the older file)",
                         "hopper_wide.jpg (replaced the older file)"}));
  EXPECT_EQ(FCExportReportVC::takenCount(again), 0);
}

// Enter closes the report (OK is the default, also while Open Folder has the focus); Open
// Folder says so when no file manager could be started.
TEST_F(ExportReport, EnterClosesItAndOpenFolderSaysWhenNoFileManagerStarts) {
  const FCExportReport written = exportNow();
  ASSERT_TRUE(written.ok());
  int opened = 0;
  bool answer = true;
  const auto saved = FCExportReportVC::openUrl();
  FCExportReportVC::openUrl() = [&](const QUrl &) {
    ++opened;
    return answer;
  };
  struct Restore {
    std::function<bool(const QUrl &)> open;
    ~Restore() { FCExportReportVC::openUrl() = open; }
  } restore{saved};

  for (bool focusOnOpenFolder : {false, true}) {
    SCOPED_TRACE(focusOnOpenFolder ? "Open Folder focused" : "as it opens");
    auto *report = new FCExportReportVC(written, folder);
    report->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<FCExportReportVC> alive(report);
    report->show();
    QApplication::setActiveWindow(report);
    ASSERT_TRUE(QTest::qWaitForWindowActive(report));
    EXPECT_TRUE(report->btnOk->isDefault());
    if (focusOnOpenFolder)
      report->btnOpenFolder->setFocus();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Return);
    EXPECT_TRUE(TestEnv::waitFor([&] { return alive.isNull(); })) << "Enter closes the report";
    EXPECT_EQ(opened, 0) << "and opens no file manager";
    if (alive)
      alive->close();
  }

  // No file manager: a message with the folder, over the report, which stays.
  answer = false;
  FCExportReportVC report(written, folder);
  report.show();
  report.btnOpenFolder->click();
  EXPECT_EQ(opened, 1);
  QMessageBox *box = nullptr;
  ASSERT_TRUE(TestEnv::waitFor([&] {
    box = report.findChild<QMessageBox *>("openFolderFailed");
    return box && box->isVisible();
  }));
  EXPECT_EQ(box->text(), "No file manager could be started to show the folder.");
  EXPECT_TRUE(box->informativeText().contains(QString::fromStdString(folder.string())));
  EXPECT_TRUE(report.isVisible());
  box->close();
}

// A photo in a folder that cannot hold the crops' subfolder: refused, with the system's reason.
TEST_F(ExportReport, AFolderThatCannotBeMadeIsRefusedWithTheSystemsReason) {
  const TestEnv::Unprivileged unprivileged; // folder permissions do not bind root otherwise
  exp().destination = FCSettings::Export::Destination::sameFolderAsSourceInSubfolder;
  exp().subfolderName = "TavoluxCrops";
  ::chmod(folder.c_str(), 0555);
  struct Restore {
    fs::path f;
    ~Restore() { ::chmod(f.c_str(), 0755); }
  } restore{folder};
  const FCExportReport report = exportNow();
  EXPECT_EQ(report.problemCode, FCExportProblem::destinationNotCreated);
  EXPECT_EQ(report.problem, "destination not writable: cannot create " +
                                (folder / "TavoluxCrops").string() + ": Permission denied");
  EXPECT_TRUE(report.items.empty());
}

} // namespace
