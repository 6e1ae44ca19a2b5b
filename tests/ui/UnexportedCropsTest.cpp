// SPDX-License-Identifier: Apache-2.0
// A batch that starts while the photo in hand has crops adjusted and not exported says so
// first: export them (then the batch), drop them (the batch), or cancel (nothing happens).
#include "WindowFixture.h"
#include "app/FCExportReportVC.h"
#include "kits/common/Prefs.h"
#include "kits/widgets/QVProgressVC.h"
#include "model/QVTargetSizeList.h"
#include "ui/FCSelection.h"
#include "ui/FCSourceImageVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QMessageBox>
#include <QPushButton>
#include <QUndoStack>
#include <functional>

using namespace UiFixtures;

namespace {

// Plays a batch start against a photo that may hold a moved crop, and checks the question box, the
// files written and the number of batches finished. SetUp sends exports to a folder below the test
// root, ticks one size and replaces the analysis, so photo.jpg, a.jpg and b.jpg each give one
// crop. A test calls openPhoto() first, since adjust() works on the target the preview holds, and
// then startBatch(). The counter fed by onBatchReport, together with a_W.jpg and b_W.jpg in the
// out folder, proves that a batch ran to its end.
class UnexportedCrops : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // A copy by value, which TearDown puts back: the settings are reached through a static
    // accessor, so the next test could otherwise inherit this destination.
    saved_ = *FCSettings::current().export_;
    const fs::path home = fs::path(TestEnv::root().toStdString());
    in = home / "in";
    out = home / "out";
    fs::create_directories(in);
    auto &exp = *FCSettings::current().export_;
    exp.destination = FCSettings::Export::Destination::destinationFolder;
    exp.destinationFolder = out;
    QVTargetSizeList::list = {size("W", 16.0f / 9.0f)};
    prefs_setStringList("FCSession.selectedTargetIdList", {"W"});
    FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool, bool) {
      return std::vector<QVSemanticRect>{};
    };
    // The lambda holds this, so the delegate has to go before the fixture does; TearDown resets it
    // while the fixture still stands.
    main->sourceImageVC->intake().onBatchReport = [this](const FCBatchReport &) { ++batches; };
    for (const char *name : {"photo.jpg", "a.jpg", "b.jpg"})
      fs::copy_file(fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg", in / name);
  }
  void TearDown() override {
    *FCSettings::current().export_ = saved_;
    MainWindowTest::TearDown();
  }

  // photo.jpg open on its own, its 16:9 crop on show.
  void openPhoto() {
    main->sourceImageVC->openFiles({in / "photo.jpg"});
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
          const FCSessionPtr s = FCSession::current();
          return s && s->semanticRectList() && !QVProgressVC::shared() && targetById("W");
        },
        10000));
    fcMakeCurrent("W");
    // adjust() moves the crop of whatever target the preview holds, so W has to arrive there
    // first.
    ASSERT_TRUE(TestEnv::waitFor([&] { return main->croppedImageVC->target == targetById("W"); }));
  }
  void adjust() { main->croppedImageVC->moveCropBy(QPointF(0, 120)); }
  void startBatch() { main->sourceImageVC->openFiles({in / "a.jpg", in / "b.jpg"}); }
  bool batchWritten() {
    // The counter comes first: only after a finished batch does the presence of the files say
    // anything. Two batches would leave it at 2 and fail.
    return TestEnv::waitFor([&] { return batches == 1; }, 20000) && fs::exists(out / "a_W.jpg") &&
           fs::exists(out / "b_W.jpg");
  }
  // The question, once it is up.
  QMessageBox *question() {
    QMessageBox *box = nullptr;
    TestEnv::waitFor([&] {
      box = TestEnv::openMessageBox();
      return box && box->objectName() == "unexportedCrops";
    });
    // Checked again after the wait, because a timeout can leave box null or pointing at some other
    // message.
    return box && box->objectName() == "unexportedCrops" ? box : nullptr;
  }
  static void choose(QMessageBox *box, const QString &button) {
    for (QAbstractButton *b : box->buttons())
      if (b->text() == button) {
        // Leaves the loop at once, as the click can close the box and take its buttons along.
        b->click();
        return;
      }
    ADD_FAILURE() << "no button " << button.toStdString();
  }

  fs::path in, out;
  int batches = 0;

private:
  FCSettings::Export saved_;
};

TEST_F(UnexportedCrops, CancelKeepsThePhotoAndItsCropsAndStartsNothing) {
  openPhoto();
  adjust();
  const QRectF moved = targetById("W")->getFinalCropRect();
  startBatch();
  QMessageBox *box = question();
  ASSERT_NE(box, nullptr) << "the batch would drop the moved crop without a word";
  EXPECT_TRUE(box->text().contains("photo.jpg"));
  EXPECT_EQ(box->defaultButton()->text(), "Export Them");
  // Escape in a QMessageBox stands for its escape button, so this is a cancel without naming a
  // button.
  QTest::keyClick(box, Qt::Key_Escape);
  QTest::qWait(800); // past the dispatch delay a batch would have waited
  EXPECT_EQ(batches, 0);
  EXPECT_FALSE(QVProgressVC::shared());
  ASSERT_TRUE(FCSession::current());
  EXPECT_EQ(FCSession::current()->sourceImageURL.filename(), "photo.jpg");
  EXPECT_EQ(targetById("W")->getFinalCropRect(), moved);
}

TEST_F(UnexportedCrops, DropThemRunsTheBatch) {
  openPhoto();
  adjust();
  startBatch();
  QMessageBox *box = question();
  ASSERT_NE(box, nullptr);
  choose(box, "Drop Them");
  EXPECT_TRUE(batchWritten());
  EXPECT_FALSE(fs::exists(out / "photo_W.jpg"));
}

TEST_F(UnexportedCrops, ExportThemWritesTheAdjustedCropThenRunsTheBatch) {
  openPhoto();
  adjust();
  const QRectF moved = targetById("W")->getFinalCropRect();
  startBatch();
  QMessageBox *box = question();
  ASSERT_NE(box, nullptr);
  choose(box, "Export Them");
  FCExportReportVC *report = nullptr;
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return (report = TestEnv::visibleWindow<FCExportReportVC>()) != nullptr; }, 10000));
  ASSERT_TRUE(fs::exists(out / "photo_W.jpg"));
  const QImage written(QString::fromStdString((out / "photo_W.jpg").string()));
  // toSize() rounds each side to the nearest whole pixel: a crop of 600.4 × 337.7 is expected as
  // 600 × 338.
  EXPECT_EQ(written.size(), moved.size().toSize());
  EXPECT_EQ(batches, 0) << "the batch waits for the report to be read";
  report->btnOk->click();
  EXPECT_TRUE(batchWritten());
}

// Nothing to lose: no question. Nothing adjusted, every adjustment undone, or all exported.
TEST_F(UnexportedCrops, NoQuestionWhenNothingWouldBeLost) {
  // The rows share one window, so each starts from what the row before left behind.
  const struct {
    const char *what;
    std::function<void()> before;
  } rows[] = {
      {"nothing adjusted", [] {}},
      {"adjusted, then undone",
       [this] {
         adjust();
         main->croppedImageVC->undoStack()->undo();
       }},
      {"adjusted, then exported",
       [this] {
         adjust();
         delegate->mnuExport->trigger();
         FCExportReportVC *report = nullptr;
         ASSERT_TRUE(TestEnv::waitFor(
             [&] { return (report = TestEnv::visibleWindow<FCExportReportVC>()) != nullptr; },
             10000));
         report->btnOk->click();
       }},
  };
  for (const auto &row : rows) {
    // batchWritten() waits for exactly 1, and files left from the row before would pass for new
    // ones; hence both the counter and the folder start afresh.
    batches = 0;
    fs::remove_all(out);
    openPhoto();
    row.before();
    startBatch();
    EXPECT_TRUE(batchWritten()) << row.what;
    EXPECT_EQ(TestEnv::openMessageBox(), nullptr) << row.what;
    // openPhoto() in the next row takes a missing progress window as a sign of being ready, so
    // this one has to be gone first.
    TestEnv::waitFor([] { return !QVProgressVC::shared(); });
    TestEnv::closeDialogs();
  }
}

} // namespace
