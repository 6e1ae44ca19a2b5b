// SPDX-License-Identifier: Apache-2.0
// Each file that the intake receives is read once, counted by the imaging kit's tally of
// reads: its header once, its reduced copy once, its whole image once where it is needed; in a
// batch of the window, in the command line's two paths, for a file opened while another is
// analysed, and again once (only) for a file that changed after it was read ahead. A refused
// file's reason is what its reading found.
#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include "kits/vision/QVThreadBudget.h"
#include "model/FCNotifications.h"
#include "session/FCIntake.h"
#include "session/FCOpenedFile.h"

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

// Printed by name in failures: {headers, reduced copies, whole images}.
inline void PrintTo(const QVDecodeCount &c, std::ostream *os) {
  *os << "{headers " << c.headers << ", reduced copies " << c.reducedCopies << ", whole images "
      << c.wholeImages << "}";
}

namespace {

using namespace sessionfx;

constexpr QVDecodeCount kReadForCrops{1, 1, 1};
constexpr QVDecodeCount kReadForPlanning{1, 1, 0}; // a dry run never needs the whole image

class FCOpenedFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    QVTargetSizeList::load();
    ASSERT_TRUE(dir.isValid());
    folder = fs::path(dir.path().toStdString());
    FCSession::analysisFunction() = [this](const QVImage &image, bool, bool, bool, bool) {
      ++analyses;
      return std::vector<QVSemanticRect>{
          {QRectF(image.width() / 4.0, image.height() / 4.0, 40, 40), kAttention, 1.f}};
    };
    prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.square"});
  }
  void TearDown() override {
    EXPECT_TRUE(TestEnv::waitFor([&] { return !intake.runActive(); }, 20000));
    TestEnv::waitFor([] { return false; }, 50);
  }
  // Large enough that the analysis's copy is shrunk on load, straight from the file.
  fs::path photo(const std::string &name, int w = 2400, int h = 1600) {
    const fs::path p = folder / name;
    writeJpeg(p, w, h);
    return p;
  }
  std::vector<fs::path> photos(int n) {
    std::vector<fs::path> out;
    for (int i = 1; i <= n; ++i)
      out.push_back(photo(std::string("p").append(std::to_string(i)).append(".jpg")));
    return out;
  }

  QTemporaryDir dir;
  fs::path folder;
  std::atomic<int> analyses{0};
  RecordingHost host;
  FCIntake intake{&host};
};

// Whoever asks first reads; everyone after waits for that reading, whatever thread asks.
TEST_F(FCOpenedFileTest, EachProductIsReadOnceWhoeverAsks) {
  const fs::path jpeg = photo("a.jpg");
  const fs::path png = folder / "b.png";
  ASSERT_TRUE(QVImageHelper::saveToPNG(QVImage::open(jpeg)->resize(600, 400), png));
  struct Row {
    const char *what;
    fs::path file;
    FCSession::Use use;
    QVDecodeCount read;
  };
  const Row rows[] = {
      {"window", jpeg, FCSession::Use::window, kReadForCrops},
      {"batch", jpeg, FCSession::Use::batch, kReadForCrops},
      {"dry run", jpeg, FCSession::Use::dryRun, kReadForPlanning},
      // A PNG's reduced copy is made from its whole decode, which is read once.
      {"PNG in a batch", png, FCSession::Use::batch, {1, 0, 1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const QVDecodeCount before = QVImage::decodeCount(row.file);
    const FCOpenedFilePtr file = FCOpenedFile::open(row.file, FCSession::openingNeeds(row.use));
    // Readers on other threads while the file's own reader works.
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
      readers.emplace_back([&] {
        EXPECT_TRUE(file->header());
        EXPECT_TRUE(file->analysisCopy());
      });
    const FCSessionPtr session = FCSession::create(file, row.use);
    ASSERT_TRUE(session);
    session->runAnalysis(FCSettings::current(), {});
    if (row.use != FCSession::Use::dryRun) {
      EXPECT_TRUE(session->exportAllSizes().ok());
    }
    for (std::thread &t : readers)
      t.join();
    file->waitUntilIdle();
    const QVDecodeCount after = QVImage::decodeCount(row.file);
    EXPECT_EQ(
        (QVDecodeCount{after.headers - before.headers, after.reducedCopies - before.reducedCopies,
                       after.wholeImages - before.wholeImages}),
        row.read);
    EXPECT_EQ(file->problem(), "");
  }
}

// Why a file is no image is what its own reading found; the refusal's report reads nothing more.
TEST_F(FCOpenedFileTest, TheProblemIsWhatTheReadingFoundAndIsNotReadAgain) {
  const fs::path good = photo("good.jpg", 320, 240);
  writeTruncatedJpeg(folder / "cut.jpg", good);
  writeFile(folder / "text.jpg", "no image here");
  writeFile(folder / "empty.jpg", "");
  writePngHeader(folder / "huge.png", 40000, 40000);
  struct Row {
    const char *name;
    FCSession::Use use;
    std::string problem; // its beginning
  };
  const Row rows[] = {
      {"cut.jpg", FCSession::Use::window, "not an image: truncated or corrupt data"},
      {"cut.jpg", FCSession::Use::dryRun, "not an image: truncated or corrupt data"},
      {"text.jpg", FCSession::Use::batch, "not an image: unknown format"},
      {"empty.jpg", FCSession::Use::batch, "not an image: empty file"},
      {"huge.png", FCSession::Use::batch, "too large: 40000 x 40000 pixels"},
      {"missing.jpg", FCSession::Use::window, "unreadable: No such file or directory"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = folder / row.name;
    const FCOpenedFilePtr file = FCOpenedFile::open(path, FCSession::openingNeeds(row.use));
    EXPECT_FALSE(FCSession::create(file, row.use));
    file->waitUntilIdle();
    EXPECT_EQ(file->problem().rfind(row.problem, 0), 0u) << file->problem();
    const QVDecodeCount read = QVImage::decodeCount(path);
    EXPECT_EQ(FCIntake::whyNotAnImage(path), file->problem());
    EXPECT_EQ(QVImage::decodeCount(path), read) << "the reason was read again";
  }
  EXPECT_EQ(FCIntake::whyNotAnImage(good), "");
}

// The work done ahead is judged once, when the file is taken: an unchanged file is the same
// object, a changed one is opened anew, and a file taken for another path is stopped.
TEST_F(FCOpenedFileTest, TakingKeepsTheWorkDoneAheadOnlyForTheSameUnchangedFile) {
  const fs::path a = photo("a.jpg"), b = photo("b.jpg");
  FCOpenedFile::Needs lookAhead;
  lookAhead.analysisCopyOnlyWhenReducedOnLoad = true;
  const auto needs = FCSession::openingNeeds(FCSession::Use::batch);

  const FCOpenedFilePtr aheadA = FCOpenedFile::open(a, lookAhead);
  aheadA->waitUntilIdle();
  EXPECT_EQ(FCOpenedFile::take(aheadA, a, needs), aheadA);
  EXPECT_EQ(QVImage::decodeCount(a), (QVDecodeCount{1, 1, 0}));

  writeJpeg(a, 1800, 1200); // another size: another stamp
  const FCOpenedFilePtr again = FCOpenedFile::take(aheadA, a, needs);
  ASSERT_NE(again, aheadA);
  EXPECT_TRUE(aheadA->cancelled());
  ASSERT_TRUE(again->header());
  EXPECT_EQ(again->header()->width(), 1800);
  EXPECT_TRUE(again->analysisCopy());
  again->waitUntilIdle();
  EXPECT_EQ(QVImage::decodeCount(a), (QVDecodeCount{2, 2, 0}));

  const FCOpenedFilePtr forB = FCOpenedFile::take(again, b, needs);
  EXPECT_NE(forB, again);
  EXPECT_TRUE(again->cancelled());
  EXPECT_EQ(forB->url(), b);
  forB->waitUntilIdle();
}

// A batch of ten, by every path that runs one: the window's batch (with its look-ahead), the
// command line in one process (as --jobs 1 runs it: the same batch run) and its workers (one
// file at a time, as each worker is handed them).
struct BatchRow {
  const char *name;
  bool dryRun;
  bool fileByFile; // a worker's way: processBatchFile for each file
};

class FCOpenedFileBatchTest : public FCOpenedFileTest,
                              public ::testing::WithParamInterface<BatchRow> {};

TEST_P(FCOpenedFileBatchTest, EveryFileOfABatchOfTenIsReadOnce) {
  const BatchRow &row = GetParam();
  const std::vector<fs::path> urls = photos(10);
  intake.dryRun = row.dryRun;
  std::vector<FCBatchFileReport> reports;
  intake.onBatchFile = [&](const FCBatchFileReport &r) { reports.push_back(r); };
  if (row.fileByFile) {
    for (int k = 1; k <= 10; ++k)
      intake.processBatchFile(k, 10, urls[std::size_t(k - 1)]);
  } else if (row.dryRun) {
    intake.runBatch(urls);
  } else {
    const int completed = posts(FCNotification::kBatchCompleted);
    intake.processBatch(urls);
    ASSERT_TRUE(TestEnv::waitFor(
        [&] { return posts(FCNotification::kBatchCompleted) == completed + 1; }, 30000));
  }
  ASSERT_EQ(reports.size(), 10u);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i].filename().string());
    EXPECT_EQ(reports[i].error, "");
    EXPECT_EQ(QVImage::decodeCount(urls[i]), row.dryRun ? kReadForPlanning : kReadForCrops);
  }
  EXPECT_EQ(analyses.load(), 10);
}

INSTANTIATE_TEST_SUITE_P(Paths, FCOpenedFileBatchTest,
                         ::testing::Values(BatchRow{"window", false, false},
                                           BatchRow{"commandLine", true, false},
                                           BatchRow{"commandLineWorker", true, true},
                                           BatchRow{"commandLineWorkerWriting", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A file that changes after the look-ahead read it and before its turn is read again, once, and
// its crops are made from what it holds now.
TEST_F(FCOpenedFileTest, AFileChangedAfterTheLookAheadIsReadAgainOnce) {
  if (qvvision::threadBudget() < 2)
    GTEST_SKIP() << "one core's share: a batch reads no file ahead";
  const std::vector<fs::path> urls = photos(3);
  intake.onBatchFileStart = [&](int k, int, const fs::path &) {
    if (k != 1)
      return;
    // Once file 2 has been read ahead, it is replaced by a photo of another size.
    EXPECT_TRUE(TestEnv::waitFor([&] { return QVImage::decodeCount(urls[1]).reducedCopies == 1; }));
    writeJpeg(urls[1], 1200, 1800);
  };
  std::vector<FCBatchFileReport> reports;
  intake.onBatchFile = [&](const FCBatchFileReport &r) { reports.push_back(r); };
  intake.runBatch(urls);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(QVImage::decodeCount(urls[0]), kReadForCrops);
  EXPECT_EQ(QVImage::decodeCount(urls[1]), (QVDecodeCount{2, 2, 1})) << "ahead, then once again";
  EXPECT_EQ(QVImage::decodeCount(urls[2]), kReadForCrops);
  ASSERT_EQ(reports[1].exported.items.size(), 1u);
  EXPECT_EQ(reports[1].exported.items[0].width, 1200) << "the square of the new photo";
}

// The user opens a second photo in the window while the first is still analysed: the first
// one's work stops there (it is neither shown nor read again), and the second is read once.
struct SecondOpenRow {
  const char *name;
  bool duringTheRun; // the first one's run analyses; otherwise its head start does
};

class FCOpenedFileSecondOpenTest : public FCOpenedFileTest,
                                   public ::testing::WithParamInterface<SecondOpenRow> {};

TEST_P(FCOpenedFileSecondOpenTest, TheFirstFileStopsAndTheSecondIsReadOnce) {
  const fs::path first = photo("first.jpg"), second = photo("second.jpg", 1600, 2400);
  std::mutex m;
  std::condition_variable cv;
  bool analysing = false, release = false;
  std::atomic<int> firstAnalyses{0}, secondAnalyses{0};
  FCSession::analysisFunction() = [&](const QVImage &image, bool, bool, bool, bool) {
    if (image.width() == 2400) {
      ++firstAnalyses;
      std::unique_lock<std::mutex> lock(m);
      analysing = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    } else {
      ++secondAnalyses;
    }
    return std::vector<QVSemanticRect>{};
  };
  intake.openFiles({first});
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return analysing; }));
  }
  if (GetParam().duringTheRun) {
    ASSERT_TRUE(TestEnv::waitFor([&] { return host.has("status Analyzing Image content..."); }));
  }
  intake.openFiles({second});
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(TestEnv::waitFor([&] {
    const FCSessionPtr s = FCSession::current();
    return s && s->sourceImageURL == second && host.has("showSourceImage");
  }));
  ASSERT_TRUE(TestEnv::waitFor([&] { return !intake.runActive(); }));
  TestEnv::waitFor([] { return false; }, 700); // a late step of the first would show here

  EXPECT_EQ(host.callsStartingWith("showSourceImage").size(), 1u) << "only the second is shown";
  EXPECT_EQ(FCSession::current()->sourceImageURL, second);
  EXPECT_EQ(host.has("tags first.jpg"), GetParam().duringTheRun);
  EXPECT_EQ(firstAnalyses.load(), 1);
  EXPECT_EQ(secondAnalyses.load(), 1);
  const QVDecodeCount firstRead = QVImage::decodeCount(first);
  EXPECT_EQ(firstRead.headers, 1);
  EXPECT_EQ(firstRead.reducedCopies, 1);
  EXPECT_LE(firstRead.wholeImages, 1);
  EXPECT_EQ(QVImage::decodeCount(second), kReadForCrops);
}

INSTANTIATE_TEST_SUITE_P(When, FCOpenedFileSecondOpenTest,
                         ::testing::Values(SecondOpenRow{"duringItsHeadStart", false},
                                           SecondOpenRow{"duringItsRun", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
