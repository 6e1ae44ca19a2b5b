// SPDX-License-Identifier: Apache-2.0
// The model store: where a model is found, and a download that ends with a checked file or
// nothing, against a hub (or an authors' host) of the test's own on 127.0.0.1 that misbehaves
// on purpose.
#include "kits/vision/QVModelStore.h"
#include "FakeHub.h"
#include "kits/vision/QVVisionModels.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using qvvision::ModelSpec;
using qvvision::ModelStore;

namespace {

std::string sha256(const std::string &bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

class ModelStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    body_ = std::string(300000, '\0');
    for (size_t i = 0; i < body_.size(); ++i)
      body_[i] = char((i * 7919) >> 3);
    spec_ = {"test",
             "someone/tiny-model",
             "0123456789abcdef0123456789abcdef01234567",
             "weights.bin",
             body_.size(),
             sha256(body_),
             "MIT",
             "tests",
             ""};
    cache_ = fs::path(TestEnv::root().toStdString()) / "hub";
    ::setenv("HF_HUB_CACHE", cache_.c_str(), 1);
    ::setenv("HF_HUB_DOWNLOAD_TIMEOUT", "1", 1);
    ::unsetenv("HF_HUB_OFFLINE");
    ::unsetenv("HF_TOKEN");
    ::unsetenv("TAVOLUX_MODEL_PATH");
    hub_ = std::make_unique<FakeHub>(body_);
    ::setenv("HF_ENDPOINT", hub_->endpoint().c_str(), 1);
  }
  void TearDown() override {
    hub_.reset();
    for (const char *v : {"HF_HUB_CACHE", "HF_HUB_DOWNLOAD_TIMEOUT", "HF_ENDPOINT", "HF_TOKEN",
                          "TAVOLUX_MODEL_PATH"})
      ::unsetenv(v);
    ::setenv("HF_HUB_OFFLINE", "1", 1); // as the test main leaves it for every other test
    ModelStore::setOffline(false);
    ModelStore::setDownloadsCancelled(false);
  }
  // The same model served from its authors' address (the fake server's) instead of the hub.
  void useUrl() {
    spec_.url = hub_->endpoint() + "/someone/tiny-model/raw/" + spec_.revision + "/weights.bin";
  }
  fs::path own() const { return ModelStore::ownCache() / "tiny-model"; }
  // The file that holds the bytes: the hub's blob, or the file in our own folder.
  fs::path keptFile() const {
    return spec_.url.empty() ? repo() / "blobs" / spec_.sha256 : own() / spec_.file;
  }
  // Every file below the hub cache and in our own folder of the model.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out = cacheFiles();
    std::error_code ec;
    for (fs::directory_iterator it(own(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().string());
    return out;
  }
  fs::path repo() const { return cache_ / "models--someone--tiny-model"; }
  fs::path snapshot() const { return repo() / "snapshots" / spec_.revision / spec_.file; }
  // Every file below the cache, links included.
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(cache_, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory())
        out.push_back(it->path().lexically_relative(cache_).string());
    return out;
  }

  std::string body_;
  ModelSpec spec_;
  fs::path cache_;
  std::unique_ptr<FakeHub> hub_;
};

TEST_F(ModelStoreTest, DownloadLandsInTheHubLayoutAndIsFoundThere) {
  ::setenv("HF_TOKEN", "hf_secret", 1);
  std::uint64_t lastDone = 0;
  const auto found =
      ModelStore::fetch(spec_, [&](std::uint64_t done, std::uint64_t) { lastDone = done; });
  ASSERT_TRUE(found.ok()) << found.problem;
  EXPECT_EQ(found.where, "download");
  EXPECT_EQ(found.path, snapshot());
  EXPECT_EQ(lastDone, body_.size());
  EXPECT_NE(hub_->lastRequest().find("GET /someone/tiny-model/resolve/" + spec_.revision +
                                     "/weights.bin "),
            std::string::npos);
  EXPECT_NE(hub_->lastRequest().find("Authorization: Bearer hf_secret"), std::string::npos);
  // The snapshot entry is a relative link to the blob named by its checksum.
  EXPECT_TRUE(fs::is_symlink(snapshot()));
  EXPECT_EQ(fs::read_symlink(snapshot()), fs::path("../../blobs") / spec_.sha256);
  EXPECT_EQ(fs::file_size(repo() / "blobs" / spec_.sha256), body_.size());

  const int before = hub_->requests();
  const auto again = ModelStore::obtain(spec_, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.where, "cache");
  EXPECT_EQ(hub_->requests(), before);
}

// Each case runs against the hub and against a model's authors' address: the same rules.
class ModelStoreSourceTest : public ModelStoreTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    ModelStoreTest::SetUp();
    std::error_code ec;
    fs::remove_all(own(), ec); // our own folder outlives the cases
    if (GetParam())
      useUrl();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(own(), ec);
    ModelStoreTest::TearDown();
  }
};

TEST_P(ModelStoreSourceTest, AFailedDownloadLeavesNothingButAReason) {
  struct Case {
    Behaviour behaviour;
    const char *said;
  } cases[] = {
      {Behaviour::notFound, "404"},          {Behaviour::serverError, "500"},
      {Behaviour::redirectLoop, "redirect"}, {Behaviour::cutShort, "ended after"},
      {Behaviour::tooLong, "more than"},     {Behaviour::altered, "checksum"},
      {Behaviour::stall, "stalled"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    hub_->setBehaviour(c.behaviour);
    const auto start = std::chrono::steady_clock::now();
    const auto found = ModelStore::fetch(spec_);
    EXPECT_FALSE(found.ok());
    EXPECT_NE(found.problem.find(c.said), std::string::npos) << found.problem;
    EXPECT_NE(found.problem.find(hub_->endpoint()), std::string::npos) << found.problem;
    EXPECT_EQ(leftovers(), std::vector<std::string>());
    // A stalled hub ends the download within its time-out, not never.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  hub_->setBehaviour(Behaviour::redirectOnce);
  EXPECT_TRUE(ModelStore::fetch(spec_).ok());
}

TEST_P(ModelStoreSourceTest, OfflineNeverAsksTheHub) {
  ::setenv("HF_HUB_OFFLINE", "1", 1);
  EXPECT_FALSE(ModelStore::obtain(spec_, true).ok());
  ::unsetenv("HF_HUB_OFFLINE");
  ModelStore::setOffline(true);
  const auto found = ModelStore::obtain(spec_, true);
  EXPECT_FALSE(found.ok());
  EXPECT_NE(found.problem.find("offline"), std::string::npos);
  EXPECT_EQ(hub_->requests(), 0);
}

TEST_F(ModelStoreTest, ACancelEndsADownloadAtOnce) {
  // A hub that stalls longer than the test lasts: only the cancel can end it.
  ::setenv("HF_HUB_DOWNLOAD_TIMEOUT", "60", 1);
  hub_->setBehaviour(Behaviour::stall);
  const auto start = std::chrono::steady_clock::now();
  std::thread cancel([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ModelStore::setDownloadsCancelled(true);
  });
  const auto found = ModelStore::fetch(spec_);
  cancel.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_NE(found.problem.find("cancelled"), std::string::npos) << found.problem;
  EXPECT_EQ(cacheFiles(), std::vector<std::string>());
  // Refused while cancelled, without a word to the hub.
  const int before = hub_->requests();
  EXPECT_FALSE(ModelStore::fetch(spec_).ok());
  EXPECT_EQ(hub_->requests(), before);
  ModelStore::setDownloadsCancelled(false);
}

TEST_P(ModelStoreSourceTest, ADamagedKeptFileIsRefusedAndFetchedAgainOnce) {
  ASSERT_TRUE(ModelStore::fetch(spec_).ok());
  {
    // Same size, one byte changed, a later time: what a disk error or an editor leaves.
    std::fstream f(keptFile(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.put('x');
  }
  const auto located = ModelStore::locate(spec_);
  EXPECT_FALSE(located.ok());
  EXPECT_NE(located.problem.find("damaged"), std::string::npos);
  const int before = hub_->requests();
  const auto found = ModelStore::obtain(spec_, true);
  ASSERT_TRUE(found.ok()) << found.problem;
  EXPECT_EQ(hub_->requests(), before + 1);
  EXPECT_EQ(ModelStore::sha256Of(found.path), spec_.sha256);

  // A hub that keeps sending a bad file is asked once more, then the model is given up.
  {
    std::fstream f(keptFile(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('y');
  }
  hub_->setBehaviour(Behaviour::altered);
  const auto refused = ModelStore::obtain(spec_, true);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(hub_->requests(), before + 2);
  EXPECT_NE(refused.problem.find("damaged"), std::string::npos) << refused.problem;
  EXPECT_NE(refused.problem.find("checksum"), std::string::npos) << refused.problem;

  // Cut short, or grown: refused by its size, and fetched again.
  hub_->setBehaviour(Behaviour::ok);
  ASSERT_TRUE(ModelStore::obtain(spec_, true).ok());
  fs::resize_file(keptFile(), body_.size() / 2);
  EXPECT_NE(ModelStore::locate(spec_).problem.find("bytes, not the model's"), std::string::npos);
  EXPECT_TRUE(ModelStore::obtain(spec_, true).ok());
  EXPECT_EQ(hub_->requests(), before + 4);
}

INSTANTIATE_TEST_SUITE_P(Sources, ModelStoreSourceTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "AuthorsAddress" : "Hub"; });

TEST_F(ModelStoreTest, AUserFolderComesFirstAndIsChecked) {
  const fs::path folder = fs::path(TestEnv::root().toStdString()) / "mine";
  fs::create_directories(folder / "tiny-model");
  std::ofstream(folder / "tiny-model" / "weights.bin", std::ios::binary) << body_;
  ::setenv("TAVOLUX_MODEL_PATH", folder.c_str(), 1);
  const auto found = ModelStore::locate(spec_);
  ASSERT_TRUE(found.ok()) << found.problem;
  EXPECT_EQ(found.where, "folder");
  std::ofstream(folder / "tiny-model" / "weights.bin", std::ios::binary) << "not it";
  EXPECT_FALSE(ModelStore::locate(spec_).ok());
}

TEST_F(ModelStoreTest, AFifoWhereTheModelGoesDoesNotHang) {
  fs::create_directories(snapshot().parent_path());
  ASSERT_EQ(::mkfifo(snapshot().c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto located = ModelStore::locate(spec_);
  EXPECT_FALSE(located.ok());
  // Said as what it is, with its path; not as a damaged model.
  EXPECT_EQ(located.problem, snapshot().string() + " is not a regular file");
  EXPECT_EQ(qvvision::openRegularFile(snapshot()), -1);
  // The landmark model's own cache has the same guard.
  const fs::path own = qvvision::ModelCache::folder();
  fs::create_directories(own);
  // That folder outlives the cases: what this case puts there, it takes away.
  fs::remove(own / "fifo.raw");
  ASSERT_EQ(::mkfifo((own / "fifo.raw").c_str(), 0644), 0);
  EXPECT_FALSE(qvvision::ModelCache::read("fifo.raw", "key", [](std::FILE *) { return true; }));
  fs::remove(own / "fifo.raw");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ModelStoreTest, TemporariesOfDeadWritersAreRemoved) {
  // A process id that no longer runs: a child that has exited and been reaped.
  const pid_t dead = ::fork();
  if (dead == 0)
    ::_exit(0);
  int status = 0;
  ::waitpid(dead, &status, 0);
  const fs::path blobs = repo() / "blobs";
  fs::create_directories(blobs);
  const fs::path stale =
      blobs / (spec_.sha256 + ".tavolux-" + std::to_string(dead) + "-1.incomplete");
  const fs::path live =
      blobs / (spec_.sha256 + ".tavolux-" + std::to_string(::getpid()) + "-2.incomplete");
  std::ofstream(stale) << "x";
  std::ofstream(live) << "x";
  ASSERT_TRUE(ModelStore::fetch(spec_).ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));

  const fs::path own = qvvision::ModelCache::folder();
  fs::create_directories(own);
  const fs::path staleOwn = own / ("m.raw.tmp" + std::to_string(dead));
  std::ofstream(staleOwn) << "x";
  ASSERT_TRUE(qvvision::ModelCache::write("m.raw", "key",
                                          [](std::FILE *f) { return std::fputs("data", f) >= 0; }));
  EXPECT_FALSE(fs::exists(staleOwn));
  fs::remove(own / "m.raw");
}

TEST_F(ModelStoreTest, TwoFetchesAtOnceEndWithOneValidFile) {
  ModelStore::Found a, b;
  std::thread t1([&] { a = ModelStore::fetch(spec_); });
  std::thread t2([&] { b = ModelStore::fetch(spec_); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.ok()) << a.problem;
  EXPECT_TRUE(b.ok()) << b.problem;
  const std::vector<std::string> expected = {"models--someone--tiny-model/blobs/" + spec_.sha256,
                                             "models--someone--tiny-model/snapshots/" +
                                                 spec_.revision + "/weights.bin"};
  auto files = cacheFiles();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(ModelStore::sha256Of(snapshot()), spec_.sha256);
}

TEST_F(ModelStoreTest, AModelFromItsAuthorsAddressIsKeptInOurOwnFolder) {
  useUrl();
  std::error_code ec;
  fs::remove_all(own(), ec);
  ::setenv("HF_TOKEN", "hf_secret", 1);
  const auto found = ModelStore::fetch(spec_);
  ASSERT_TRUE(found.ok()) << found.problem;
  EXPECT_EQ(found.path, fs::path(std::getenv("XDG_CACHE_HOME")) / "tavolux" / "models" /
                            "tiny-model" / "weights.bin");
  EXPECT_FALSE(fs::is_symlink(found.path));
  EXPECT_NE(hub_->lastRequest().find("GET /someone/tiny-model/raw/"), std::string::npos);
  // The hub's token is for the hub alone; and no fake hub entry is made.
  EXPECT_EQ(hub_->lastRequest().find("Authorization"), std::string::npos) << hub_->lastRequest();
  EXPECT_EQ(cacheFiles(), std::vector<std::string>());
  EXPECT_EQ(ModelStore::locate(spec_).where, "cache");

  // A folder of the user's, by the repository's name, comes first, in either layout.
  const fs::path folder = fs::path(TestEnv::root().toStdString()) / "mine-url";
  for (const fs::path &inside : {folder / "tiny-model", folder / "someone" / "tiny-model"}) {
    fs::remove_all(folder, ec);
    fs::create_directories(inside);
    fs::copy_file(found.path, inside / "weights.bin");
    ::setenv("TAVOLUX_MODEL_PATH", folder.c_str(), 1);
    const auto mine = ModelStore::locate(spec_);
    EXPECT_EQ(mine.where, "folder");
    EXPECT_EQ(mine.path, inside / "weights.bin");
  }
  ::unsetenv("TAVOLUX_MODEL_PATH");
  fs::remove_all(own(), ec);
}

// The longest wait for any byte is HF_HUB_DOWNLOAD_TIMEOUT, measured as such; a download slower
// than the floor over its window is ended as too slow, its rate said; one that keeps pace ends.
TEST_F(ModelStoreTest, ADownloadEndsByItsLongestWaitAndItsSlowestPace) {
  struct Case {
    const char *name;
    Behaviour behaviour;
    int dripRate;
    const char *timeout, *floor, *window;
    const char *said;       // nullptr: the download succeeds
    double atLeast, atMost; // seconds the download takes
  } cases[] = {
      // A burst, then nothing: ended by the wait after the last byte, not seconds later.
      // The upper bounds leave room for a loaded machine (the tests run side by side, and
      // under the sanitizers) and still lie far below what the faults took (8 s and more).
      {"burst", Behaviour::burstThenSilence, 0, "2", "0", "0", "no data for 2 s", 1.9, 6},
      // 500 B/s never waits a second for a byte: only the floor ends it, and says its rate.
      // The rate said is the one measured, which a loaded machine lowers a little.
      {"500 B/s", Behaviour::drip, 500, "1", "2000", "2", "too slow (0.", 1.9, 7},
      // 3 KB/s would take 100 s: ended as too slow once the window has passed.
      {"3 KB/s", Behaviour::drip, 3000, "1", "5000", "2", " KB/s over the last 2 s", 1.9, 7},
      // Fast enough: no floor stops it.
      {"fast", Behaviour::drip, 400000, "1", "5000", "0.5", nullptr, 0, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("HF_HUB_DOWNLOAD_TIMEOUT", c.timeout, 1);
    ::setenv("TAVOLUX_DOWNLOAD_MIN_RATE", c.floor, 1);
    ::setenv("TAVOLUX_DOWNLOAD_RATE_WINDOW", c.window, 1);
    hub_->setBehaviour(c.behaviour);
    hub_->setDripRate(c.dripRate);
    hub_->setStallMs(8000);
    const auto start = std::chrono::steady_clock::now();
    const auto found = ModelStore::fetch(spec_);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c.said) {
      EXPECT_FALSE(found.ok());
      EXPECT_NE(found.problem.find(c.said), std::string::npos) << found.problem;
    } else {
      EXPECT_TRUE(found.ok()) << found.problem;
      fs::remove_all(repo());
    }
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
  }
  for (const char *v : {"TAVOLUX_DOWNLOAD_MIN_RATE", "TAVOLUX_DOWNLOAD_RATE_WINDOW"})
    ::unsetenv(v);
}

TEST(DownloadPaceTest, SaysTheRateAndTheTimeLeft) {
  using Clock = qvvision::DownloadPace::Clock;
  const Clock::time_point t0{};
  qvvision::DownloadPace pace;
  EXPECT_EQ(pace.text(1000), "");
  pace.add(0, t0);
  EXPECT_EQ(pace.bytesPerSecond(), 0);
  EXPECT_LT(pace.secondsLeft(1000), 0);
  // 2 MB a second for 3 s, of 100 MB: 47 s left.
  for (int i = 1; i <= 3; ++i)
    pace.add(std::uint64_t(i) * 2'000'000, t0 + std::chrono::seconds(i));
  EXPECT_DOUBLE_EQ(pace.bytesPerSecond(), 2e6);
  EXPECT_DOUBLE_EQ(pace.secondsLeft(100'000'000), 47);
  EXPECT_EQ(pace.text(100'000'000), "2.0 MB/s, 47 s left");
  // It follows the connection: a slower stretch of ten seconds sets the rate alone.
  for (int i = 1; i <= 10; ++i)
    pace.add(6'000'000 + std::uint64_t(i) * 50'000, t0 + std::chrono::seconds(3 + i));
  EXPECT_NEAR(pace.bytesPerSecond(), 50'000, 1);
  EXPECT_EQ(pace.text(6'500'000 + 50'000 * 150), "50.0 KB/s, 2 min 30 s left");
  // A new download starts again from nothing.
  pace.add(10, t0 + std::chrono::seconds(14));
  EXPECT_EQ(pace.bytesPerSecond(), 0);
}

// Two downloads of one model: the second waits for the first, says for whom, and takes its
// file; a lock left by a process that died holds nobody up.
TEST_F(ModelStoreTest, ASecondDownloadWaitsForTheFirst) {
  hub_->setBehaviour(Behaviour::drip);
  hub_->setDripRate(600000); // half a second for the file
  ModelStore::Found a, b;
  std::vector<std::string> notices;
  std::thread first([&] { a = ModelStore::fetch(spec_); });
  ASSERT_TRUE(TestEnv::waitFor([&] { return hub_->requests() == 1; }, 5000));
  std::thread second([&] {
    b = ModelStore::fetch(spec_, {}, [&](const std::string &text) { notices.push_back(text); });
  });
  first.join();
  second.join();
  EXPECT_TRUE(a.ok()) << a.problem;
  EXPECT_TRUE(b.ok()) << b.problem;
  EXPECT_EQ(hub_->requests(), 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("waiting for process " + std::to_string(::getpid())), std::string::npos)
      << notices[0];
  EXPECT_EQ(cacheFiles().size(), 2u); // the blob and its entry: no lock file is left

  fs::remove_all(repo());
  fs::create_directories(repo() / "blobs");
  // The lock file of a process that was killed: there, but held by nobody.
  std::ofstream(repo() / "blobs" / (spec_.sha256 + ".lock")) << "999999\n";
  hub_->setBehaviour(Behaviour::ok);
  notices.clear();
  const auto start = std::chrono::steady_clock::now();
  const auto c = ModelStore::fetch(spec_, {}, [&](const std::string &t) { notices.push_back(t); });
  EXPECT_TRUE(c.ok()) << c.problem;
  EXPECT_TRUE(notices.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A model file changed in place, its time put back: the mark still matches, but what is cheap
// to check is checked at every look-up.
TEST_F(ModelStoreTest, AFileChangedInPlaceIsFoundOut) {
  // A small safetensors file: two tensors, every byte of the data in one of them.
  const std::string header = R"({"a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                             R"("b":{"dtype":"U8","shape":[8],"data_offsets":[24,32]}})";
  std::string safetensors(8, '\0');
  for (int i = 0; i < 8; ++i)
    safetensors[size_t(i)] = char((header.size() >> (8 * i)) & 0xff);
  safetensors += header + std::string(32, '\x11');
  // A small ONNX file: ir_version, and a graph (field 7) with one node (field 1).
  const std::string node = std::string("\x0a\x03") + "Add" + "\x22\x03" + "Add";
  const std::string graph = "\x0a" + std::string(1, char(node.size())) + node + "\x12\x01g";
  std::string onnx =
      std::string("\x08\x07", 2) + "\x3a" + std::string(1, char(graph.size())) + graph;
  onnx += std::string("\x42\x04\x08\x0d\x12\x00", 6); // opset_import
  struct Case {
    const char *file;
    std::string bytes;
    size_t where; // a byte of the structure
    char to;
  } cases[] = {
      {"model.safetensors", safetensors, 8 + header.find("24]"), '9'},
      {"model.safetensors", safetensors, 3, '\x7f'},
      {"model.onnx", onnx, 3, '\x7f'},               // the graph's length, past the end
      {"model.onnx", onnx, onnx.size() - 5, '\x07'}, // a length with nothing behind it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.where));
    std::error_code ec;
    fs::remove_all(cache_, ec);
    FakeHub hub(c.bytes);
    ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
    ModelSpec spec = spec_;
    spec.file = c.file;
    spec.size = c.bytes.size();
    spec.sha256 = sha256(c.bytes);
    const auto fetched = ModelStore::fetch(spec);
    ASSERT_TRUE(fetched.ok()) << fetched.problem;
    std::string why;
    EXPECT_TRUE(ModelStore::soundStructure(fetched.path, &why)) << why;
    ASSERT_TRUE(ModelStore::locate(spec).ok());
    const fs::path blob = repo() / "blobs" / spec.sha256;
    struct stat before {};
    ASSERT_EQ(::stat(blob.c_str(), &before), 0);
    {
      std::fstream f(blob, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(c.where));
      f.put(c.to);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, blob.c_str(), times, 0), 0);
    const auto located = ModelStore::locate(spec);
    EXPECT_FALSE(located.ok());
    EXPECT_NE(located.problem.find("damaged"), std::string::npos) << located.problem;
  }
  ::setenv("HF_ENDPOINT", hub_->endpoint().c_str(), 1);
}

// A change the cheap checks cannot see is found by the weekly re-hash, in the background; its
// result holds for the next look-up.
TEST_F(ModelStoreTest, AWeekOldMarkIsHashedAgainInTheBackground) {
  const fs::path verified = fs::path(std::getenv("XDG_CACHE_HOME")) / "tavolux" / "verified";
  fs::remove_all(verified); // only this case's mark in it
  ASSERT_TRUE(ModelStore::fetch(spec_).ok());
  fs::path mark;
  for (const auto &entry : fs::directory_iterator(verified))
    if (entry.path().filename().string().rfind(spec_.sha256, 0) == 0)
      mark = entry.path();
  ASSERT_FALSE(mark.empty());
  const auto age = [&](int days) {
    const timespec then{::time(nullptr) - days * 86400, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), times, 0), 0);
  };
  // Sound and eight days old: hashed again, and its mark renewed.
  age(8);
  EXPECT_TRUE(ModelStore::locate(spec_).ok());
  ModelStore::waitForBackgroundChecks();
  struct stat ms {};
  ASSERT_EQ(::stat(mark.c_str(), &ms), 0);
  EXPECT_GT(ms.st_mtim.tv_sec, ::time(nullptr) - 60);

  // Changed in place, its time put back, its mark a week old: still used this once, refused
  // from the next look-up on.
  const fs::path blob = keptFile();
  struct stat before {};
  ASSERT_EQ(::stat(blob.c_str(), &before), 0);
  {
    std::fstream f(blob, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5000);
    f.put('z');
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, blob.c_str(), times, 0), 0);
  EXPECT_TRUE(ModelStore::locate(spec_).ok()); // the mark still vouches for it
  age(8);
  EXPECT_TRUE(ModelStore::locate(spec_).ok());
  ModelStore::waitForBackgroundChecks();
  const auto located = ModelStore::locate(spec_);
  EXPECT_FALSE(located.ok());
  EXPECT_NE(located.problem.find("checksum"), std::string::npos) << located.problem;
}

TEST_F(ModelStoreTest, AModelFolderThatCannotServeIsNamed) {
  const fs::path root = TestEnv::root().toStdString();
  std::ofstream(root / "a-file") << "x";
  fs::create_directories(root / "fine");
  ::setenv("TAVOLUX_MODEL_PATH",
           ((root / "nowhere").string() + ":" + (root / "a-file").string() + ":" +
            (root / "fine").string())
               .c_str(),
           1);
  const std::vector<std::string> problems = ModelStore::folderProblems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(
      problems[0].find((root / "nowhere").string() + " (in TAVOLUX_MODEL_PATH) does not exist"),
      std::string::npos)
      << problems[0];
  EXPECT_NE(
      problems[1].find((root / "a-file").string() + " (in TAVOLUX_MODEL_PATH) is not a folder"),
      std::string::npos)
      << problems[1];
  ModelStore::setUserFolder(root / "gone");
  EXPECT_EQ(ModelStore::folderProblems().size(), 3u);
  EXPECT_NE(ModelStore::folderProblems()[2].find("in the application's settings"),
            std::string::npos);
  ModelStore::setUserFolder({});
}

// The cheap checks pass the manifest's own files, as they are published.
TEST(ModelStoreManifest, TheRealModelsPassTheCheapChecks) {
  const char *dirOwn = std::getenv("TAVOLUX_TEST_MODEL_DIR");
  const fs::path models = dirOwn && *dirOwn ? dirOwn : TAVOLUX_TEST_MODEL_DIR;
  const ModelSpec &centerface = *ModelStore::spec("centerface");
  EXPECT_EQ(ModelStore::destination(centerface),
            ModelStore::ownCache() / "CenterFace" / "centerface_bnmerged.onnx");
  if (fs::exists(models / "CenterFace" / centerface.file)) {
    std::string why;
    EXPECT_TRUE(ModelStore::soundStructure(models / "CenterFace" / centerface.file, &why)) << why;
    ::setenv("TAVOLUX_MODEL_PATH", models.c_str(), 1);
    const auto found = ModelStore::locate(centerface);
    EXPECT_EQ(found.where, "folder") << found.problem;
    ::unsetenv("TAVOLUX_MODEL_PATH");
  } else {
    ADD_FAILURE() << "no CenterFace in " << models << ": run scripts/fetch-test-models.sh";
  }
  const char *offline = std::getenv("TAVOLUX_TEST_OFFLINE");
  if (offline && std::string(offline) == "1")
    GTEST_SKIP() << "this machine cannot reach the model hub";
  const char *hubOwn = std::getenv("TAVOLUX_TEST_HUB_CACHE");
  ::setenv("HF_HUB_CACHE", hubOwn && *hubOwn ? hubOwn : TAVOLUX_TEST_HUB_CACHE, 1);
  ::unsetenv("HF_HUB_OFFLINE");
  const auto detr = ModelStore::obtain(*ModelStore::spec("detr-resnet-50"), true);
  ::setenv("HF_HUB_OFFLINE", "1", 1);
  ::unsetenv("HF_HUB_CACHE");
  ASSERT_TRUE(detr.ok()) << detr.problem;
  std::string why;
  EXPECT_TRUE(ModelStore::soundStructure(detr.path, &why)) << why;
}

TEST(ModelStoreCache, FollowsTheHubClientsVariables) {
  struct Case {
    const char *hubCache, *hfHome, *xdg;
    const char *expected;
  } cases[] = {
      {"/a/hub", "/b", "/c", "/a/hub"},
      {nullptr, "/b", "/c", "/b/hub"},
      {nullptr, nullptr, "/c", "/c/huggingface/hub"},
  };
  for (const Case &c : cases) {
    auto set = [](const char *name, const char *v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    set("HF_HUB_CACHE", c.hubCache);
    set("HF_HOME", c.hfHome);
    const char *oldXdg = std::getenv("XDG_CACHE_HOME");
    const std::string keep = oldXdg ? oldXdg : "";
    set("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(ModelStore::hubCache(), fs::path(c.expected));
    set("XDG_CACHE_HOME", oldXdg ? keep.c_str() : nullptr);
  }
  ::unsetenv("HF_HUB_CACHE");
  ::unsetenv("HF_HOME");
  ::setenv("HF_ENDPOINT", "https://mirror.example/", 1);
  EXPECT_EQ(ModelStore::endpoint(), "https://mirror.example");
  ::unsetenv("HF_ENDPOINT");
  EXPECT_EQ(ModelStore::endpoint(), "https://huggingface.co");
}

} // namespace
