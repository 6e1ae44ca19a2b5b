// SPDX-License-Identifier: Apache-2.0
// Reviewing a batch before its export: every crop adjusted in the main window is kept, in
// both directions, until Export All writes it; a file that does not open says why in the
// review, and Next and Previous pass over it.
#include "WindowFixture.h"
#include "app/FCBatchReviewVC.h"
#include "kits/common/Prefs.h"
#include "kits/widgets/QVProgressVC.h"
#include "model/QVTargetSizeList.h"
#include "ui/FCSelection.h"
#include "ui/FCSourceImageVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <fstream>

using namespace UiFixtures;

namespace {

class Review : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    saved_ = *FCSettings::current().export_;
    const fs::path home = fs::path(TestEnv::root().toStdString());
    in = home / "review_in";
    out = home / "review_out";
    fs::create_directories(in);
    auto &exp = *FCSettings::current().export_;
    exp.destination = FCSettings::Export::Destination::destinationFolder;
    exp.destinationFolder = out;
    exp.reviewBeforeBatchExport = true;
    // A square and a 16:9, on a 512 × 600 portrait: both crops can move up and down.
    QVTargetSizeList::list = {size("A", 1.0f), size("W", 16.0f / 9.0f)};
    prefs_setStringList("FCSession.selectedTargetIdList", {"A", "W"});
    FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool, bool) {
      return std::vector<QVSemanticRect>{};
    };
    main->sourceImageVC->intake().onBatchReport = [this](const FCBatchReport &r) {
      report = r;
      reported = true;
    };
  }
  void TearDown() override {
    *FCSettings::current().export_ = saved_;
    MainWindowTest::TearDown();
  }

  fs::path photo(const std::string &name) {
    fs::copy_file(fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg", in / name);
    return in / name;
  }
  FCBatchReviewVC *startReview(const std::vector<fs::path> &files) {
    main->sourceImageVC->openFiles(files);
    FCBatchReviewVC *review = nullptr;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] { return (review = TestEnv::visibleWindow<FCBatchReviewVC>()) != nullptr; }, 10000));
    return review;
  }
  // The photo is open in the main window, analysed, with its crops shown in the review.
  static bool opened(FCBatchReviewVC *review, const char *name) {
    return TestEnv::waitFor(
        [&] {
          const FCSessionPtr s = FCSession::current();
          return s && s->sourceImageURL.filename() == name && !QVProgressVC::shared() &&
                 s->semanticRectList() && review->crops->findChild<QWidget *>("crop_W");
        },
        10000);
  }
  // The preview shows size id, as a click on its tab does.
  bool showSize(const std::string &id) {
    fcMakeCurrent(id);
    return TestEnv::waitFor([&] {
      return main->croppedImageVC->target && main->croppedImageVC->target == targetById(id);
    });
  }
  static QRectF cropOf(const std::string &id) { return targetById(id)->getFinalCropRect(); }
  QRectF writtenRect(const std::string &file, const std::string &id) const {
    for (const FCBatchFileReport &f : report.files)
      if (f.url.filename() == file)
        for (const FCExportItem &item : f.exported.items)
          if (item.sizeId == id && item.file)
            return item.rect;
    return {};
  }

  fs::path in, out;
  FCBatchReport report;
  bool reported = false;

private:
  FCSettings::Export saved_;
};

// Move the 16:9 crop of the first photo, Next, Previous: it is still where
// it was moved; again after several passes; and Export All writes it so, byte for byte the
// rectangle shown, while the crops left alone are written as placed.
TEST_F(Review, EveryEditIsKeptInBothDirectionsAndWrittenAsAdjusted) {
  const fs::path one = photo("one.jpg"), two = photo("two.jpg");
  FCBatchReviewVC *review = startReview({one, two});
  ASSERT_NE(review, nullptr);
  ASSERT_TRUE(opened(review, "one.jpg"));
  const QRectF automaticW = cropOf("W");
  ASSERT_TRUE(showSize("W"));
  main->croppedImageVC->moveCropBy(QPointF(0, 100)); // as the arrow keys or a drag do
  const QRectF movedW = cropOf("W");
  ASSERT_NE(movedW, automaticW);

  review->btnNext->click();
  ASSERT_TRUE(opened(review, "two.jpg"));
  ASSERT_TRUE(showSize("A"));
  main->croppedImageVC->zoomTo(2.0f);
  const QRectF zoomedA2 = cropOf("A");

  for (int pass = 0; pass < 2; ++pass) {
    review->btnPrevious->click();
    ASSERT_TRUE(opened(review, "one.jpg"));
    EXPECT_EQ(cropOf("W"), movedW) << "pass " << pass;
    EXPECT_EQ(cropOf("A").size(), QSizeF(512, 512)) << "A of one.jpg was never changed";
    // What the window shows is what will be written: the preview and the outline.
    EXPECT_TRUE(showSize("W"));
    EXPECT_TRUE(TestEnv::waitFor([&] { return main->croppedImageVC->cropRect == movedW; }));
    review->btnNext->click();
    ASSERT_TRUE(opened(review, "two.jpg"));
    EXPECT_EQ(cropOf("A"), zoomedA2) << "pass " << pass;
    EXPECT_EQ(cropOf("W"), automaticW);
  }
  review->btnPrevious->click(); // Export All from the first photo, reopened
  ASSERT_TRUE(opened(review, "one.jpg"));
  review->btnExportAll->click();
  ASSERT_TRUE(TestEnv::waitFor([&] { return reported; }, 20000));
  EXPECT_EQ(writtenRect("one.jpg", "W"), movedW);
  EXPECT_EQ(writtenRect("one.jpg", "A").size(), QSizeF(512, 512));
  EXPECT_EQ(writtenRect("two.jpg", "A"), zoomedA2);
  EXPECT_EQ(writtenRect("two.jpg", "W"), automaticW);
  const QImage writtenW(QString::fromStdString((out / "one_W.jpg").string()));
  const QImage source(QString::fromStdString(one.string()));
  ASSERT_FALSE(writtenW.isNull());
  // The top rows of the moved crop are the photo's rows at its new top, not at the old one.
  const auto rowDistance = [&](int sourceRow) {
    double d = 0;
    for (int x = 0; x < writtenW.width(); x += 8)
      d += std::abs(qGray(writtenW.pixel(x, 4)) - qGray(source.pixel(x, sourceRow + 4)));
    return d;
  };
  EXPECT_LT(rowDistance(int(movedW.top())), rowDistance(int(automaticW.top())));
}

// A file that does not open (not an image at all, or one whose pixels do not decode) says why
// in the review, no message box comes up, the review never waits for it, and Next and
// Previous pass over it from then on.
TEST_F(Review, ABrokenFileSaysWhyAndIsPassedOver) {
  const fs::path one = photo("one.jpg");
  std::ofstream(in / "fake.jpg") << "text with the name of a photo";
  {
    // The header of a real photo, the rest cut off: the file reads, its pixels do not.
    std::ifstream whole(one, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(in / "cut.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 8);
  }
  const fs::path two = photo("two.jpg");
  FCBatchReviewVC *review = startReview({one, in / "fake.jpg", in / "cut.jpg", two});
  ASSERT_NE(review, nullptr);
  ASSERT_TRUE(opened(review, "one.jpg"));
  for (const char *broken : {"fake.jpg", "cut.jpg"}) {
    review->btnNext->click();
    EXPECT_TRUE(review->lblPosition->text().endsWith(broken));
    QLabel *why = nullptr;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] { return (why = review->crops->findChild<QLabel *>("lblNotOpened")) != nullptr; },
        10000))
        << broken << " never says why";
    if (why) {
      EXPECT_TRUE(why->text().contains("not an image")) << why->text().toStdString();
    }
    EXPECT_TRUE(TestEnv::waitFor([] { return !QVProgressVC::shared(); }));
    EXPECT_EQ(TestEnv::openMessageBox(), nullptr) << "the review says it, in its own window";
    EXPECT_TRUE(review->btnNext->isEnabled());
    EXPECT_TRUE(review->btnPrevious->isEnabled());
  }
  review->btnNext->click();
  EXPECT_EQ(review->lblPosition->text(), "Photo 4 of 4: two.jpg");
  ASSERT_TRUE(opened(review, "two.jpg"));
  EXPECT_FALSE(review->btnNext->isEnabled());
  review->btnPrevious->click();
  EXPECT_EQ(review->lblPosition->text(), "Photo 1 of 4: one.jpg") << "both broken files passed";
  ASSERT_TRUE(opened(review, "one.jpg"));
  EXPECT_FALSE(review->btnPrevious->isEnabled());
  EXPECT_EQ(review->brokenFiles().size(), 2u);
  review->btnExportAll->click();
  ASSERT_TRUE(TestEnv::waitFor([&] { return reported; }, 20000));
  EXPECT_EQ(report.writtenCount(), 4u) << "two sizes of the two photos";
  EXPECT_EQ(report.skippedCount(), 2u);
}

} // namespace
