// SPDX-License-Identifier: Apache-2.0
// The menus a user expects: Reset Crop only with something to reset, Help with the manual and
// the keys, Open Recent kept across starts, and an open dialog that opens a chosen folder.
#include "WindowFixture.h"
#include "app/FCHelpVC.h"
#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/widgets/QVProgressVC.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "ui/FCSelection.h"
#include "ui/FCSourceImageVC.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMenu>
#include <QTableWidget>
#include <QTextBrowser>

using namespace UiFixtures;

namespace {

using Menus = MainWindowTest;

// With no session, both reset items are off. Once a session exists and "A" is current they turn
// on, and clearing the session turns them off again. The first item is polled because the menu may
// follow a notification late; the second is then read directly, so both must change together.
TEST_F(Menus, ResetCropOnlyWithAPhotoOpen) {
  EXPECT_FALSE(delegate->mnuResetCrop->isEnabled()) << "no photo yet";
  EXPECT_FALSE(delegate->mnuResetAllCrops->isEnabled());
  QVTargetSizeList::list = {size("A", 1.0f)};
  makeSession(grayImage(400, 300), {{"A", 1.0f}});
  QVNotify::notify(FCNotification::kNewImage);
  fcMakeCurrent("A");
  EXPECT_TRUE(TestEnv::waitFor([&] { return delegate->mnuResetCrop->isEnabled(); }));
  EXPECT_TRUE(delegate->mnuResetAllCrops->isEnabled());
  // The end of a batch leaves no photo open.
  FCSession::setCurrent(nullptr);
  // Sent after the session is cleared, so a listener that looks up the current session finds none.
  QVNotify::notify(FCNotification::kBatchCompleted);
  EXPECT_TRUE(TestEnv::waitFor([&] { return !delegate->mnuResetCrop->isEnabled(); }));
  EXPECT_FALSE(delegate->mnuResetAllCrops->isEnabled());
}

TEST_F(Menus, HelpShowsTheManualAndEveryKey) {
  EXPECT_EQ(delegate->mnuManual->shortcut(), QKeySequence(QKeySequence::HelpContents));
  delegate->mnuManual->trigger();
  auto *manual = TestEnv::visibleWindow<FCHelpVC>();
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(manual->txtManual, nullptr);
  const QString text = manual->txtManual->toPlainText();
  for (const char *heading : {"Adjusting a crop", "The command line", "Files"})
    EXPECT_TRUE(text.contains(heading)) << heading;
  // A leftover "## " in the plain text would mean that the Markdown was shown raw.
  EXPECT_FALSE(text.contains("## ")) << "shown as a document, not as its source";
  manual->close();

  delegate->mnuShortcuts->trigger();
  FCHelpVC *keys = nullptr;
  // The manual and the key list are both FCHelpVC windows, so finding one by type is not enough.
  // The manual was closed above, and the wait also asks for a table before keys is used.
  ASSERT_TRUE(TestEnv::waitFor([&] {
    keys = TestEnv::visibleWindow<FCHelpVC>();
    return keys && keys->tblShortcuts;
  }));
  QStringList rows;
  for (int r = 0; r < keys->tblShortcuts->rowCount(); ++r)
    rows << keys->tblShortcuts->item(r, 0)->text() + " = " + keys->tblShortcuts->item(r, 1)->text();
  // Every menu item with a key is listed with it, so the table cannot fall behind the menus.
  for (QAction *a : {delegate->mnuOpen, delegate->mnuExport, delegate->mnuNextFormat,
                     delegate->mnuPreviousFormat, delegate->mnuUndo, delegate->mnuGuides,
                     delegate->mnuManual, delegate->mnuQuit}) {
    const QString keysText = a->shortcut().toString(QKeySequence::NativeText);
    // An empty key would reduce the match below to " = ", which any row with an empty key column
    // would satisfy.
    ASSERT_FALSE(keysText.isEmpty()) << a->text().toStdString();
    // Matching from " = " to the end of the row compares the whole key: F1 is not found in a row
    // that ends in "Shift+F1".
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [&](const QString &row) { return row.endsWith(" = " + keysText); }))
        << keysText.toStdString() << " in " << rows.join("; ").toStdString();
  }
  EXPECT_TRUE(rows.contains("File › Open... = " +
                            delegate->mnuOpen->shortcut().toString(QKeySequence::NativeText)));
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                          [](const QString &row) { return row.contains("Arrow keys"); }));
}

class OpenRecent : public MainWindowTest {
protected:
  // Reads the menu as a user would see it. Emitting aboutToShow stands in for opening it, so what
  // is connected to that signal runs before the actions are read. Separators are skipped, "&" is
  // removed, and a leading "-" marks a disabled entry.
  QStringList entries() const {
    Q_EMIT delegate->mnuOpenRecent->aboutToShow();
    QStringList texts;
    for (QAction *a : delegate->mnuOpenRecent->actions())
      if (!a->isSeparator())
        texts << QString(a->isEnabled() ? "" : "-") + a->text().remove('&');
    return texts;
  }
  // Finds an entry by its exact text, "&" included, or by the file name at the end of its tooltip.
  // The "/" matters: without it "one.jpg" would also match "gone.jpg", which stands earlier in the
  // menu. Gives null when nothing matches.
  QAction *entry(const QString &name) const {
    Q_EMIT delegate->mnuOpenRecent->aboutToShow();
    for (QAction *a : delegate->mnuOpenRecent->actions())
      if (a->text() == name || a->toolTip().endsWith("/" + name))
        return a;
    return nullptr;
  }
  // A new start of the program, with the same settings.
  void restart() {
    // The old delegate is destroyed before SetUp runs again, so the old window is gone when the
    // new start begins.
    delegate.reset();
    SetUp();
  }
};

TEST_F(OpenRecent, PhotosOpenedAreKeptAcrossStartsAndMissingOnesAreGreyed) {
  EXPECT_EQ(entries(), QStringList({"-No Recent Photos", "-Clear Menu"}));
  const fs::path dir = fs::path(TestEnv::root().toStdString()) / "recent";
  fs::create_directories(dir);
  const fs::path one = dir / "one.jpg";
  fs::copy_file(fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg", one);
  main->sourceImageVC->openFiles({one});
  ASSERT_TRUE(
      TestEnv::waitFor([&] { return FCSession::current() && !QVProgressVC::shared(); }, 10000));
  ASSERT_EQ(AppDelegate::recentFiles(), std::vector<fs::path>{one});
  // This file is never created on disk, which is what makes its entry greyed.
  AppDelegate::addRecentFile(dir / "gone.jpg"); // opened once, deleted since
  // A name that is no UTF-8 keeps its bytes.
  const fs::path odd = dir / "caf\xe9.jpg";
  AppDelegate::addRecentFile(odd);
  EXPECT_EQ(AppDelegate::recentFiles().front(), odd);

  restart();
  const QStringList shown = entries();
  // Newest first: the odd name, gone.jpg, one.jpg, then Clear Menu; hence the indexes 1 and 2
  // below.
  ASSERT_EQ(shown.size(), 4) << shown.join("; ").toStdString();
  EXPECT_TRUE(shown[1].startsWith("-") && shown[1].contains("gone.jpg") &&
              shown[1].contains("(not found)"))
      << shown[1].toStdString();
  EXPECT_TRUE(shown[2].contains("one.jpg") && !shown[2].startsWith("-"));
  // Without this, a session left from the first opening could satisfy the wait below before the
  // menu entry had opened anything.
  FCSession::setCurrent(nullptr);
  entry("one.jpg")->trigger();
  EXPECT_TRUE(TestEnv::waitFor(
      [&] {
        return FCSession::current() && FCSession::current()->sourceImageURL == one &&
               !QVProgressVC::shared();
      },
      10000));
  EXPECT_EQ(AppDelegate::recentFiles().front(), one) << "the newest comes first";
  ASSERT_NE(entry("&Clear Menu"), nullptr);
  entry("&Clear Menu")->trigger();
  EXPECT_EQ(entries(), QStringList({"-No Recent Photos", "-Clear Menu"}));
  EXPECT_TRUE(AppDelegate::recentFiles().empty());
}

// After the loop the newest ten are 13 down to 4. Adding 5 again moves it to the front instead of
// repeating it, giving 5, 13, 12 and so on, still ten long.
TEST(RecentFiles, TheListKeepsTheNewestTenOnce) {
  for (int i = 0; i < 14; ++i)
    AppDelegate::addRecentFile("/photos/" + std::to_string(i) + ".jpg");
  AppDelegate::addRecentFile("/photos/5.jpg");
  const auto files = AppDelegate::recentFiles();
  ASSERT_EQ(files.size(), std::size_t(AppDelegate::kRecentFilesCount));
  EXPECT_EQ(files[0], "/photos/5.jpg");
  EXPECT_EQ(files[1], "/photos/13.jpg");
  EXPECT_EQ(std::count(files.begin(), files.end(), fs::path("/photos/5.jpg")), 1);
}

// Open with a folder selected opens the images in it, as a batch, rather than stepping in.
TEST_F(Menus, TheOpenDialogOpensASelectedFolder) {
  const fs::path home = fs::path(TestEnv::root().toStdString());
  const fs::path photos = home / "pick" / "photos";
  fs::create_directories(photos);
  for (const char *name : {"a.jpg", "b.jpg"})
    fs::copy_file(fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg", photos / name);
  // exp refers to the shared settings while saved is a copy, so the last line of the test can put
  // the old values back.
  auto &exp = *FCSettings::current().export_;
  const auto saved = exp;
  exp.destination = FCSettings::Export::Destination::destinationFolder;
  exp.destinationFolder = home / "out";
  QVTargetSizeList::list = {size("A", 1.0f)};
  // Finds no regions in any photo, so the batch does not depend on real image analysis.
  FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool, bool) {
    return std::vector<QVSemanticRect>{};
  };
  std::vector<fs::path> batch;
  main->sourceImageVC->intake().onBatchReport = [&](const FCBatchReport &r) {
    for (const auto &f : r.files)
      batch.push_back(f.url.filename());
  };

  delegate->mnuOpenPressed();
  QFileDialog *dialog = nullptr;
  ASSERT_TRUE(TestEnv::waitFor([&] { return (dialog = TestEnv::visibleWindow<QFileDialog>()); }));
  // The parent folder holds nothing but "photos", so row 0 of the view is the folder to select.
  dialog->setDirectory(QString::fromStdString((home / "pick").string()));
  // "listView" is a child of Qt's own file dialog; a native one would have no such widget to find.
  auto *view = dialog->findChild<QListView *>("listView");
  auto *model = dialog->findChild<QFileSystemModel *>();
  ASSERT_TRUE(view && model);
  const QString folder = QString::fromStdString(photos.string());
  // QFileSystemModel reads folders in the background, so rows may not be there at once.
  ASSERT_TRUE(TestEnv::waitFor([&] { return model->index(folder).isValid(); }));
  // The index comes from the view's own model, since a view may show the file system through a
  // proxy whose indexes differ.
  view->selectionModel()->select(view->model()->index(0, 0, view->rootIndex()),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_EQ(dialog->selectedFiles(), QStringList{folder});
  QAbstractButton *open = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open);
  ASSERT_TRUE(open && open->isEnabled());
  open->click();
  EXPECT_TRUE(TestEnv::waitFor([&] { return batch.size() == 2; }, 20000))
      << "the folder's photos, as a batch";
  EXPECT_EQ(batch, (std::vector<fs::path>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(TestEnv::visibleWindow<QFileDialog>(), nullptr);
  exp = saved;
}

} // namespace
