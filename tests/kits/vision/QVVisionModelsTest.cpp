// SPDX-License-Identifier: Apache-2.0
// How the vision kit pays for its models: each is loaded only by the analysis that uses it,
// once per process however many threads ask; slow formats are kept in a faster form in the
// cache folder, used only while it matches its source and reads whole, and rebuilt otherwise;
// and the thread budget reaches the libraries.
#include "kits/vision/QVVisionModels.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVThreadBudget.h"
#include "kits/vision/QVVision.h"

#include "support/TestEnv.h"

#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using qvvision::ModelCache;
using qvvision::Models;
using Part = qvvision::Models::Part;

namespace {

// Points XDG_CACHE_HOME at a fresh folder for one test and restores it after.
class CacheFolder {
public:
  // The value is copied into a string because a later setenv may invalidate the pointer getenv
  // returned, and null is tested first because a std::string can't be built from it.
  CacheFolder() : old_(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "") {
    setenv("XDG_CACHE_HOME", dir_.path().toUtf8().constData(), 1);
  }
  ~CacheFolder() {
    setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    // Drops the models this test loaded, so the next test doesn't start with them. The folder
    // still exists here, as members are destroyed after the destructor body.
    Models::reset();
  }
  fs::path path() const { return dir_.path().toStdString(); }

private:
  QTemporaryDir dir_;
  std::string old_;
};

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// caller can load or measure it at once.
void writeText(const fs::path &p, const std::string &text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A stand-in model: its source is a text file, its fast form the text with its length.
struct TextModel {
  std::string text;
};

struct Loader {
  fs::path source;
  // Goes up by one per run of the parse callback, which is how the tests tell a rebuild from a
  // cache read without relying on the flag alone.
  int parses = 0;
  std::shared_ptr<TextModel> load(bool *fromCache) {
    std::function<bool(std::FILE *, TextModel &)> readFast = [](std::FILE *f, TextModel &m) {
      std::uint64_t n = 0;
      // The length is checked before the resize, so a nonsense count in a damaged file fails the
      // read instead of asking for a huge buffer.
      if (std::fread(&n, sizeof n, 1, f) != 1 || n > 1000)
        return false;
      m.text.resize(n);
      // With an element size of 1, fread returns bytes, so a file that ends early gives less than
      // n and counts as a failed read.
      return std::fread(m.text.data(), 1, n, f) == n;
    };
    std::function<bool(std::FILE *, const TextModel &)> writeFast = [](std::FILE *f,
                                                                       const TextModel &m) {
      // Has the same fixed-width type and order as readFast expects: "first" is written as an
      // 8-byte count of 5, then 5 bytes.
      const std::uint64_t n = m.text.size();
      return std::fwrite(&n, sizeof n, 1, f) == 1 && std::fwrite(m.text.data(), 1, n, f) == n;
    };
    std::function<std::shared_ptr<TextModel>()> parse = [this] {
      ++parses;
      std::ifstream in(source, std::ios::binary);
      auto m = std::make_shared<TextModel>();
      // With NUL as the delimiter, getline takes line breaks too and reads a text file to its end.
      std::getline(in, m->text, '\0');
      return m;
    };
    // The key is worked out anew on each call, so a source changed between two loads is compared
    // in its present state.
    return ModelCache::load<TextModel>("text.bin", ModelCache::fileKey(source), readFast, parse,
                                       writeFast, fromCache);
  }
};

TEST(ModelCache, FastFormIsUsedOnlyWhileItMatchesItsSourceAndReadsWhole) {
  CacheFolder cache;
  QTemporaryDir sources;
  Loader loader{fs::path(sources.path().toStdString()) / "model.txt"};
  writeText(loader.source, "first");
  const fs::path cached = cache.path() / "tavolux" / "models" / "text.bin";

  // Starts as the opposite of what the first load should report, so a load that never sets the
  // flag fails the check.
  bool fromCache = true;
  EXPECT_EQ(loader.load(&fromCache)->text, "first");
  EXPECT_FALSE(fromCache);
  EXPECT_TRUE(fs::exists(cached));
  EXPECT_EQ(loader.load(&fromCache)->text, "first");
  EXPECT_TRUE(fromCache);
  EXPECT_EQ(loader.parses, 1);

  // The cases run in order on the same files and build on each other: the source stays "second,
  // longer" after the first one, and each rebuild gives the next case a sound cache file to spoil.
  struct Case {
    const char *name;
    std::function<void()> spoil;
  } cases[] = {
      {"source rewritten (size and time change)",
       [&] { writeText(loader.source, "second, longer"); }},
      {"source touched only (same size, new time)",
       [&] {
         // Moving the time by five seconds makes the change visible even where the file system
         // keeps coarse timestamps.
         fs::last_write_time(loader.source,
                             fs::last_write_time(loader.source) + std::chrono::seconds(5));
       }},
      {"cache cut short", [&] { fs::resize_file(cached, fs::file_size(cached) - 3); }},
      {"cache with bytes after its end",
       [&] { std::ofstream(cached, std::ios::binary | std::ios::app) << "x"; }},
      {"cache that is not one", [&] { writeText(cached, "garbage"); }},
      {"cache removed", [&] { fs::remove(cached); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // The expected text is read after the spoiling, since the first case changes the source
    // itself.
    std::ifstream in(loader.source, std::ios::binary);
    std::string expected;
    std::getline(in, expected, '\0');
    const int before = loader.parses;
    EXPECT_EQ(loader.load(&fromCache)->text, expected);
    EXPECT_FALSE(fromCache);
    // One parse at the start and one per case brings the count to 7 after the six cases; the
    // second load in each case must add none.
    EXPECT_EQ(loader.parses, before + 1);
    // Rebuilt: the next load reads it.
    EXPECT_EQ(loader.load(&fromCache)->text, expected);
    EXPECT_TRUE(fromCache);
  }
  // No temporary files left behind.
  for (const auto &entry : fs::directory_iterator(cached.parent_path()))
    EXPECT_EQ(entry.path().filename(), "text.bin");
}

TEST(ModelCache, UnwritableCacheFolderOnlyCostsSpeed) {
  CacheFolder cache;
  QTemporaryDir sources;
  Loader loader{fs::path(sources.path().toStdString()) / "model.txt"};
  writeText(loader.source, "model");
  // A file where the cache folder should be: nothing can be created below it.
  writeText(cache.path() / "tavolux", "in the way");
  bool fromCache = true;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(loader.load(&fromCache));
    EXPECT_EQ(loader.load(&fromCache)->text, "model");
    EXPECT_FALSE(fromCache);
  }
  // Two rounds of two loads, each parsing the source because nothing could be stored.
  EXPECT_EQ(loader.parses, 4);
}

// The raw landmark model predicts exactly what dlib's own format gives, and a damaged copy is
// replaced by a sound one.
TEST(Models, LandmarkCacheGivesTheSameModelAndIsRebuiltWhenDamaged) {
  if (Models::find("shape_predictor_68_face_landmarks.dat").empty())
    GTEST_SKIP() << "landmark model not installed";
  CacheFolder cache;
  // Without this, a model loaded by an earlier test could be returned and no file would be written
  // to the new folder.
  Models::reset();
  const auto parsed = Models::landmarks();
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(Models::loadedFromCache(Part::landmarks));
  const fs::path raw =
      cache.path() / "tavolux" / "models" / "shape_predictor_68_face_landmarks.dat.raw";
  ASSERT_TRUE(fs::exists(raw));
  const auto fullSize = fs::file_size(raw);

  // Drops the shared copy, while the parsed pointer keeps the first model alive for the comparison
  // below.
  Models::reset();
  const auto cached = Models::landmarks();
  ASSERT_TRUE(cached);
  EXPECT_TRUE(Models::loadedFromCache(Part::landmarks));
  // Both models are alive here, so different addresses prove that two separate models are
  // compared.
  ASSERT_NE(parsed, cached);

  const auto image = QVImage::open(fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg");
  ASSERT_TRUE(image);
  const QVPixelBuffer px = image->rgbPixels();
  // The matrix borrows the pixels without copying them, so px must outlive it. The const_cast is
  // only needed by the constructor; the pixels are just read.
  cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<std::uint8_t *>(px.data.data()));
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  dlib::cv_image<unsigned char> img(gray);
  // dlib's corners are inclusive, so the first box is 361 - 172 + 1 = 190 wide and 309 - 150 + 1 =
  // 160 tall.
  for (const dlib::rectangle box :
       {dlib::rectangle(172, 150, 361, 309), dlib::rectangle(150, 120, 400, 370)}) {
    const auto a = (*parsed)(img, box), b = (*cached)(img, box);
    ASSERT_EQ(a.num_parts(), 68u);
    ASSERT_EQ(b.num_parts(), 68u);
    for (unsigned i = 0; i < 68; ++i)
      EXPECT_EQ(a.part(i), b.part(i)) << i;
  }

  fs::resize_file(raw, fullSize / 2);
  // The damaged file is looked at only on a fresh load, so the model in memory has to go first.
  Models::reset();
  ASSERT_TRUE(Models::landmarks());
  EXPECT_FALSE(Models::loadedFromCache(Part::landmarks));
  EXPECT_EQ(fs::file_size(raw), fullSize);
}

TEST(Models, FrontalDetectorFromTheCacheFindsTheSameFaces) {
  CacheFolder cache;
  const auto image = QVImage::open(fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg");
  ASSERT_TRUE(image);
  std::vector<std::vector<QVSemanticRect>> found;
  // The order matters: the first pass finds an empty folder and fills it, and the second must read
  // what the first wrote.
  for (bool expectCached : {false, true}) {
    Models::reset();
    found.push_back(QVVision::getSemanticRects(*image, false, false, false));
    EXPECT_EQ(Models::loadedFromCache(Part::frontalFaces), expectCached);
  }
  // Stops the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(found[0].size(), found[1].size());
  for (size_t i = 0; i < found[0].size(); ++i) {
    EXPECT_EQ(found[0][i].rect, found[1][i].rect);
    EXPECT_EQ(found[0][i].kind, found[1][i].kind);
  }
}

TEST(Models, AnAnalysisLoadsOnlyWhatItUses) {
  CacheFolder cache;
  // A smooth gradient: nothing to find, so no face to measure or score.
  cv::Mat blank(300, 400, CV_8UC3);
  for (int y = 0; y < blank.rows; ++y)
    blank.row(y).setTo(cv::Scalar(y % 256, 120, 200 - y % 200));
  // A newly allocated matrix has no gaps between rows, so 300 * 400 * 3 = 360000 bytes can be
  // copied in one run.
  QVPixelBuffer buffer{blank.cols, blank.rows, 3,
                       std::vector<std::uint8_t>(blank.data, blank.data + blank.total() * 3)};
  const auto plain = QVImage::fromPixels(buffer);
  ASSERT_TRUE(plain);

  Models::reset();
  // Pets are off, eyes and lips on: landmarks are asked for, yet must stay unloaded without a
  // face.
  const auto none = QVVision::getSemanticRects(*plain, false, true, true);
  EXPECT_TRUE(Models::isLoaded(Part::frontalFaces));
  EXPECT_FALSE(Models::isLoaded(Part::catFaces)) << "pets were not asked";
  EXPECT_FALSE(Models::isLoaded(Part::landmarks)) << "no face was found";
  EXPECT_FALSE(Models::isLoaded(Part::brisque)) << "no face to score";

  Models::reset();
  const auto portrait = QVImage::open(fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg");
  ASSERT_TRUE(portrait);
  const auto found = QVVision::getSemanticRects(*portrait, true, true, true);
  EXPECT_TRUE(Models::isLoaded(Part::catFaces));
  if (!Models::find("shape_predictor_68_face_landmarks.dat").empty()) {
    EXPECT_TRUE(Models::isLoaded(Part::landmarks));
  }
  EXPECT_TRUE(Models::isLoaded(Part::brisque));
  int faces = 0;
  for (const QVSemanticRect &r : found) {
    if (r.kind == kFace) {
      ++faces;
      // Must stop the test when empty, as the next lines dereference it.
      ASSERT_TRUE(r.quality);
      EXPECT_GE(*r.quality, 0.f);
      EXPECT_LE(*r.quality, 1.f);
    } else {
      EXPECT_FALSE(r.quality) << r.kind;
    }
  }
  // Keeps the quality checks above from passing merely because no face was found.
  EXPECT_GE(faces, 1);
}

TEST(Models, ConcurrentFirstRequestsShareOneModel) {
  Models::reset(); // the test program's own cache folder: filled by whichever test came first
  std::vector<std::future<std::shared_ptr<const dlib::shape_predictor>>> asks;
  // The async policy forces a thread per request; the default could put the calls off until get()
  // and run them one by one.
  for (int i = 0; i < 4; ++i)
    asks.push_back(std::async(std::launch::async, [] { return Models::landmarks(); }));
  const auto first = asks.front().get();
  // Starts at 1 because a future's result can be taken only once and the first is already used.
  for (size_t i = 1; i < asks.size(); ++i)
    EXPECT_EQ(asks[i].get(), first);
  Models::reset();
}

TEST(ThreadBudget, ComesFromTheWorkersShareOrTheCoresAndReachesLibvips) {
  const int cores = qvvision::availableCores();
  ASSERT_GE(cores, 1);
  struct Row {
    const char *env; // null: unset
    // Zero, negative numbers, words and digits with trailing letters all fall back to the core
    // count, just like an unset variable.
    int expected;    // 0: the cores
  } rows[] = {{nullptr, 0}, {"1", 1}, {"3", 3}, {"0", 0}, {"-2", 0}, {"two", 0}, {"2x", 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.env ? r.env : "(unset)");
    if (r.env)
      setenv("TAVOLUX_THREADS", r.env, 1);
    else
      unsetenv("TAVOLUX_THREADS");
    const int expected = r.expected ? r.expected : cores;
    EXPECT_EQ(qvvision::threadBudget(), expected);
    // The budget is read from the environment when asked for, but libvips holds its own setting
    // and has to be told.
    qvvision::applyThreadBudget();
    EXPECT_EQ(vips_concurrency_get(), expected);
  }
  unsetenv("TAVOLUX_THREADS");
  qvvision::setThreadBudget(5); // set by the program: wins over the environment
  setenv("TAVOLUX_THREADS", "2", 1);
  EXPECT_EQ(qvvision::threadBudget(), 5);
  // No apply call comes before this, so setting the budget must itself pass it on to libvips.
  EXPECT_EQ(vips_concurrency_get(), 5);
  // Zero withdraws the program's choice, so the 2 still in the environment counts again.
  qvvision::setThreadBudget(0);
  EXPECT_EQ(qvvision::threadBudget(), 2);
  unsetenv("TAVOLUX_THREADS");
  // Run after the variable is cleared, so libvips doesn't carry this test's numbers into later
  // ones.
  qvvision::applyThreadBudget();
}

} // namespace
