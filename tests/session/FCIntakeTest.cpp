// SPDX-License-Identifier: Apache-2.0
// The intake workflow driven headless through a recording host: dispatch, the single-image
// run with its reselection, and the batch run with its texts, skips and exports.
#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include "kits/common/Prefs.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "session/FCIntake.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

using namespace sessionfx;

// Gives each test a fresh temporary folder, a recording host and an intake wired to it, with the
// image analysis replaced by a fixed result so that runs are quick and repeatable.
class FCIntakeTest : public ::testing::Test {
protected:
  void SetUp() override {
    QVTargetSizeList::load(); // as the application does on start
    ASSERT_TRUE(dir.isValid());
    folder = fs::path(dir.path().toStdString());
    // The function is shared by all sessions, so it is set again before each test and a test's own
    // replacement does not reach the next one. For the 96x64 photos made here the single attention
    // rectangle is 20x20 at (24, 16).
    FCSession::analysisFunction() = [](const QVImage &image, bool, bool, bool, bool) {
      return std::vector<QVSemanticRect>{
          {QRectF(image.width() / 4.0, image.height() / 4.0, 20, 20), kAttention, 1.f}};
    };
  }
  void TearDown() override {
    // The runs end, and their queued main-thread steps run, while the intake still exists.
    EXPECT_TRUE(TestEnv::waitFor([&] { return !intake.runActive(); }, 20000));
    // The condition is never true, so this just lets the event loop run for the full 50 ms. The
    // same idiom is used below wherever a test must show that nothing more happens.
    TestEnv::waitFor([] { return false; }, 50);
  }

  // Writes a 96x64 JPEG into the test's folder and returns its path; a repeated name refers to the
  // same file.
  fs::path photo(const std::string &name) {
    const fs::path p = folder / name;
    writeJpeg(p, 96, 64);
    return p;
  }

  // Order matters for these members: they are destroyed in reverse, so the intake goes before the
  // host it points to, and the folder goes last.
  QTemporaryDir dir;
  fs::path folder;
  RecordingHost host;
  FCIntake intake{&host};
};

TEST(FCIntakeExtensions, AcceptedRegardlessOfCase) {
  struct Row {
    const char *name;
    bool accepted;
  };
  // The last rows fix the edge cases: a bare "jpg" has no extension, and in "archive.jpg.gz" only
  // the final ".gz" counts.
  const std::vector<Row> rows = {
      {"IMG_0001.JPG", true}, {"a.jpeg", true},          {"scan.TiF", true}, {"b.png", true},
      {"c.heic", true},       {"d.HEIF", true},          {"e.jfif", true},   {"f.psd", true},
      {"g.webm", true},       {"h.webp", true},          {"i.AVIF", true},   {"notes.txt", false},
      {"jpg", false},         {"archive.jpg.gz", false}, {"noext", false},
  };
  for (const Row &row : rows)
    EXPECT_EQ(FCIntake::isAcceptedFile(row.name), row.accepted) << row.name;
  // The order of the list is part of the contract, not only its contents.
  EXPECT_EQ(FCIntake::acceptedExtensions().front(), "jpg");
  EXPECT_EQ(FCIntake::acceptedExtensions()[9], "webm");
}

TEST_F(FCIntakeTest, WithoutHostNothingHappens) {
  FCIntake orphan(nullptr);
  orphan.openFiles({photo("a.jpg")});
  // Work could be deferred rather than done inside openFiles, so the check for a missing session
  // comes only after 700 ms of event loop time.
  TestEnv::waitFor([] { return false; }, 700);
  EXPECT_FALSE(FCSession::current());
}

TEST_F(FCIntakeTest, OneFileOpensForInteractiveWorkAndTheFirstIsNotReselected) {
  FCSession::selectedTargetIdList() = {};
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.4x3"});
  const fs::path a = photo("a.jpg");
  // Notification counts may already be above zero from earlier work, so tests note the count first
  // and compare against it.
  const int selected = posts(FCNotification::kTargetListSelected);
  intake.openFiles({a});
  // Read before the event loop turns again: only these two calls happen inside openFiles itself,
  // while the progress sheet and everything after it come later.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"hideOverlay", "foreground"}));
  ASSERT_TRUE(TestEnv::waitFor([&] { return host.has("showSourceImage"); }));
  ASSERT_TRUE(TestEnv::waitFor([&] { return host.has("updateSourceImageRect"); }));
  EXPECT_EQ(host.callsStartingWith("show "),
            std::vector<std::string>{"show Progress | Analyzing Image... | Loading..."});
  EXPECT_EQ(host.callsStartingWith("status "),
            std::vector<std::string>{"status Analyzing Image content..."});
  EXPECT_TRUE(host.has("tags a.jpg"));
  EXPECT_TRUE(host.has("hide"));
  ASSERT_TRUE(FCSession::current());
  EXPECT_EQ(FCSession::current()->sourceImageURL, a);
  EXPECT_FALSE(intake.firstOpen);
  // The first image after start: no reselection.
  TestEnv::waitFor([] { return false; }, 800);
  EXPECT_EQ(posts(FCNotification::kTargetListSelected), selected);

  // A later image: the first selected size becomes current 0.5 s after its analysis.
  FCSession::currentTargetId().reset();
  intake.openFiles({photo("b.jpg")});
  ASSERT_TRUE(
      TestEnv::waitFor([&] { return posts(FCNotification::kTargetListSelected) == selected + 1; }));
  EXPECT_EQ(FCSession::currentTargetId(), "QVTargetSize.default.4x3");
  EXPECT_EQ(FCSession::current()->sourceImageURL, folder / "b.jpg");
}

// An image opened on its own is announced once its session is current, so the preview and the
// menu find it; a batch announces none of its files.
TEST_F(FCIntakeTest, NewImageFindsTheOpenedFileCurrentAndABatchPostsNone) {
  // Lists the current session's file as it was at the moment of each post, which shows the order:
  // the session must be set before the notification goes out.
  auto seen = [] { return currentAtPosts(FCNotification::kNewImage); };
  const std::size_t before = seen().size();
  intake.openFiles({photo("a.jpg")});
  ASSERT_TRUE(TestEnv::waitFor([&] { return host.has("updateSourceImageRect"); }));
  ASSERT_EQ(seen().size(), before + 1);
  EXPECT_EQ(seen().back(), (folder / "a.jpg").string());
  // The single run has to be over before the batch starts, so that its last steps cannot be
  // mistaken for the batch's.
  ASSERT_TRUE(TestEnv::waitFor([&] { return !intake.runActive(); }));

  const int completed = posts(FCNotification::kBatchCompleted);
  intake.openFiles({photo("b.jpg"), photo("c.jpg")});
  ASSERT_TRUE(
      TestEnv::waitFor([&] { return posts(FCNotification::kBatchCompleted) == completed + 1; }));
  EXPECT_EQ(seen().size(), before + 1);
}

TEST_F(FCIntakeTest, UnreadableSingleFileChangesNothing) {
  const fs::path a = photo("a.jpg");
  intake.openFiles({a});
  ASSERT_TRUE(TestEnv::waitFor([&] { return host.has("updateSourceImageRect"); }));
  TestEnv::waitFor([] { return false; }, 100); // the first run's last steps
  // The accepted extension gets the file past the name check, so the failure comes from reading
  // its content.
  writeFile(folder / "text.jpg", "no image here");
  const std::size_t before = host.calls().size();
  intake.openFiles({folder / "text.jpg"});
  // The first run may itself have left "hide" as the last entry, so the log must also have grown
  // before the wait may end.
  ASSERT_TRUE(TestEnv::waitFor([&] {
    const auto c = host.calls();
    return c.size() > before && c.back() == "hide";
  }));
  TestEnv::waitFor([] { return false; }, 100);
  const auto calls = host.calls();
  // Cuts off the first run's calls. What remains has no "status", "tags" or "showSourceImage"
  // line: a file that cannot be read gets no further than the sheet.
  const std::vector<std::string> after(calls.begin() + long(before), calls.end());
  EXPECT_EQ(after,
            (std::vector<std::string>{"hideOverlay", "foreground",
                                      "show Progress | Analyzing Image... | Loading...", "hide"}));
  // The failed open leaves the earlier image as the current session.
  EXPECT_EQ(FCSession::current()->sourceImageURL, a);
}

TEST_F(FCIntakeTest, BatchOfFiveWithOneNonImageExportsFour) {
  std::vector<fs::path> urls;
  // File 2 gets its path here without a photo being written; the text content follows below.
  for (int i = 1; i <= 5; ++i)
    urls.push_back(i == 2 ? folder / "2.jpg" : photo(std::to_string(i) + ".jpg"));
  writeFile(folder / "2.jpg", "this is text, not a photo");
  FCSession::selectedTargetIdList() = {};
  prefs_setStringList("FCSession.selectedTargetIdList",
                      {"QVTargetSize.default.square", "QVTargetSize.default.3x2"});
  const int completed = posts(FCNotification::kBatchCompleted);
  std::vector<FCBatchFileReport> reports;
  intake.onBatchFile = [&](const FCBatchFileReport &r) { reports.push_back(r); };

  intake.openFiles(urls);
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return posts(FCNotification::kBatchCompleted) == completed + 1; }, 20000));
  ASSERT_TRUE(TestEnv::waitFor([&] { return host.has("startDrag"); }));

  // A readable file gives three statuses, the unreadable one only its loading line, so 4 x 3 + 1 =
  // 13 lines are expected. File 2 still counts in the numbering: file 3 stays "3 of 5".
  std::vector<std::string> expected;
  for (int k = 1; k <= 5; ++k) {
    expected.push_back("status " + FCIntake::loadingText(k, 5));
    if (k == 2)
      continue;
    expected.push_back("status " + FCIntake::analyzingText(k, 5));
    expected.push_back("status " + FCIntake::exportingText(k, 5));
  }
  EXPECT_EQ(host.callsStartingWith("status "), expected);
  EXPECT_EQ(host.callsStartingWith("show "),
            std::vector<std::string>{"show Progress | Batch Processing... | Loading..."});
  EXPECT_EQ(host.callsStartingWith("stopDrag").size(), 1u);
  // The list above is built with the intake's own text functions, so these literals pin the
  // wording itself. File 1 fills indexes 0 to 2, file 2 only index 3, and file 3 starts at 4.
  EXPECT_EQ(expected[2], "status Exporting Image 1 of 5 Crops...");
  EXPECT_EQ(expected[3], "status Loading Image 2 of 5...");
  EXPECT_EQ(expected[4], "status Loading Image 3 of 5...");
  EXPECT_EQ(expected[5], "status Analyzing Image 3 of 5 Content...");

  // Two selected sizes for four readable photos make eight crops, and nothing is written for file
  // 2.
  EXPECT_EQ(filesIn(folder / "TavoluxCrops"),
            (std::vector<fs::path>{"1_3x2.jpg", "1_sqr.jpg", "3_3x2.jpg", "3_sqr.jpg", "4_3x2.jpg",
                                   "4_sqr.jpg", "5_3x2.jpg", "5_sqr.jpg"}));
  // Skipped files are reported as well, in batch order, so index 1 is file 2.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[1].error, "not an image: unknown format");
  EXPECT_TRUE(reports[0].error.empty());
  // A batch leaves no current session and does not count as a first open.
  EXPECT_FALSE(FCSession::current());
  EXPECT_TRUE(intake.firstOpen);
  EXPECT_FALSE(host.has("showSourceImage"));
}

// Cancel during file 3 of 5: that file is finished whole, 4 and 5 are not started, and the
// report at the end names what was written, the skipped text file with its reason and what
// the cancel left.
TEST_F(FCIntakeTest, ACancelledBatchFinishesTheFileInHandAndReportsEverything) {
  const std::vector<fs::path> urls = {photo("1.jpg"), folder / "2.jpg", photo("3.jpg"),
                                      photo("4.jpg"), photo("5.jpg")};
  writeFile(folder / "2.jpg", "this is text, not a photo");
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.square"});
  intake.onBatchFileStart = [&](int k, int, const fs::path &) {
    if (k != 3)
      return;
    // The Cancel button comes from the main thread, which a loaded machine may run late: a user
    // cannot press it before it is there.
    for (int i = 0; i < 1000 && !host.has("offerCancel"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host.pressCancel(); // while file 3 is in hand
  };
  std::vector<FCBatchReport> reports;
  std::atomic<bool> onMainThread{false};
  intake.onBatchReport = [&](const FCBatchReport &r) {
    onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    reports.push_back(r);
  };
  intake.openFiles(urls);
  ASSERT_TRUE(TestEnv::waitFor([&] { return !reports.empty(); }, 20000));
  EXPECT_TRUE(host.has("offerCancel"));
  EXPECT_TRUE(onMainThread);
  const FCBatchReport &r = reports.front();
  EXPECT_EQ(r.count, 5);
  EXPECT_TRUE(r.cancelled);
  ASSERT_EQ(r.files.size(), 3u);
  EXPECT_EQ(r.writtenCount(), 2u);
  EXPECT_EQ(r.skippedCount(), 1u);
  EXPECT_EQ(r.files[1].error, "not an image: unknown format");
  for (const FCBatchFileReport &f : r.files) {
    EXPECT_EQ(f.session, nullptr) << "the report keeps no photo";
    for (const FCExportItem &item : f.exported.items) {
      EXPECT_EQ(item.target, nullptr);
      EXPECT_EQ(item.title, "Square");
    }
  }
  // Whole files only: nothing of 4 and 5, no temporary file left behind.
  EXPECT_EQ(filesIn(folder / "TavoluxCrops"), (std::vector<fs::path>{"1_sqr.jpg", "3_sqr.jpg"}));
  EXPECT_TRUE(host.callsStartingWith("message ").empty()) << "the report says it all";
  EXPECT_FALSE(FCSession::current());
}

// A batch the user reviewed: processBatch hands the files to the review, and the reviewed run
// writes each file's crops as adjusted (here photo 1's square zoomed twice, photo 2 as placed).
TEST_F(FCIntakeTest, AReviewedBatchWritesTheAdjustedCrops) {
  const std::vector<fs::path> urls = {photo("1.jpg"), photo("2.jpg")};
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.square"});
  std::vector<fs::path> reviewed;
  intake.reviewBatch = [&](const std::vector<fs::path> &files) {
    reviewed = files;
    return true;
  };
  intake.processBatch(urls);
  EXPECT_EQ(reviewed, urls);
  EXPECT_TRUE(host.callsStartingWith("show ").empty()) << "the review comes first";

  std::vector<FCBatchReport> reports;
  intake.onBatchReport = [&](const FCBatchReport &r) { reports.push_back(r); };
  FCBatchAdjustments adjustments;
  adjustments[urls[0]]["QVTargetSize.default.square"] = {2.0f, QPointF(30, 30)};
  intake.processReviewedBatch(urls, adjustments);
  ASSERT_TRUE(TestEnv::waitFor([&] { return !reports.empty(); }, 20000));
  ASSERT_EQ(reports.front().files.size(), 2u);
  const FCExportItem &adjusted = reports.front().files[0].exported.items.at(0);
  const FCExportItem &placed = reports.front().files[1].exported.items.at(0);
  EXPECT_DOUBLE_EQ(adjusted.rect.width(), placed.rect.width() / 2.0);
  EXPECT_EQ(adjusted.rect.center(), QPointF(30, 30));
  EXPECT_EQ(adjusted.width, 32);
  EXPECT_EQ(placed.width, 64);
}

TEST_F(FCIntakeTest, BatchWithNothingSelectedExportsEverySize) {
  intake.openFiles({photo("x.jpg"), photo("y.jpg")});
  const int completed = posts(FCNotification::kBatchCompleted);
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return posts(FCNotification::kBatchCompleted) == completed + 1; }, 20000));
  // Two photos give 22 files, that is eleven sizes for each.
  EXPECT_EQ(filesIn(folder / "TavoluxCrops").size(), 22u);
}

TEST_F(FCIntakeTest, SlowAnalysisExportsEachBatchFileOnceAndTheLoopEnds) {
  // The 0.1 s limit runs out long before the 450 ms analysis returns, so each file has both a
  // timeout and a late result, and only one of them may lead to an export.
  FCSession::analysisTimeOut() = 0.1;
  std::atomic<int> analyses{0};
  FCSession::analysisFunction() = [&](const QVImage &, bool, bool, bool, bool) {
    ++analyses;
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    return std::vector<QVSemanticRect>{};
  };
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.square"});
  const int completed = posts(FCNotification::kBatchCompleted);
  intake.processBatch({photo("p.jpg"), photo("q.jpg"), photo("r.jpg")});
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return posts(FCNotification::kBatchCompleted) == completed + 1; }, 20000));
  // Longer than one 450 ms analysis, so even the last file's late result has arrived before the
  // files are counted.
  TestEnv::waitFor([] { return false; }, 500); // a late second export would show here
  EXPECT_EQ(analyses.load(), 3);
  EXPECT_EQ(filesIn(folder / "TavoluxCrops"),
            (std::vector<fs::path>{"p_sqr.jpg", "q_sqr.jpg", "r_sqr.jpg"}));
}

TEST_F(FCIntakeTest, BatchWithoutDestinationFolderWritesNothingAndTellsTheUser) {
  FCSettings::current().export_->destination = FCSettings::Export::Destination::destinationFolder;
  const int completed = posts(FCNotification::kBatchCompleted);
  intake.processBatch({photo("m.jpg"), photo("n.jpg")});
  ASSERT_TRUE(TestEnv::waitFor(
      [&] { return posts(FCNotification::kBatchCompleted) == completed + 1; }, 20000));
  ASSERT_TRUE(TestEnv::waitFor([&] { return host.has("startDrag"); }));
  // Both files fail to write, yet the user gets one message for the whole batch.
  EXPECT_EQ(
      host.callsStartingWith("message "),
      std::vector<std::string>{"message Some crops were not written: no destination folder set."});
  EXPECT_EQ(filesIn(folder), (std::vector<fs::path>{"m.jpg", "n.jpg"}));
}

// An empty list takes the batch path: completion is still posted and the sheet still closes, so
// nobody waiting for either is left hanging.
TEST_F(FCIntakeTest, EmptyBatchShowsAndHidesTheSheet) {
  const int completed = posts(FCNotification::kBatchCompleted);
  intake.openFiles({});
  ASSERT_TRUE(
      TestEnv::waitFor([&] { return posts(FCNotification::kBatchCompleted) == completed + 1; }));
  EXPECT_TRUE(host.has("hide"));
  EXPECT_TRUE(host.callsStartingWith("status ").empty());
}

// A host that fails when the batch reaches the export step of one file.
class ThrowingHost : public RecordingHost {
public:
  explicit ThrowingHost(std::string failOn) : failOn_(std::move(failOn)) {}
  // Logs before throwing, so the status of the failing step still appears in the record. The full
  // text is compared, which limits the failure to one file.
  void setProgressStatus(const std::string &status) override {
    RecordingHost::setProgressStatus(status);
    if (status == failOn_)
      throw std::runtime_error("the export step failed");
  }

private:
  std::string failOn_;
};

TEST_F(FCIntakeTest, ExportStepThatThrowsEndsThatFileAndTheBatchGoesOn) {
  // The numbers in the text start at 1, so this fails at two.jpg. The host is declared before the
  // intake and so outlives it.
  ThrowingHost throwing(FCIntake::exportingText(2, 3));
  FCIntake failing(&throwing);
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.square"});
  std::vector<FCBatchFileReport> reports;
  std::atomic<int> ended{0};
  failing.onBatchFile = [&](const FCBatchFileReport &r) { reports.push_back(r); };
  failing.onRunEnded = [&] { ++ended; };
  const int completed = posts(FCNotification::kBatchCompleted);

  failing.processBatch({photo("one.jpg"), photo("two.jpg"), photo("three.jpg")});
  // Waits for the end of the run rather than for the notification, so that the state checked next
  // is final.
  ASSERT_TRUE(TestEnv::waitFor([&] { return ended.load() == 1; }, 30000))
      << "the batch never ended";
  EXPECT_FALSE(failing.runActive());
  EXPECT_EQ(posts(FCNotification::kBatchCompleted), completed + 1);
  // The other files were exported; the failed one is reported, not silently dropped.
  EXPECT_EQ(filesIn(folder / "TavoluxCrops"),
            (std::vector<fs::path>{"one_sqr.jpg", "three_sqr.jpg"}));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(reports[0].error.empty());
  EXPECT_FALSE(reports[1].error.empty());
  EXPECT_TRUE(reports[2].error.empty());
  // The sheet hid once, at the end: after the last file's statuses.
  const auto calls = throwing.calls();
  ASSERT_FALSE(calls.empty());
  // An exact match, so "hideOverlay" is not counted.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide"), 1);
  const auto hide = std::find(calls.begin(), calls.end(), "hide");
  const auto lastStatus =
      std::find(calls.begin(), calls.end(), "status " + FCIntake::exportingText(3, 3));
  // Were the last status missing, find would return the end position, which lies behind any
  // "hide", and this check would fail too.
  EXPECT_LT(lastStatus - calls.begin(), hide - calls.begin());
}

// The window closes (and takes intake and host with it) while a run works: the run stops
// where it is, never calls the host again, and the intake's end waits for it. Under
// AddressSanitizer any later use of either is a reported error.
struct ClosingRow {
  const char *name;
  int files; // 1: the single-image run; more: a batch
};

// Adds the row parameter to the fixture. The inherited intake stays idle; the test builds its own
// pair so that it can destroy them midway.
class FCIntakeClosingTest : public FCIntakeTest,
                            public ::testing::WithParamInterface<ClosingRow> {};

TEST_P(FCIntakeClosingTest, DestroyingTheIntakeWhileARunWorksIsSafe) {
  std::atomic<int> analyses{0};
  FCSession::analysisFunction() = [&](const QVImage &, bool, bool, bool, bool) {
    ++analyses;
    // Work that is still going on when the window closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::vector<QVSemanticRect>{};
  };
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.square"});
  std::vector<fs::path> urls;
  for (int i = 0; i < GetParam().files; ++i)
    urls.push_back(photo(std::string("c").append(std::to_string(i)).append(".jpg")));
  // Held by pointers so that the test decides the moment and order of destruction: first the
  // intake, then the host it calls.
  auto closingHost = std::make_unique<RecordingHost>();
  auto closing = std::make_unique<FCIntake>(closingHost.get());
  if (urls.size() == 1)
    closing->openImage(urls.front());
  else
    closing->processBatch(urls);
  // Closing only after an analysis has begun, with its 200 ms sleep still running, puts the
  // destruction in the middle of the work.
  ASSERT_TRUE(TestEnv::waitFor([&] { return analyses.load() >= 1; }, 20000));
  EXPECT_TRUE(closing->runActive());

  closing.reset(); // waits for the run's current step
  // Read while the host still exists; the check below uses it to show that the run had really
  // reached the host.
  const std::size_t callsAtClose = closingHost->calls().size();
  closingHost.reset();
  TestEnv::waitFor([] { return false; }, 300); // queued steps of the run come and go

  // A batch stops after the file it was working on.
  EXPECT_EQ(analyses.load(), 1);
  // Whether the interrupted file still gets its crop is left open, so zero or one is accepted; a
  // second would mean that the batch went on.
  EXPECT_LE(filesIn(folder / "TavoluxCrops").size(), 1u);
  EXPECT_GT(callsAtClose, 0u);
}

// The row name becomes the last part of the test name, so the two cases end in "/single" and
// "/batch".
INSTANTIATE_TEST_SUITE_P(Runs, FCIntakeClosingTest,
                         ::testing::Values(ClosingRow{"single", 1}, ClosingRow{"batch", 4}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
