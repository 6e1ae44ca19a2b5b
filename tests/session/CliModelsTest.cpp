// SPDX-License-Identifier: Apache-2.0
// tavolux-cli and the learned models: where they are, offline runs, and the detectors named.
#include "kits/image/ImageFixtures.h"
#include "session/CliRun.h"
#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

using namespace sessionfx;
using Json = nlohmann::json;

// Runs the command line with a chosen environment and checks its exit status, its messages on
// standard error and its JSON records. The helpers supply that environment and the expected paths,
// each path taken from a variable or, failing that, from the macro of the same name. One test
// covers a run that finds no models. The other two need the hub and skip without it; both begin
// with --fetch-models, so neither depends on the other having run first.
clirun::Options withEnvironment(std::vector<std::pair<std::string, std::string>> variables) {
  clirun::Options options;
  options.environment = std::move(variables);
  return options;
}

std::string testHubCache() {
  const char *own = std::getenv("TAVOLUX_TEST_HUB_CACHE");
  // An empty variable counts as unset. The null test must come first, because the second operand
  // dereferences the pointer.
  return own && *own ? own : TAVOLUX_TEST_HUB_CACHE;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The value goes unchanged both into TAVOLUX_MODEL_PATH and into the text expected from --models,
// so the folder must be spelled as the program prints it.
std::string testModelDir() {
  const char *own = std::getenv("TAVOLUX_TEST_MODEL_DIR");
  return own && *own ? own : TAVOLUX_TEST_MODEL_DIR;
}

bool hubOutOfReach() {
  const char *offline = std::getenv("TAVOLUX_TEST_OFFLINE");
  // Only the exact value 1 turns the hub tests off; unset, empty or "true" leaves them on.
  return offline && std::string(offline) == "1";
}

// The object detector from the tests' hub cache, the face model from the tests' model folder
// (its authors' host is out of reach here).
std::vector<std::pair<std::string, std::string>> hubEnvironment() {
  return {{"HF_HUB_CACHE", testHubCache()},
          {"HF_HUB_OFFLINE", "0"},
          {"TAVOLUX_LEARNED", "1"},
          {"TAVOLUX_MODEL_PATH", testModelDir()}};
}

TEST(CliModels, OfflineRunSaysTheClassicalDetectorsRunAlone) {
  const fs::path root = TestEnv::root().toStdString();
  writeJpeg(root / "a.jpg", 160, 120);
  // An empty cache, and a run that may not download.
  const clirun::Run run =
      clirun::run({"--offline", "--dry-run", "--json", "--regions", "--formats", "sqr",
                   (root / "a.jpg").string()},
                  withEnvironment({{"HF_HUB_OFFLINE", "0"}, {"TAVOLUX_LEARNED", "1"}}));
  // Missing models are no failure here: the run still ends with 0 and only reports them on
  // standard error.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("facebook/detr-resnet-50 not available"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("classical detectors run alone"), std::string::npos) << run.err;
  // Fatal, because the first record is read next and indexing an empty vector is undefined.
  ASSERT_FALSE(run.lines.empty());
  const auto &detectors = run.lines[0]["detectors"];
  ASSERT_TRUE(detectors.is_array());
  for (const auto &name : detectors)
    EXPECT_NE(name, "facebook/detr-resnet-50");

  // Listing is stricter than running: a missing model makes --models end with 1.
  const clirun::Run listed = clirun::run({"--models"}, withEnvironment({{"TAVOLUX_LEARNED", "1"}}));
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.out.find("detr-resnet-50\tfacebook/detr-resnet-50@"), std::string::npos);
  EXPECT_NE(listed.out.find("missing"), std::string::npos) << listed.out;

  // The two options contradict each other, and the refusal has a status of its own, 2 rather than
  // the 1 of a missing model.
  const clirun::Run both = clirun::run({"--fetch-models", "--offline"});
  EXPECT_EQ(both.status, 2);
}

TEST(CliModels, ACachedModelIsUsedAndNamed) {
  if (hubOutOfReach())
    GTEST_SKIP() << "this machine cannot reach the model hub";
  const auto hub = hubEnvironment();
  // Fetched once for the whole test run (the vision tests may have done it already).
  const clirun::Run fetched = clirun::run({"--fetch-models", "--quiet"}, withEnvironment(hub));
  // Fatal, since every later check in this test relies on the models being there.
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  const clirun::Run listed = clirun::run({"--models"}, withEnvironment(hub));
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("in the cache: " + testHubCache()), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("centerface\tStar-Clouds/CenterFace@"), std::string::npos);
  EXPECT_NE(listed.out.find("in your folder: " + testModelDir() + "/CenterFace/"),
            std::string::npos)
      << listed.out;

  const clirun::Run run = clirun::run({"--dry-run", "--json", "--regions", "--formats", "sqr",
                                       std::string(TAVOLUX_TEST_DATA) + "/pet_cat_chelsea.png"},
                                      withEnvironment(hub));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("not available"), std::string::npos) << run.err;
  ASSERT_FALSE(run.lines.empty());
  // The learned detectors first, the face model's before the object detector's.
  EXPECT_EQ(run.lines[0]["detectors"][0], "Star-Clouds/CenterFace");
  EXPECT_EQ(run.lines[0]["detectors"][1], "facebook/detr-resnet-50");
  // One region of kind "pet" is enough, wherever it stands in the list.
  bool pet = false;
  for (const auto &r : run.lines[0]["regions"])
    pet = pet || r["kind"] == "pet";
  EXPECT_TRUE(pet);
}

// With workers, the parent holds the learned models and runs them for every worker: the
// regions are those of a run in one process, found by the same detectors.
TEST(CliModels, WorkersUseTheParentsModels) {
  if (hubOutOfReach())
    GTEST_SKIP() << "this machine cannot reach the model hub";
  const auto hub = hubEnvironment();
  ASSERT_EQ(clirun::run({"--fetch-models", "--quiet"}, withEnvironment(hub)).status, 0);
  const std::string data = TAVOLUX_TEST_DATA;
  const std::vector<std::string> files = {data + "/portrait_grace_hopper.jpg",
                                          data + "/pet_cat_chelsea.png",
                                          data + "/portrait_astronaut.png"};
  // Each source's detectors and regions (kind and rounded box).
  using Found = std::map<std::string, std::pair<Json, std::vector<std::string>>>;
  // Runs all the files with the given number of jobs and returns what was found by source.
  // Standard error goes out through err, for the failure messages and the notice counts below.
  auto regionsOf = [&](const char *jobs, std::string *err) {
    std::vector<std::string> args = {"--dry-run", "--json", "--verbose", "--regions",
                                     "--formats", "sqr",    "--jobs",    jobs};
    args.insert(args.end(), files.begin(), files.end());
    const clirun::Run run = clirun::run(args, withEnvironment(hub));
    EXPECT_EQ(run.status, 0) << run.err;
    *err = run.err;
    Found found;
    for (const Json &line : run.lines) {
      if (!line.contains("regions"))
        continue;
      std::vector<std::string> regions;
      for (const Json &r : line["regions"]) {
        // A region becomes one line of text: kind "pet" with rect 12.3, 39.6, 200.1, 180.4 gives
        // "pet 12 40 200 180". Rounding hides small differences in the fractions, though not one
        // that crosses a half.
        std::string text = r["kind"].get<std::string>();
        for (const Json &v : r["rect"])
          text.append(" ").append(std::to_string(std::lround(v.get<double>())));
        regions.push_back(text);
      }
      // Keyed by source, so the order in which workers finish does not matter; the order of
      // regions within a photo still does.
      found[line["source"].get<std::string>()] = {line["detectors"], regions};
    }
    return found;
  };
  std::string inProcessErr, workersErr;
  const Found inProcess = regionsOf("1", &inProcessErr);
  const Found workers = regionsOf("2", &workersErr);
  // Checked before the comparison, as two empty maps would compare equal and prove nothing.
  ASSERT_EQ(inProcess.size(), files.size()) << inProcessErr;
  EXPECT_EQ(workers, inProcess) << workersErr;
  ASSERT_EQ(workers.count(files[0]), 1u);
  EXPECT_EQ(workers.at(files[0]).first[0], "Star-Clouds/CenterFace");
  EXPECT_EQ(workers.at(files[0]).first[1], "facebook/detr-resnet-50");
  EXPECT_EQ(workers.at(files[0]).first[2], "facebook/dinov2-small");
  // The notice appears twice with two jobs and not at all with one, which shows that the runs
  // compared really took different paths.
  EXPECT_EQ(count(workersErr, "the learned models are the parent's"), 2u) << workersErr;
  EXPECT_EQ(count(inProcessErr, "the learned models are the parent's"), 0u);
}

} // namespace
