// SPDX-License-Identifier: Apache-2.0
// The session: selection and its stored form, analysis with its time-out, export fractions
// and destination folders.
#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include "kits/common/Prefs.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "session/FCOpenedFile.h"
#include "session/FCResourceImages.h"
#include "session/FCSession.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace sessionfx;

const std::string kKey = "FCSession.selectedTargetIdList";
const std::string kSquare = "QVTargetSize.default.square";
const std::string k16x9 = "QVTargetSize.default.16x9";
const std::string k9x16 = "QVTargetSize.default.9x16";
const std::string k3x2 = "QVTargetSize.default.3x2";
const std::string kAvatar = "QVTargetSize.default.avatar";

class FCSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    QVTargetSizeList::load(); // as the application does on start
    ASSERT_TRUE(dir.isValid());
    folder = fs::path(dir.path().toStdString());
    // No real analysis: tests say what the image holds.
    FCSession::analysisFunction() = [this](const QVImage &, bool, bool, bool, bool) {
      ++analysisCalls;
      return regions;
    };
  }
  std::vector<std::string> ids(const std::vector<FCTargetPtr> &targets) {
    std::vector<std::string> out;
    for (const auto &t : targets)
      out.push_back(t->targetSize->id);
    return out;
  }

  QTemporaryDir dir;
  fs::path folder;
  std::vector<QVSemanticRect> regions;
  std::atomic<int> analysisCalls{0};
};

TEST_F(FCSessionTest, NothingStoredSelectsEveryTarget) {
  FCSession::buildTargets(nullptr);
  ASSERT_EQ(FCSession::targetList().size(), 11u);
  EXPECT_EQ(ids(FCSession::getSelectedTargets()), ids(FCSession::targetList()));
}

TEST_F(FCSessionTest, PlaceholderImageIsCompiledIn) {
  const QVImagePtr placeholder = FCResourceImages::getImage("FC_DragHereImage_00000");
  ASSERT_TRUE(placeholder);
  EXPECT_GT(placeholder->width(), 0);
  EXPECT_TRUE(placeholder->decode());
  EXPECT_FALSE(FCResourceImages::getImage("no such image"));
  FCSession::buildTargets(nullptr);
  EXPECT_EQ(FCSession::targetList().front()->image->width(), placeholder->width());
}

TEST_F(FCSessionTest, StoredSelectionWithOneIdentifierReadsBack) {
  prefs_setStringList(kKey, {k16x9});
  FCSession::buildTargets(nullptr);
  EXPECT_EQ(ids(FCSession::getSelectedTargets()), std::vector<std::string>{k16x9});
}

TEST_F(FCSessionTest, SelectionKeepsListOrderAndReselectDoesNotDuplicate) {
  FCSession::buildTargets(nullptr);
  const int before = posts(FCNotification::kTargetListChanged);
  FCSession::select(k3x2);
  FCSession::select(kSquare);
  FCSession::select(k3x2); // again: still made current, posted and stored
  EXPECT_EQ(posts(FCNotification::kTargetListChanged) - before, 3);
  EXPECT_EQ(FCSession::selectedTargetIdList(), (std::vector<std::string>{k3x2, kSquare}));
  EXPECT_EQ(FCSession::currentTargetId(), k3x2);
  EXPECT_EQ(prefs_getStringList(kKey), (std::vector<std::string>{k3x2, kSquare}));
  // Targets come in the list's order, not in the order of selection.
  EXPECT_EQ(ids(FCSession::getSelectedTargets()), (std::vector<std::string>{kSquare, k3x2}));
  EXPECT_TRUE(FCSession::isSelected(kSquare));
  EXPECT_FALSE(FCSession::isSelected(k16x9));
}

TEST_F(FCSessionTest, DeselectOfTheCurrentSizeLeavesNoneCurrent) {
  FCSession::buildTargets(nullptr);
  FCSession::select(kSquare);
  FCSession::select(k16x9);
  FCSession::deselect(k16x9);
  EXPECT_FALSE(FCSession::currentTargetId());
  EXPECT_EQ(FCSession::selectedTargetIdList(), std::vector<std::string>{kSquare});
  EXPECT_EQ(prefs_getStringList(kKey), std::vector<std::string>{kSquare});
}

TEST_F(FCSessionTest, SelectNextWrapsBothWays) {
  struct Row {
    std::optional<std::string> current;
    bool forward;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {k9x16, true, kSquare},  {kSquare, false, k9x16},       {kSquare, true, k16x9},
      {k16x9, false, kSquare}, {std::nullopt, true, kSquare}, {std::nullopt, false, k9x16},
  };
  FCSession::buildTargets(nullptr);
  for (const Row &row : rows) {
    FCSession::selectedTargetIdList() = {kSquare, k16x9, k9x16};
    FCSession::currentTargetId() = row.current;
    FCSession::selectNext(row.forward);
    EXPECT_EQ(FCSession::currentTargetId(), row.expected)
        << row.current.value_or("none") << (row.forward ? " forward" : " backward");
  }
  FCSession::selectedTargetIdList().clear();
  FCSession::currentTargetId().reset();
  FCSession::selectNext(true); // nothing selected: nothing happens
  EXPECT_FALSE(FCSession::currentTargetId());
}

TEST_F(FCSessionTest, SelectionForThisRunIsNeverStored) {
  prefs_setStringList(kKey, {kSquare});
  FCSession::setSelectionForThisRun(std::vector<std::string>{k3x2});
  FCSession::buildTargets(nullptr);
  FCSession::select(k16x9);
  EXPECT_EQ(prefs_getStringList(kKey), std::vector<std::string>{kSquare});
  EXPECT_EQ(ids(FCSession::getSelectedTargets()), (std::vector<std::string>{k16x9, k3x2}));
}

class RecordingProgress : public QVProgress {
public:
  void progress(const std::optional<std::string> &status, double fraction) override {
    titles.push_back(status.value_or(""));
    fractions.push_back(fraction);
  }
  std::vector<std::string> titles;
  std::vector<double> fractions;
};

TEST_F(FCSessionTest, ExportReportsFractionsAndWritesEachSelectedSize) {
  const fs::path photo = folder / "beach.jpg";
  writeJpeg(photo, 160, 120);
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  FCSession::selectedTargetIdList() = {kSquare, k16x9, k3x2};
  RecordingProgress progress;
  const FCExportReport report = session->exportAllSizes(&progress);
  EXPECT_TRUE(report.ok()) << report.firstError();
  EXPECT_EQ(progress.fractions, (std::vector<double>{0.0, 1.0 / 3.0, 2.0 / 3.0}));
  EXPECT_EQ(progress.titles, (std::vector<std::string>{"Square", "Video 16:9", "Landscape 3:2"}));
  EXPECT_EQ(filesIn(folder / "TavoluxCrops"),
            (std::vector<fs::path>{"beach_16x9.jpg", "beach_3x2.jpg", "beach_sqr.jpg"}));
}

TEST_F(FCSessionTest, DestinationFolderFollowsTheSettings) {
  using D = FCSettings::Export::Destination;
  struct Row {
    D destination;
    std::string subfolder;
    std::optional<std::string> chosen; // relative to the test folder
    std::optional<std::string> expected;
    std::string problem;
    FCExportProblem code;
  };
  using P = FCExportProblem;
  const std::vector<Row> rows = {
      {D::sameFolderAsSource, "x", std::nullopt, "src", "", P::none},
      {D::sameFolderAsSourceInSubfolder, "TavoluxCrops", std::nullopt, "src/TavoluxCrops", "",
       P::none},
      {D::sameFolderAsSourceInSubfolder, "crops/web", std::nullopt, "src/crops/web", "", P::none},
      {D::sameFolderAsSourceInSubfolder, "../out", std::nullopt, std::nullopt, "refused",
       P::subfolderRefused},
      {D::sameFolderAsSourceInSubfolder, "/tmp/x", std::nullopt, std::nullopt, "refused",
       P::subfolderRefused},
      {D::destinationFolder, "x", std::nullopt, std::nullopt, "no destination folder set",
       P::noDestinationFolder},
      {D::destinationFolder, "x", "chosen/new", "chosen/new", "", P::none},
      // A file stands where the folder would be made.
      {D::destinationFolder, "x", "a-file/new", std::nullopt, "cannot create",
       P::destinationNotCreated},
  };
  fs::create_directories(folder / "src");
  writeFile(folder / "a-file", "in the way\n");
  FCSession session(folder / "src" / "beach.jpg");
  FCSettings::Export &exp = *FCSettings::current().export_;
  for (const Row &row : rows) {
    exp.destination = row.destination;
    exp.subfolderName = row.subfolder;
    exp.destinationFolder =
        row.chosen ? std::optional<fs::path>(folder / *row.chosen) : std::nullopt;
    std::string problem;
    FCExportProblem code = FCExportProblem::none;
    const auto got = session.getDestinationFolder(&problem, &code);
    EXPECT_EQ(code, row.code) << problem;
    if (row.expected) {
      ASSERT_TRUE(got) << row.subfolder << ": " << problem;
      EXPECT_EQ(fs::weakly_canonical(*got), fs::weakly_canonical(folder / *row.expected));
      EXPECT_TRUE(fs::is_directory(*got));
    } else {
      EXPECT_FALSE(got) << row.subfolder;
      EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
  }
  EXPECT_FALSE(fs::exists(folder / "out"));
}

TEST_F(FCSessionTest, NoDestinationFolderWritesNothingAndSaysSo) {
  const fs::path photo = folder / "beach.jpg";
  writeJpeg(photo, 160, 120);
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  FCSettings::current().export_->destination = FCSettings::Export::Destination::destinationFolder;
  const FCExportReport report = session->exportAllSizes();
  EXPECT_EQ(report.problemCode, FCExportProblem::noDestinationFolder);
  EXPECT_EQ(report.problem, "no destination folder set");
  EXPECT_FALSE(report.ok());
  EXPECT_TRUE(report.items.empty());
  EXPECT_EQ(filesIn(folder), std::vector<fs::path>{"beach.jpg"});
}

TEST_F(FCSessionTest, AnalysisGivesRegionsToEveryTargetAndFramesTheLargestFace) {
  const fs::path photo = folder / "faces.jpg";
  writeJpeg(photo, 400, 300);
  regions = {{QRectF(20, 20, 30, 30), kFace, 1.f}, {QRectF(200, 100, 60, 100), kFace, 1.f}};
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  std::atomic<int> completions{0};
  const int analysed = posts(FCNotification::kImageAnalyzed);
  session->analyze([&] { ++completions; });
  ASSERT_TRUE(TestEnv::waitFor([&] { return completions.load() == 1; }));
  EXPECT_EQ(posts(FCNotification::kImageAnalyzed) - analysed, 1);
  ASSERT_TRUE(session->semanticRectList());
  EXPECT_EQ(session->semanticRectList()->size(), 2u);
  for (const FCTargetPtr &target : FCSession::targetList()) {
    EXPECT_EQ(target->semanticRectList.size(), 2u);
    if (target->targetSize->id == kAvatar) {
      // A square close-up framed on the larger face: its centre, and the face taking 0.85 of
      // the crop's height (the image's 300 pixels at zoom 1).
      ASSERT_TRUE(target->customCenter);
      EXPECT_EQ(*target->customCenter, QPointF(230, 150));
      EXPECT_FLOAT_EQ(target->zoom, 300.f * 0.85f / 100.f);
    } else if (target->targetSize->id == kSquare) {
      EXPECT_FALSE(target->customCenter);
      EXPECT_FLOAT_EQ(target->zoom, 1.f);
    }
  }
  // Asked again: regions are there, so no new analysis, notification or completion.
  session->analyze([&] { ++completions; });
  session->runAnalysis(FCSettings::current(), [&] { ++completions; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(analysisCalls.load(), 1);
}

TEST_F(FCSessionTest, SlowAnalysisRunsOnceAndCompletesOnce) {
  const fs::path photo = folder / "slow.jpg";
  writeJpeg(photo, 160, 120);
  FCSession::analysisTimeOut() = 0.1;
  FCSession::analysisFunction() = [this](const QVImage &, bool, bool, bool, bool) {
    ++analysisCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // several time-outs
    return regions;
  };
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  std::atomic<int> completions{0};
  session->analyze([&] { ++completions; });
  ASSERT_TRUE(TestEnv::waitFor([&] { return completions.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400)); // any late duplicate
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(analysisCalls.load(), 1);
}

// The time-out watches the analysis: a completion that outlasts it (a batch exports from the
// completion) does not make the session ask for the finished analysis again.
TEST_F(FCSessionTest, AnalysisFinishedInTimeIsAskedOnceWhateverTheCompletionTakes) {
  const fs::path photo = folder / "quick.jpg";
  writeJpeg(photo, 160, 120);
  FCSession::analysisTimeOut() = 0.1;
  FCSession::analysisFunction() = [this](const QVImage &, bool, bool, bool, bool) {
    ++analysisCalls;
    return regions;
  };
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  std::atomic<int> completions{0};
  ::testing::internal::CaptureStdout();
  session->analyze([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // several time-outs
    ++completions;
  });
  const bool completed = TestEnv::waitFor([&] { return completions.load() == 1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // any late re-ask
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(completed);
  std::size_t asks = 0;
  for (std::size_t at = out.find("FCSession.analyze\n"); at != std::string::npos;
       at = out.find("FCSession.analyze\n", at + 1))
    ++asks;
  EXPECT_EQ(asks, 1u) << out;
  EXPECT_EQ(analysisCalls.load(), 1);
}

TEST_F(FCSessionTest, FailingAnalysisStillCompletes) {
  const fs::path photo = folder / "broken-analysis.jpg";
  writeJpeg(photo, 160, 120);
  FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool,
                                     bool) -> std::vector<QVSemanticRect> {
    throw std::runtime_error("model missing");
  };
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  std::atomic<int> completions{0};
  session->analyze([&] { ++completions; });
  ASSERT_TRUE(TestEnv::waitFor([&] { return completions.load() == 1; }));
  ASSERT_TRUE(session->semanticRectList());
  EXPECT_TRUE(session->semanticRectList()->empty());
}

// The intake opens a file, decodes and analyses it during its dispatch delay: the run takes that
// work for the same unchanged file with the same choices, and only then.
TEST_F(FCSessionTest, HeadStartIsTakenOnlyForTheSameUnchangedFileAndChoices) {
  const fs::path photo = folder / "early.jpg", other = folder / "other.jpg";
  writeJpeg(photo, 160, 120);
  writeJpeg(other, 90, 60);
  const auto &choices = *FCSettings::current().analysis;
  struct Case {
    const char *what;
    std::function<void()> between; // after the head start, before the run
    fs::path opened;
    bool pets;
    int calls; // analyses in all, the head start's included
    int width; // of the image the run holds
  };
  const Case cases[] = {
      {"same file", [] {}, photo, choices.includePets, 1, 160},
      {"another file", [] {}, other, choices.includePets, 2, 90},
      {"other choices", [] {}, photo, !choices.includePets, 2, 160},
      {"file replaced", [&] { writeJpeg(photo, 200, 150); }, photo, choices.includePets, 2, 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeJpeg(photo, 160, 120);
    analysisCalls = 0;
    FCOpenedFile::Needs needs = FCSession::openingNeeds(FCSession::Use::window);
    needs.analysis = FCOpenedFile::Analysis{FCSession::analysisFunction(), c.pets,
                                            choices.includeEyes, choices.includeLips};
    const FCOpenedFilePtr ahead = FCOpenedFile::open(photo, needs);
    // The head start has analysed before the run comes (a later file stops one that has not).
    ASSERT_TRUE(TestEnv::waitFor([&] { return analysisCalls.load() == 1; }));
    c.between();
    const FCOpenedFilePtr file =
        FCOpenedFile::take(ahead, c.opened, FCSession::openingNeeds(FCSession::Use::window));
    const FCSessionPtr session = FCSession::create(file);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sourceImage->width(), c.width);
    std::atomic<int> completions{0};
    session->analyze([&] { ++completions; });
    ASSERT_TRUE(TestEnv::waitFor([&] { return completions.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // any late extra analysis
    EXPECT_EQ(analysisCalls.load(), c.calls);
  }
}

// A batch opens its next file ahead while the current one is worked on: a session takes that
// work for the same unchanged file (its size and time), never for another or a replaced one,
// and a file whose analysis copy does not decode straight from it is opened as before.
TEST_F(FCSessionTest, OpenedAheadIsTakenOnlyForTheSameUnchangedFile) {
  const fs::path photo = folder / "ahead.jpg", other = folder / "other.jpg",
                 png = folder / "ahead.png";
  writeJpeg(other, 90, 60);
  // Bytes that do not decode, under the size and time the file was opened with: only the copy
  // opened ahead can make the session then.
  auto garbleKeepingStamp = [&] {
    const auto time = fs::last_write_time(photo);
    writeFile(photo, std::string(fs::file_size(photo), 'x'));
    fs::last_write_time(photo, time);
  };
  struct Case {
    const char *what;
    fs::path ahead, opened;
    std::function<void()> between; // once the file has been read ahead
    int width;                     // of the session's image
  };
  const Case cases[] = {
      {"same file", photo, photo, garbleKeepingStamp, 160},
      {"another file", photo, other, [] {}, 90},
      {"file replaced", photo, photo, [&] { writeJpeg(photo, 200, 150); }, 200},
      {"a PNG", png, png, [] {}, 120},
  };
  FCOpenedFile::Needs lookAhead;
  lookAhead.analysisCopyOnlyWhenReducedOnLoad = true;
  using Use = FCSession::Use;
  for (const Use use : {Use::batch, Use::dryRun})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (use == Use::batch ? ", batch" : ", dry run"));
      writeJpeg(photo, 160, 120);
      ASSERT_TRUE(QVImageHelper::saveToPNG(QVImage::open(other)->resize(120, 80), png));
      const FCOpenedFilePtr ahead = FCOpenedFile::open(c.ahead, lookAhead);
      ASSERT_TRUE(ahead->header());
      ahead->waitUntilIdle(); // read as far as it reads ahead
      c.between();
      const FCSessionPtr session =
          FCSession::create(FCOpenedFile::take(ahead, c.opened, FCSession::openingNeeds(use)), use);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->sourceImage->width(), c.width);
      session->openedFile()->waitUntilIdle(); // the garbled file's whole decode ends here
    }
}

// The head start analyses the reduced copy while the whole image decodes; the faces it found
// are then scored from the decoded pixels, as the window's analysis always does.
TEST_F(FCSessionTest, HeadStartScoresTheFacesItFinds) {
  const fs::path photo = folder / "faces.jpg";
  writeJpeg(photo, 320, 240);
  regions = {QVSemanticRect(QRectF(100, 60, 80, 80), kFace, 1.f),
             QVSemanticRect(QRectF(0, 0, 320, 240), kAttention, 0.5f)};
  const auto &choices = *FCSettings::current().analysis;
  FCOpenedFile::Needs needs = FCSession::openingNeeds(FCSession::Use::window);
  needs.analysis = FCOpenedFile::Analysis{FCSession::analysisFunction(), choices.includePets,
                                          choices.includeEyes, choices.includeLips};
  const FCSessionPtr session = FCSession::create(FCOpenedFile::open(photo, needs));
  ASSERT_TRUE(session);
  std::atomic<int> completions{0};
  session->analyze([&] { ++completions; });
  ASSERT_TRUE(TestEnv::waitFor([&] { return completions.load() == 1; }));
  EXPECT_EQ(analysisCalls.load(), 1);
  const auto found = session->semanticRectList();
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  for (const QVSemanticRect &r : *found) {
    SCOPED_TRACE(int(r.kind));
    if (r.kind == kFace) {
      ASSERT_TRUE(r.quality);
      EXPECT_GE(*r.quality, 0.f);
      EXPECT_LE(*r.quality, 1.f);
    } else {
      EXPECT_FALSE(r.quality);
    }
  }
}

// A dry run decodes only the analysis's reduced copy (shrunk on load for the large photo), which
// must still tell a truncated file.
TEST_F(FCSessionTest, CreationRefusesFilesWithoutDecodablePixelsWhateverTheUse) {
  const fs::path good = folder / "good.jpg", large = folder / "large.jpg";
  writeJpeg(good, 160, 120);
  writeJpeg(large, 3000, 2000);
  writeTruncatedJpeg(folder / "cut.jpg", good);
  writeTruncatedJpeg(folder / "cut-large.jpg", large);
  writeFile(folder / "text.jpg", "just some words\n");
  using Use = FCSession::Use;
  for (const Use use : {Use::window, Use::batch, Use::dryRun}) {
    SCOPED_TRACE(int(use));
    for (const char *bad : {"cut.jpg", "cut-large.jpg", "text.jpg", "missing.jpg"})
      EXPECT_FALSE(FCSession::create(folder / bad, use)) << bad;
    for (const auto &[file, width] : {std::pair{good, 160}, std::pair{large, 3000}}) {
      const FCSessionPtr session = FCSession::create(file, use);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->sourceImage->width(), width);
      EXPECT_EQ(FCSession::targetList().size(), 11u);
      EXPECT_EQ(FCSession::targetList().front()->image, session->sourceImage);
    }
  }
}

// Scoring a face reads the full-resolution pixels: a batch pays for it only when its crops weigh
// faces by quality. The window's session always scores, since the user may switch that on later.
TEST_F(FCSessionTest, FacesAreScoredWhenTheUseOrTheTargetsAskForIt) {
  const fs::path photo = folder / "photo.jpg";
  writeJpeg(photo, 160, 120);
  std::optional<bool> scored;
  FCSession::analysisFunction() = [&](const QVImage &, bool, bool, bool, bool score) {
    scored = score;
    return std::vector<QVSemanticRect>{};
  };
  using Use = FCSession::Use;
  struct Row {
    Use use;
    bool weighByQuality, scoreEveryFace;
    bool scores;
  } rows[] = {{Use::window, false, false, true}, {Use::window, true, false, true},
              {Use::batch, false, false, false}, {Use::batch, true, false, true},
              {Use::batch, false, true, true},   {Use::dryRun, false, false, false},
              {Use::dryRun, true, false, true},  {Use::dryRun, false, true, true}};
  QVImageAnalysisPreset &weights = *FCSettings::current().analysis->weights;
  const bool before = weights.weightFacesWithScore;
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(int(r.use)) + (r.weighByQuality ? " weighing" : "") +
                 (r.scoreEveryFace ? " every face" : ""));
    weights.weightFacesWithScore = r.weighByQuality;
    const FCSessionPtr session = FCSession::create(photo, r.use, r.scoreEveryFace);
    ASSERT_TRUE(session);
    scored.reset();
    session->runAnalysis(FCSettings::current(), {});
    ASSERT_TRUE(scored.has_value());
    EXPECT_EQ(*scored, r.scores);
  }
  weights.weightFacesWithScore = before;
}

// The views ask the session for the current target instead of searching the list themselves.
TEST_F(FCSessionTest, CurrentTargetIsTheTargetOfTheCurrentSizeId) {
  FCSession::buildTargets(nullptr); // one target per listed size, on the placeholder
  const auto &targets = FCSession::targetList();
  auto find = [&](const std::string &id) -> FCTargetPtr {
    for (const FCTargetPtr &t : targets)
      if (t->targetSize->id == id)
        return t;
    return nullptr;
  };
  ASSERT_TRUE(find(kSquare) && find(k16x9));
  struct Row {
    std::optional<std::string> currentId;
    FCTargetPtr expected;
  };
  const Row rows[] = {
      {std::nullopt, nullptr}, {kSquare, find(kSquare)},
      {k16x9, find(k16x9)},    {"QVTargetSize.no-such-size", nullptr}, // an id whose size is gone
      {"", nullptr},
  };
  for (const Row &row : rows) {
    FCSession::currentTargetId() = row.currentId;
    EXPECT_EQ(FCSession::currentTarget(), row.expected) << row.currentId.value_or("(none)");
    if (row.currentId) {
      EXPECT_EQ(FCSession::targetById(*row.currentId), row.expected);
    }
  }
  // No targets at all: nothing is current whatever the id says.
  FCSession::currentTargetId() = kSquare;
  FCSession::targetList().clear();
  EXPECT_EQ(FCSession::currentTarget(), nullptr);
}

// "FCSession.newImage" is posted after the new session is current, never by creation itself:
// an observer that reads FCSession::current() finds the new image, not the previous one.
TEST_F(FCSessionTest, NewImageIsAnnouncedOnceItsSessionIsCurrent) {
  auto seen = [] { return currentAtPosts(FCNotification::kNewImage); };
  const std::size_t before = seen().size();
  writeJpeg(folder / "first.jpg", 160, 120);
  writeJpeg(folder / "second.jpg", 120, 160);
  const FCSessionPtr first = FCSession::create(folder / "first.jpg");
  const FCSessionPtr second = FCSession::create(folder / "second.jpg");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(seen().size(), before) << "creation posts nothing";

  struct Step {
    FCSessionPtr session;
    FCSession::Announce announce;
    bool posted;
  };
  const Step steps[] = {
      {first, FCSession::Announce::newImage, true},
      {second, FCSession::Announce::newImage, true},
      {first, FCSession::Announce::nothing, false},    // a batch's file
      {nullptr, FCSession::Announce::newImage, false}, // no image: nothing to announce
  };
  std::size_t expected = before;
  for (const Step &step : steps) {
    FCSession::setCurrent(step.session, step.announce);
    EXPECT_EQ(FCSession::current(), step.session);
    if (step.posted) {
      ++expected;
      ASSERT_EQ(seen().size(), expected);
      EXPECT_EQ(seen().back(), step.session->sourceImageURL.string())
          << "the observer found the previous session current";
    } else {
      EXPECT_EQ(seen().size(), expected);
    }
  }
}

// Stored selections that name no existing size, or are no list of identifiers at all, read as
// no selection: every size is exported rather than nothing.
TEST_F(FCSessionTest, SelectionThatMatchesNoSizeSelectsEverySize) {
  struct Row {
    const char *what;
    QVariant stored;
  };
  const std::vector<Row> rows = {
      {"a Boolean", QVariant(true)},
      {"a number", QVariant(42)},
      {"a map", QVariant(QVariantMap{{"a", 1}})},
      {"ids of sizes that are gone", QVariant(QStringList{"QVTargetSize.user.gone", "x"})},
      {"one id of a size that is gone", QVariant(QStringList{"QVTargetSize.user.gone"})},
  };
  FCSession::buildTargets(nullptr);
  for (const Row &row : rows) {
    {
      QSettings settings("Quarvel", "Tavolux");
      settings.setValue(QString::fromStdString(kKey), row.stored);
      settings.sync();
    }
    FCSession::selectedTargetIdList().clear();
    EXPECT_EQ(ids(FCSession::getSelectedTargets()), ids(FCSession::targetList())) << row.what;
  }
  // A selection with one existing size among gone ones is that size.
  prefs_setStringList(kKey, {"QVTargetSize.user.gone", k3x2});
  FCSession::selectedTargetIdList().clear();
  EXPECT_EQ(ids(FCSession::getSelectedTargets()), std::vector<std::string>{k3x2});
}

TEST_F(FCSessionTest, ExportWithNoTargetWritesNothingAndSaysSo) {
  const fs::path photo = folder / "lone.jpg";
  writeJpeg(photo, 120, 90);
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  FCSession::targetList().clear();
  QVTargetSizeList::list.clear(); // no size to build targets from
  const FCExportReport report = session->exportAllSizes();
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(report.problemCode, FCExportProblem::nothingSelected);
  EXPECT_EQ(report.problem, FCSession::kNothingSelected);
  EXPECT_EQ(filesIn(folder), std::vector<fs::path>{"lone.jpg"});
}

TEST_F(FCSessionTest, ThreadRuleBindsTheMainThreadWhileARunWorks) {
  EXPECT_TRUE(FCSession::mayWriteSharedState()); // no run: the main thread writes
  std::mutex m;
  std::condition_variable cv;
  bool claimed = false, release = false, workerMay = false;
  std::thread run([&] {
    FCSession::RunClaim claim;
    workerMay = FCSession::mayWriteSharedState();
    std::unique_lock<std::mutex> lock(m);
    claimed = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return claimed; });
  }
  EXPECT_TRUE(workerMay);
  EXPECT_FALSE(FCSession::mayWriteSharedState()); // the run's state, not the main thread's
  {
    // A run whose body is the main thread's own (the command line) writes from there.
    FCSession::RunClaim own;
    EXPECT_TRUE(FCSession::mayWriteSharedState());
  }
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  run.join();
  EXPECT_TRUE(FCSession::mayWriteSharedState());
}

TEST_F(FCSessionTest, WriteFailuresNameTheirCause) {
  // A name that fits for the short suffix and is too long for the longer ones.
  const fs::path photo = folder / (std::string(246, 'n') + ".jpg");
  writeJpeg(photo, 120, 90);
  const FCSessionPtr session = FCSession::create(photo);
  ASSERT_TRUE(session);
  FCSettings::current().export_->destination = FCSettings::Export::Destination::sameFolderAsSource;
  prefs_setStringList(kKey, {kSquare, "QVTargetSize.default.scope", kAvatar});
  FCSession::selectedTargetIdList().clear();
  const FCExportReport report = session->exportAllSizes();
  ASSERT_EQ(report.items.size(), 3u);
  EXPECT_TRUE(report.items[0].error.empty()) << report.items[0].error;
  for (std::size_t i : {1u, 2u})
    EXPECT_EQ(report.items[i].error.rfind("file name too long", 0), 0u) << report.items[i].error;
}

} // namespace
