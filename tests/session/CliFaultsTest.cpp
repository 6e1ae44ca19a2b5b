// SPDX-License-Identifier: Apache-2.0
// tavolux-cli under faults, each met as such: a download killed half-way, two runs fetching one
// model, a folder of photos with workers and no model, a destination that takes no file.
#include "kits/vision/FakeHub.h"
#include "session/CliRun.h"
#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

using namespace sessionfx;

clirun::Options withEnvironment(std::vector<std::pair<std::string, std::string>> variables) {
  clirun::Options options;
  options.environment = std::move(variables);
  options.boundSeconds = 120;
  return options;
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The temporary files and locks below folder.
std::vector<fs::path> leftovers(const fs::path &folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".incomplete") != std::string::npos || it->path().extension() == ".lock")
      out.push_back(it->path());
  }
  return out;
}

// A run with workers and no model says once, from the parent, that the classical detectors
// run alone; the workers neither look nor say it again.
TEST(CliFaults, TheOfflineNoticeIsSaidOncePerRun) {
  const fs::path in = fs::path(TestEnv::root().toStdString()) / "offline-in";
  fs::create_directories(in);
  for (int i = 0; i < 6; ++i)
    writeJpeg(in / std::string("p").append(std::to_string(i)).append(".jpg"), 160, 120);
  for (const char *jobs : {"4", "1"}) {
    SCOPED_TRACE(jobs);
    const clirun::Run run = clirun::run(
        {"--offline", "--dry-run", "--json", "--jobs", jobs, "--formats", "sqr", in.string()},
        withEnvironment({{"HF_HUB_OFFLINE", "0"}, {"TAVOLUX_LEARNED", "1"}}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count(run.err, "classical detectors"), 1u) << run.err;
    EXPECT_EQ(count(run.err, "not available"), 3u) << run.err; // one line naming every model
    EXPECT_EQ(count(run.err, "\n"), 1u) << run.err;
    EXPECT_EQ(run.lines.size(), 6u);
  }
}

// A fetch killed half-way leaves its temporary file and its lock behind; the next run that
// looks the models up removes them, though it downloads nothing.
TEST(CliFaults, AKilledDownloadsLeftoversGoAtTheNextLookUp) {
  FakeHub hub(std::string(1000, 'x'));
  hub.setBehaviour(Behaviour::stall);
  hub.setStallMs(60000);
  const fs::path cache = fs::path(TestEnv::root().toStdString()) / "killed-hub";
  const std::vector<std::pair<std::string, std::string>> env = {{"HF_HUB_CACHE", cache.string()},
                                                                {"HF_ENDPOINT", hub.endpoint()},
                                                                {"HF_HUB_OFFLINE", "0"},
                                                                {"HF_HUB_DOWNLOAD_TIMEOUT", "60"},
                                                                {"TAVOLUX_DOWNLOAD_MIN_RATE", "0"}};
  clirun::Options options;
  options.environment = env;
  const pid_t pid =
      clirun::start({"--fetch-models", "--quiet"}, options, TestEnv::root().toStdString() + "/kf");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(TestEnv::waitFor([&] { return leftovers(cache).size() == 2; }, 20000));
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(leftovers(cache).size(), 2u); // the temporary and the lock
  const clirun::Run listed = clirun::run({"--models"}, withEnvironment(env));
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(leftovers(cache), std::vector<fs::path>());

  // Left again; this time a run on photos, offline, finds them.
  const pid_t again =
      clirun::start({"--fetch-models", "--quiet"}, options, TestEnv::root().toStdString() + "/kg");
  ASSERT_TRUE(TestEnv::waitFor([&] { return leftovers(cache).size() == 2; }, 20000));
  ::kill(-again, SIGKILL);
  ::waitpid(again, nullptr, 0);
  const fs::path photo = cache.parent_path() / "killed.jpg";
  writeJpeg(photo, 80, 60);
  auto offline = env;
  offline.emplace_back("TAVOLUX_LEARNED", "1");
  const clirun::Run run = clirun::run(
      {"--offline", "--dry-run", "--formats", "sqr", photo.string()}, withEnvironment(offline));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(leftovers(cache), std::vector<fs::path>());
}

// Two runs fetch one model: the second waits for the first and says for whom; once the first
// is killed, its lock holds nobody up and the second downloads.
TEST(CliFaults, ASecondFetchWaitsForTheFirstAndNotForADeadOne) {
  FakeHub hub(std::string(1000, 'x'));
  hub.setBehaviour(Behaviour::stall);
  hub.setStallMs(60000);
  const fs::path cache = fs::path(TestEnv::root().toStdString()) / "two-hub";
  clirun::Options options;
  options.environment = {{"HF_HUB_CACHE", cache.string()},
                         {"HF_ENDPOINT", hub.endpoint()},
                         {"HF_HUB_OFFLINE", "0"},
                         {"HF_HUB_DOWNLOAD_TIMEOUT", "60"},
                         {"TAVOLUX_DOWNLOAD_MIN_RATE", "0"}};
  const std::string base = TestEnv::root().toStdString() + "/two-";
  const pid_t first = clirun::start({"--fetch-models"}, options, base + "a");
  ASSERT_TRUE(TestEnv::waitFor([&] { return hub.requests() == 1; }, 20000));
  const pid_t second = clirun::start({"--fetch-models"}, options, base + "b");
  const std::string waiting =
      std::string("waiting for process ").append(std::to_string(first)).append(", which is");
  EXPECT_TRUE(TestEnv::waitFor(
      [&] { return readFile(base + "b.err").find(waiting) != std::string::npos; }, 20000))
      << readFile(base + "b.err");
  EXPECT_EQ(hub.requests(), 1);
  ::kill(-first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  EXPECT_TRUE(TestEnv::waitFor([&] { return hub.requests() == 2; }, 20000));
  ::kill(-second, SIGKILL);
  ::waitpid(second, nullptr, 0);
}

// A destination that takes no file: besides the line on standard error, one record for the
// run on standard output, so that a script reading only the records learns why.
TEST(CliFaults, AnUnwritableDestinationGivesOneRecordInJsonMode) {
  const fs::path root = TestEnv::root().toStdString();
  writeJpeg(root / "dest.jpg", 80, 60);
  writeFile(root / "in-the-way", "a file, not a folder");
  const fs::path out = root / "in-the-way" / "crops";
  const clirun::Run run = clirun::run(
      {"--json", "--out", out.string(), (root / "dest.jpg").string()}, withEnvironment({}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("destination not writable"), std::string::npos) << run.err;
  ASSERT_EQ(run.lines.size(), 1u) << run.out;
  EXPECT_FALSE(run.lines[0].contains("source"));
  EXPECT_NE(run.lines[0]["error"].get<std::string>().find(out.string()), std::string::npos);
  EXPECT_NE(run.lines[0]["error"].get<std::string>().find("destination not writable"),
            std::string::npos);
  // Without --json, standard output stays empty.
  const clirun::Run plain =
      clirun::run({"--out", out.string(), (root / "dest.jpg").string()}, withEnvironment({}));
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
}

} // namespace
