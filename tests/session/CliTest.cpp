// SPDX-License-Identifier: Apache-2.0
// tavolux-cli end to end, run as a separate process on folders made by the test.
#include "kits/image/ImageFixtures.h"
#include "session/CliRun.h"
#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include "kits/common/Prefs.h"
#include "model/QVTargetSizeList.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace sessionfx;
using Json = nlohmann::json;

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = fs::path(dir.path().toStdString());
  }
  // QTemporaryDir cannot remove names that are not UTF-8; std::filesystem can.
  void TearDown() override {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      fs::remove_all(it->path(), ec);
  }
  fs::path root;
  QTemporaryDir dir;
};

// The folder of the acceptance case: two good photos (one a real, EXIF-rotated one) among
// broken files.
struct MixedFolder {
  explicit MixedFolder(const fs::path &root) : in(root / "in") {
    fs::create_directories(in);
    writeJpeg(in / "good.jpg", 120, 90);
    fs::copy_file(fs::path(TAVOLUX_TEST_DATA) / "exif6_waterfall_landscape.jpg",
                  in / "waterfall.JPG");
    writeFile(in / "notes.png", "Shopping list: bread, milk\n");
    writeTruncatedJpeg(in / "cut.jpg", in / "waterfall.JPG");
    writeFile(in / "empty.jpg", "");
    writePngHeader(in / "huge.png", 100000, 100000);
    writeFile(in / "readme.txt", "not an accepted extension: never looked at\n");
  }
  fs::path in;
};

class CliJobsTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliJobsTest, MixedFolderExportsTheGoodAndNamesTheBad) {
  MixedFolder mixed(root);
  const fs::path out = root / "out" / "new";
  const clirun::Run run =
      clirun::run({"--json", "--quiet", "--jobs", std::to_string(GetParam()), "--formats",
                   "sqr,QVTargetSize.default.16x9", "--out", out.string(), mixed.in.string()});
  EXPECT_EQ(run.status, 1) << run.err;

  std::map<std::string, std::string> errors;
  std::set<std::string> written;
  for (const Json &j : run.lines) {
    const std::string source = fs::path(j["source"].get<std::string>()).filename().string();
    if (j.contains("error")) {
      errors[source] = j["error"];
      continue;
    }
    ASSERT_TRUE(j["file"].is_string());
    const fs::path file = j["file"].get<std::string>();
    EXPECT_TRUE(fs::exists(file)) << file;
    written.insert(file.filename().string());
    EXPECT_EQ(j["rect"].size(), 4u);
    EXPECT_GT(j["width"].get<int>(), 0);
  }
  EXPECT_EQ(written, (std::set<std::string>{"good_sqr.jpg", "good_16x9.jpg", "waterfall_sqr.jpg",
                                            "waterfall_16x9.jpg"}));
  const std::map<std::string, std::string> expectedStart = {
      {"notes.png", "not an image: unknown format"},
      {"cut.jpg", "not an image: truncated or corrupt data"},
      {"empty.jpg", "not an image: empty file"},
      {"huge.png", "too large: 100000 x 100000 pixels"},
  };
  ASSERT_EQ(errors.size(), expectedStart.size());
  for (const auto &[file, reason] : expectedStart) {
    EXPECT_EQ(errors[file].rfind(reason, 0), 0u) << file << ": " << errors[file];
    EXPECT_NE(run.err.find(file + ": " + reason), std::string::npos) << run.err;
  }
  // The real photo is EXIF-rotated: 1800 x 1200 as displayed, so its square is 1200 high.
  for (const Json &j : run.lines) {
    if (j.contains("size") &&
        j["file"].get<std::string>().find("waterfall_sqr") != std::string::npos) {
      EXPECT_EQ(j["rect"][3], 1200);
    }
  }
  EXPECT_EQ(filesIn(out).size(), 4u); // nothing half-written beside them
}

INSTANTIATE_TEST_SUITE_P(Jobs, CliJobsTest, ::testing::Values(1, 2));

TEST_F(CliTest, DryRunWritesNothingAndReportsRegions) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "a.jpg", 120, 90);
  const fs::path out = root / "out";
  const clirun::Run run =
      clirun::run({"--dry-run", "--json", "--verbose", "--regions", "--formats", "sqr", "--out",
                   out.string(), (root / "in" / "a.jpg").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 2u) << run.out;
  EXPECT_EQ(run.lines[0]["width"], 120);
  EXPECT_EQ(run.lines[0]["height"], 90);
  EXPECT_TRUE(run.lines[0]["regions"].is_array());
  EXPECT_EQ(run.lines[1]["size"], "QVTargetSize.default.square");
  EXPECT_TRUE(run.lines[1]["file"].is_null());
  EXPECT_EQ(run.lines[1]["width"], 90);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(run.lines[1]["suffix"], "sqr");
  // With --json the trace lines leave standard output to the JSON lines; --verbose gives a
  // plain line per file when standard error is no terminal.
  EXPECT_NE(run.err.find("FCSession.analyze"), std::string::npos);
  EXPECT_NE(run.err.find("[1/1] " + (root / "in" / "a.jpg").string() + ": done"), std::string::npos)
      << run.err;
}

TEST_F(CliTest, FoldersGiveTheirAcceptedImagesSubfoldersOnlyWhenRecursive) {
  fs::create_directories(root / "in" / "deeper");
  writeJpeg(root / "in" / "top.JPG", 80, 60);
  writeJpeg(root / "in" / "deeper" / "low.jpeg", 80, 60);
  writeFile(root / "in" / "notes.txt", "ignored");
  struct Row {
    bool recursive;
    std::set<std::string> sources;
  };
  const std::vector<Row> rows = {{false, {"top.JPG"}}, {true, {"top.JPG", "low.jpeg"}}};
  for (const Row &row : rows) {
    std::vector<std::string> args = {"--dry-run", "--json", "--quiet", "--formats", "sqr"};
    if (row.recursive)
      args.push_back("--recursive");
    args.push_back((root / "in").string());
    const clirun::Run run = clirun::run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> sources;
    for (const Json &j : run.lines)
      sources.insert(fs::path(j["source"].get<std::string>()).filename().string());
    EXPECT_EQ(sources, row.sources) << (row.recursive ? "recursive" : "flat");
  }
}

TEST_F(CliTest, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> rows = {
      {"--no-such-option", "x.jpg"},
      {"--formats", "nonsense", "x.jpg"},
      {"--quality", "0", "x.jpg"},
      {"--quality", "101", "x.jpg"},
      {"--type", "gif", "x.jpg"},
      {"--jobs", "0", "x.jpg"},
      {},
      {"--quiet"},
      {"-q", "--verbose", "x.jpg"},
  };
  for (const auto &args : rows) {
    const clirun::Run run = clirun::run(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args.front());
    EXPECT_FALSE(run.err.empty());
  }
}

// By default a run that is not watched on a terminal says nothing but its problems: no trace
// lines, no progress lines; the crops themselves go to standard output.
TEST_F(CliTest, DefaultRunSpeaksOfProblemsOnly) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "a.jpg", 120, 90);
  writeFile(root / "in" / "broken.jpg", "not a photo");
  for (const std::string jobs : {"1", "2"}) {
    const clirun::Run run = clirun::run({"--overwrite", "--jobs", jobs, "--formats", "sqr", "--out",
                                         (root / "out").string(), (root / "in").string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out.find("FCSession."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("a.jpg -> " + (root / "out" / "a_sqr.jpg").string() + " (90 x 90)"),
              std::string::npos)
        << run.out;
    // The failure, and neither progress lines nor traces.
    EXPECT_EQ(run.err.find(": done\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("FCSession."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("broken.jpg: not an image"), std::string::npos) << run.err;
  }
}

// On a terminal the run draws a progress bar on standard error, redrawn in place, and sums up
// at the end; --quiet draws none. What goes to standard output stays the same.
TEST_F(CliTest, ProgressBarOnATerminalOnly) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "a.jpg", 120, 90);
  writeJpeg(root / "in" / "b.jpg", 120, 90);
  struct Row {
    std::vector<std::string> mode;
    bool bar;
  };
  for (const Row &row : {Row{{}, true}, Row{{"--jobs", "2"}, true}, Row{{"-q"}, false}}) {
    std::vector<std::string> args = row.mode;
    for (const std::string a : {"--dry-run", "--formats", "sqr"})
      args.push_back(a);
    args.push_back((root / "in").string());
    clirun::Options onTerminal;
    onTerminal.terminal = true;
    const clirun::Run run = clirun::run(args, onTerminal);
    const std::string label = row.mode.empty() ? "(plain)" : row.mode.front();
    EXPECT_EQ(run.status, 0) << label << run.err;
    EXPECT_EQ(run.err.find("\r\033[K[########################] 2/2 ") != std::string::npos, row.bar)
        << label << ": " << run.err;
    EXPECT_EQ(run.err.find("2 of 2 files processed, 0 failed") != std::string::npos, row.bar)
        << label << ": " << run.err;
    EXPECT_EQ(run.err.find("FCSession."), std::string::npos) << label << ": " << run.err;
    EXPECT_NE(run.out.find("a.jpg -> Square [sqr], not written (90 x 90)"), std::string::npos)
        << label << ": " << run.out;
  }
}

// A target size list with user sizes whose suffixes and titles a person would type; two of
// them share a suffix, and one's title is another's suffix.
class CliNamedSizesTest : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    QVTargetSizeList::resetForTesting();
    QVTargetSizeList::load();
    const auto add = [](const std::string &id, const std::string &title, float ratio,
                        const std::string &suffix) {
      QVTargetSizeList::save(
          std::make_shared<QVTargetSize>(id, title, "", ratio, std::nullopt, std::nullopt, suffix));
    };
    add("QVTargetSize.user.6F0C2B1E", "Shop Banner", 3.0f, "banner");
    add("QVTargetSize.user.A17D9E44", "Print 5x7", 5.0f / 7.0f, "print");
    add("QVTargetSize.user.C3B8F0A2", "Print Wide", 7.0f / 5.0f, "print");
    add("QVTargetSize.user.D9E1A7B3", "banner", 4.0f, "wide-banner");
    fs::create_directories(root / "in");
    writeJpeg(root / "in" / "a.jpg", 120, 90);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(QVTargetSizeList::listFile(), ec);
    QVTargetSizeList::resetForTesting();
    CliTest::TearDown();
  }
  clirun::Run dryRun(const std::string &formats) {
    return clirun::run(
        {"--dry-run", "--json", "--formats", formats, (root / "in" / "a.jpg").string()});
  }
};

// --formats takes ids, suffixes and titles (letter case aside when nothing matches exactly);
// the records keep the id and add the suffix.
TEST_F(CliNamedSizesTest, FormatsAreNamedBySuffixTitleOrId) {
  struct Row {
    std::string formats;
    std::vector<std::string> ids;
  };
  const std::vector<Row> rows = {
      {"Shop Banner", {"QVTargetSize.user.6F0C2B1E"}},
      {"shop banner", {"QVTargetSize.user.6F0C2B1E"}},
      // Records come in list order.
      {"Print 5x7,sqr", {"QVTargetSize.default.square", "QVTargetSize.user.A17D9E44"}},
      {"QVTargetSize.user.C3B8F0A2", {"QVTargetSize.user.C3B8F0A2"}},
      {"wide-banner", {"QVTargetSize.user.D9E1A7B3"}},
  };
  for (const Row &row : rows) {
    const clirun::Run run = dryRun(row.formats);
    EXPECT_EQ(run.status, 0) << row.formats << ": " << run.err;
    std::vector<std::string> ids;
    for (const Json &line : run.lines)
      ids.push_back(line["size"]);
    EXPECT_EQ(ids, row.ids) << row.formats;
    for (const Json &line : run.lines)
      EXPECT_TRUE(line["suffix"].is_string() && !line["suffix"].get<std::string>().empty())
          << line.dump();
  }
  const clirun::Run banner = dryRun("Shop Banner");
  ASSERT_EQ(banner.lines.size(), 1u);
  EXPECT_EQ(banner.lines[0]["suffix"], "banner");
}

// A name that fits more than one size is a usage error that lists them, by id and title;
// nothing is analysed.
TEST_F(CliNamedSizesTest, AmbiguousNameIsAUsageErrorListingTheCandidates) {
  struct Row {
    std::string formats;
    std::vector<std::string> candidates;
  };
  const std::vector<Row> rows = {
      {"print",
       {"QVTargetSize.user.A17D9E44  Print 5x7 [print]",
        "QVTargetSize.user.C3B8F0A2  Print Wide [print]"}},
      // A suffix of one size and the title of another.
      {"sqr,banner",
       {"QVTargetSize.user.6F0C2B1E  Shop Banner [banner]",
        "QVTargetSize.user.D9E1A7B3  banner [wide-banner]"}},
  };
  for (const Row &row : rows) {
    const clirun::Run run = dryRun(row.formats);
    EXPECT_EQ(run.status, 2) << row.formats;
    EXPECT_TRUE(run.lines.empty()) << run.out;
    for (const std::string &candidate : row.candidates)
      EXPECT_NE(run.err.find("\n  " + candidate + "\n"), std::string::npos)
          << row.formats << ": " << run.err;
  }
}

// --list-formats shows what a person types first: suffix and title; the id comes last, for
// scripts. With --json each size is a record.
TEST_F(CliNamedSizesTest, ListFormatsLeadsWithSuffixAndTitle) {
  const clirun::Run text = clirun::run({"--list-formats"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "suffix\ttitle\tratio\tselected\tid");
  // Nothing is stored as selected: every size is.
  EXPECT_NE(text.out.find("\nbanner\tShop Banner\t3.0\tyes\tQVTargetSize.user.6F0C2B1E\n"),
            std::string::npos)
      << text.out;
  const clirun::Run json = clirun::run({"--list-formats", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto banner = std::find_if(json.lines.begin(), json.lines.end(), [](const Json &j) {
    return j["id"] == "QVTargetSize.user.6F0C2B1E";
  });
  ASSERT_NE(banner, json.lines.end()) << json.out;
  EXPECT_EQ(*banner, Json::parse(R"({"id":"QVTargetSize.user.6F0C2B1E","title":"Shop Banner",)"
                                 R"("suffix":"banner","ratio":3.0,"selected":true})"));
}

// Where a person reads about a size (a failed size on standard error, a crop of a dry run on
// standard output), it is named by title and suffix, not by its id.
TEST_F(CliNamedSizesTest, PeopleReadSizesByTitleAndSuffix) {
  const clirun::Run run =
      clirun::run({"--dry-run", "--formats", "Shop Banner", (root / "in" / "a.jpg").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("a.jpg -> Shop Banner [banner], not written ("), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("QVTargetSize.user"), std::string::npos) << run.out;
}

TEST_F(CliTest, FileNamesStayExactAfterDoubleDash) {
  fs::create_directories(root / "in");
  const fs::path dashed = root / "in" / "-dash.jpg";
  const fs::path latin1 = root / "in" / std::string("caf\xe9.jpg");
  writeJpeg(dashed, 80, 60);
  writeJpeg(latin1, 80, 60);
  const fs::path out = root / "out";
  const clirun::Run run =
      clirun::run({"--json", "--quiet", "--jobs", "1", "--formats", "sqr", "--out", out.string(),
                   "--", dashed.string(), latin1.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 2u) << run.out;
  EXPECT_EQ(run.lines[0]["source"], dashed.string());
  // Not valid UTF-8: written with a replacement character, and the file itself is exported.
  EXPECT_EQ(run.lines[1]["source"], (root / "in").string() + "/caf\xef\xbf\xbd.jpg");
  EXPECT_TRUE(fs::exists(out / std::string("caf\xe9_sqr.jpg")));
  EXPECT_TRUE(fs::exists(out / "-dash_sqr.jpg"));
  // The exact bytes are recoverable from the escaped fields; UTF-8 names have none.
  EXPECT_FALSE(run.lines[0].contains("source_bytes"));
  EXPECT_EQ(run.lines[1]["source_bytes"], (root / "in").string() + "/caf%E9.jpg");
  EXPECT_EQ(run.lines[1]["file_bytes"], out.string() + "/caf%E9_sqr.jpg");
}

TEST_F(CliTest, NewlineInAFileNameStaysOnOneLine) {
  fs::create_directories(root / "in");
  const fs::path odd = root / "in" / "two\nlines.jpg";
  writeJpeg(odd, 80, 60);
  const clirun::Run run = clirun::run(
      {"--verbose", "--formats", "sqr", "--out", (root / "out").string(), odd.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("two\\nlines.jpg: done"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\nlines.jpg"), std::string::npos) << run.err;
}

TEST_F(CliTest, EveryFailedSizeIsReportedByName) {
  fs::create_directories(root / "in");
  // The name fits with the short suffix and is too long with the longer ones.
  const fs::path photo = root / "in" / (std::string(246, 'n') + ".jpg");
  writeJpeg(photo, 120, 90);
  const fs::path out = root / "out";
  const clirun::Run run = clirun::run({"--json", "--quiet", "--formats", "sqr,scope,avatar",
                                       "--out", out.string(), photo.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  std::map<std::string, std::string> errors;
  std::set<std::string> written;
  for (const Json &j : run.lines) {
    ASSERT_TRUE(j.contains("size")) << j.dump(); // every record names its size
    if (j.contains("error"))
      errors[j["size"]] = j["error"];
    else
      written.insert(j["size"]);
  }
  EXPECT_EQ(written, std::set<std::string>{"QVTargetSize.default.square"});
  ASSERT_EQ(errors.size(), 2u);
  for (const auto &[size, error] : errors) {
    EXPECT_EQ(error.rfind("file name too long", 0), 0u) << size << ": " << error;
    // On standard error the size is named as a person knows it.
    const std::string label =
        size == "QVTargetSize.default.scope" ? "Cinemascope [scope]" : "Avatar [avatar]";
    EXPECT_NE(run.err.find(".jpg (" + label + "): file name too long"), std::string::npos)
        << run.err;
  }
}

TEST_F(CliTest, DestinationThatRefusesFilesIsFoundBeforeAnyAnalysis) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "r.jpg", 80, 60);
  // /proc takes no files, not even from the superuser.
  const clirun::Run run =
      clirun::run({"--formats", "sqr", "--out", "/proc", (root / "in" / "r.jpg").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("/proc: destination not writable"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("FCSession.analyze"), std::string::npos) << run.out;
}

TEST_F(CliTest, StoredSelectionOfSizesThatAreGoneExportsEverySize) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "s.jpg", 120, 90);
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.user.lost"});
  const fs::path out = root / "out";
  for (const std::string jobs : {"1", "2"}) {
    const clirun::Run run = clirun::run({"--json", "--quiet", "--overwrite", "--jobs", jobs,
                                         "--out", out.string(), (root / "in" / "s.jpg").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(filesIn(out).size(), 11u);
    EXPECT_EQ(run.lines.size(), 11u) << run.out;
    // Said once, naming what was stored.
    const std::string said = "tavolux-cli: the stored selection names only sizes that no longer "
                             "exist (QVTargetSize.user.lost): exporting every size\n";
    const std::size_t at = run.err.find(said);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, at + 1), std::string::npos) << run.err;
  }
  // A selection with one size still there is that size, without a word.
  prefs_setStringList("FCSession.selectedTargetIdList",
                      {"QVTargetSize.user.lost", "QVTargetSize.default.square"});
  const clirun::Run one =
      clirun::run({"--json", "--quiet", "--dry-run", (root / "in" / "s.jpg").string()});
  EXPECT_EQ(one.lines.size(), 1u) << one.out;
  EXPECT_EQ(one.err.find("stored selection"), std::string::npos) << one.err;
}

// A walk through folders names what it passes over, on standard error and as records, and
// still exports the rest: a symbolic link to a folder (not followed), a link that leads back up
// (a loop if followed), a link to itself, a link to nothing. Links to files are taken.
TEST_F(CliTest, RecursiveWalkNamesWhatItSkips) {
  const fs::path in = root / "in";
  fs::create_directories(in / "sub");
  fs::create_directories(root / "elsewhere");
  writeJpeg(in / "top.jpg", 80, 60);
  writeJpeg(in / "sub" / "low.jpg", 80, 60);
  writeJpeg(root / "elsewhere" / "away.jpg", 80, 60);
  fs::create_directory_symlink(root / "elsewhere", in / "linked");
  fs::create_directory_symlink("..", in / "sub" / "up");
  fs::create_symlink("self.jpg", in / "self.jpg");
  fs::create_symlink("gone.jpg", in / "dangling.jpg");
  fs::create_symlink("top.jpg", in / "alias.jpg");
  const std::map<std::string, std::string> expectedSkips = {
      {(in / "linked").string(), "symbolic link to a folder, not followed"},
      {(in / "sub" / "up").string(), "looping link: leads back to an enclosing folder"},
      {(in / "self.jpg").string(), "looping link"},
      {(in / "dangling.jpg").string(), "link to nothing"},
  };
  for (const std::string jobs : {"1", "2"}) {
    const clirun::Run run = clirun::run(
        {"--dry-run", "--json", "--recursive", "--jobs", jobs, "--formats", "sqr", in.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> skips;
    std::set<std::string> crops;
    for (const Json &line : run.lines) {
      if (line.contains("skipped"))
        skips[line["source"]] = line["skipped"];
      else
        crops.insert(fs::path(line["source"].get<std::string>()).filename().string());
    }
    EXPECT_EQ(skips, expectedSkips) << run.out;
    EXPECT_EQ(crops, (std::set<std::string>{"alias.jpg", "top.jpg", "low.jpg"})) << run.out;
    for (const auto &[path, why] : expectedSkips)
      EXPECT_NE(run.err.find("tavolux-cli: " + path + ": skipped: " + why + "\n"),
                std::string::npos)
          << run.err;
  }
  // Without --recursive no folder is walked, so none is skipped; a broken image link still is.
  const clirun::Run flat = clirun::run({"--dry-run", "--json", "--formats", "sqr", in.string()});
  std::map<std::string, std::string> flatSkips;
  for (const Json &line : flat.lines)
    if (line.contains("skipped"))
      flatSkips[line["source"]] = line["skipped"];
  EXPECT_EQ(flatSkips, (std::map<std::string, std::string>{
                           {(in / "self.jpg").string(), "looping link"},
                           {(in / "dangling.jpg").string(), "link to nothing"}}))
      << flat.out;
}

// A photo whose colour profile is larger than a JPEG holds: its JPEG crop is converted to sRGB
// and its record says so, in JSON and in plain text; its PNG crop keeps the profile, unremarked.
TEST_F(CliTest, ColourConversionIsNoted) {
  fs::create_directories(root / "in");
  const fs::path photo = root / "in" / "wide-gamut.png";
  fixtures::writeFile(photo,
                      fixtures::encode(fixtures::withProfile(fixtures::coordinates(120, 90),
                                                             fixtures::paddedProfile(17'000'000)),
                                       ".png"));
  struct Row {
    std::string type;
    bool noted;
  };
  for (const Row &row : {Row{"jpeg", true}, Row{"png", false}}) {
    const clirun::Run json =
        clirun::run({"--json", "--overwrite", "--formats", "sqr", "--type", row.type, "--out",
                     (root / "out").string(), photo.string()});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(json.lines.size(), 1u) << json.out;
    EXPECT_EQ(json.lines[0].contains("note"), row.noted) << json.out;
    if (row.noted) {
      EXPECT_EQ(json.lines[0]["note"].get<std::string>().rfind("converted to sRGB: the ICC profile "
                                                               "(17.0 MB) is larger than a JPEG",
                                                               0),
                0u)
          << json.out;
    }
    const clirun::Run text = clirun::run({"--overwrite", "--formats", "sqr", "--type", row.type,
                                          "--out", (root / "out").string(), photo.string()});
    EXPECT_EQ(text.out.find("; converted to sRGB") != std::string::npos, row.noted) << text.out;
  }
}

// Process ids of the workers started by the tavolux-cli process parent (they carry its id in
// their environment), whether or not they are still its children.
std::vector<pid_t> workersOf(pid_t parent) {
  std::vector<pid_t> found;
  const std::string marker = "TAVOLUX_CLI_PARENT_PID=" + std::to_string(parent);
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string env = readFile(it->path() / "environ");
    std::string stat = readFile(it->path() / "stat");
    const bool zombie = stat.find(") Z ") != std::string::npos;
    if (!zombie && env.find(marker + std::string(1, '\0')) != std::string::npos)
      found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

class CliKillTest : public CliTest, public ::testing::WithParamInterface<int> {};

// The command line is killed while its workers encode: the workers end with it, and the
// destination holds whole crops only.
TEST_P(CliKillTest, KilledDuringAnEncodeLeavesWholeCropsAndNoWorker) {
  const int sig = GetParam();
  const fs::path in = root / "in", out = root / "out";
  fs::create_directories(in);
  for (int i = 0; i < 6; ++i)
    fs::copy_file(fs::path(TAVOLUX_TEST_DATA) / "exif6_waterfall_landscape.jpg",
                  in / std::string("w").append(std::to_string(i)).append(".jpg"));
  const pid_t pid =
      clirun::start({"--json", "--quiet", "--jobs", "2", "--formats", "sqr,16x9", "--type", "png",
                     "--out", out.string(), in.string()},
                    {}, TestEnv::root().toStdString() + "/kill-" + std::to_string(sig));
  ASSERT_GT(pid, 0);
  // The first crop is there: the workers are encoding the next ones.
  ASSERT_TRUE(TestEnv::waitFor([&] { return !filesIn(out).empty(); }, 120000));
  ASSERT_FALSE(workersOf(pid).empty());
  // A closed terminal hangs up the whole process group, workers included.
  ::kill(sig == SIGHUP ? -pid : pid, sig);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Ended by the signal it was sent: a shell sees 128 + its number (129 for SIGHUP).
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  EXPECT_TRUE(TestEnv::waitFor([&] { return workersOf(pid).empty(); }, 10000))
      << "a worker outlived its parent";
  if (sig != SIGKILL) {
    // Every crop on disk was reported, and the run said that it was interrupted.
    const std::string base = TestEnv::root().toStdString() + "/kill-" + std::to_string(sig);
    const std::string records = readFile(base + ".out"), err = readFile(base + ".err");
    for (const fs::path &crop : filesIn(out))
      EXPECT_NE(records.find((out / crop).string()), std::string::npos)
          << "written but not reported: " << crop;
    EXPECT_NE(err.find("tavolux-cli: interrupted by SIG"), std::string::npos) << err;
    EXPECT_NE(err.find(" of 6 files left undone\n"), std::string::npos) << err;
  }
  // Whole crops only: each decodes to the end, and nothing hidden or temporary is left.
  std::error_code ec;
  for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    EXPECT_NE(name.front(), '.') << "left behind: " << name;
    const QVImagePtr image = QVImage::open(it->path(), true);
    EXPECT_TRUE(image && image->decode()) << "not a whole crop: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliKillTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL),
                         [](const auto &info) {
                           return std::string(info.param == SIGTERM  ? "SIGTERM"
                                              : info.param == SIGINT ? "SIGINT"
                                              : info.param == SIGHUP ? "SIGHUP"
                                                                     : "SIGKILL");
                         });

TEST_F(CliTest, SettingsAndSelectionAreUsedButNeverChanged) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "b.jpg", 80, 60);
  prefs_setStringList("FCSession.selectedTargetIdList", {"QVTargetSize.default.3x2"});
  // Stored settings: a chosen destination without a folder.
  const std::string stored =
      R"({"analysis":{"includePets":true,"includeEyes":true,"includeLips":true,)"
      R"("weights":{"objectAnalisysWeight":0.25,"attentionAnalysisWeight":1.0,)"
      R"("faceDetectionWeight":30.0,"petsDetectionWeight":1.0,"eyesDetectionWeight":400.0,)"
      R"("lipsDetectionWeight":100.0,"weightFacesWithScore":false}},)"
      R"("export":{"destination":"destinationFolder","fileType":"png"}})";
  prefs_setValueString("Tavolux.FCSettings", stored);

  const clirun::Run noFolder = clirun::run({"--quiet", (root / "in" / "b.jpg").string()});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_NE(noFolder.err.find("no destination folder set"), std::string::npos) << noFolder.err;
  EXPECT_EQ(filesIn(root / "in"), std::vector<fs::path>{"b.jpg"});

  const clirun::Run listed = clirun::run({"--list-formats"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("\n3x2\tLandscape 3:2\t1.5\tyes\tQVTargetSize.default.3x2\n"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("\nsqr\tSquare\t1.0\tno\tQVTargetSize.default.square\n"),
            std::string::npos);

  const clirun::Run run = clirun::run({"--quiet", "--overwrite", "--out", (root / "out").string(),
                                       (root / "in" / "b.jpg").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(filesIn(root / "out"), std::vector<fs::path>{"b_3x2.png"}); // stored type, selection
  EXPECT_NE(run.out.find("b_3x2.png"), std::string::npos) << run.out;
  EXPECT_EQ(prefs_getValueString("Tavolux.FCSettings", ""), stored);
  EXPECT_EQ(prefs_getStringList("FCSession.selectedTargetIdList"),
            std::vector<std::string>{"QVTargetSize.default.3x2"});
}

TEST_F(CliTest, UnwritableDestinationFailsPerFileAndLeavesNothing) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "c.jpg", 80, 60);
  // The crops' subfolder cannot be made: a file of that name is in the way.
  writeFile(root / "in" / "blocked", "a file, not a folder");
  prefs_setValueString(
      "Tavolux.FCSettings",
      R"({"analysis":{"includePets":true,"includeEyes":true,"includeLips":true,)"
      R"("weights":{"objectAnalisysWeight":0.25,"attentionAnalysisWeight":1.0,)"
      R"("faceDetectionWeight":30.0,"petsDetectionWeight":1.0,"eyesDetectionWeight":400.0,)"
      R"("lipsDetectionWeight":100.0,"weightFacesWithScore":false}},)"
      R"("export":{"destination":"sameFolderAsSourceInSubfolder","subfolderName":"blocked"}})");
  const clirun::Run blocked =
      clirun::run({"--quiet", "--formats", "sqr", (root / "in" / "c.jpg").string()});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("c.jpg: destination not writable"), std::string::npos) << blocked.err;
  EXPECT_EQ(filesIn(root / "in"), (std::vector<fs::path>{"blocked", "c.jpg"}));

  // The program runs as a user that permissions bind (root gives up its overrides for it).
  const TestEnv::Unprivileged unprivileged;
  const fs::path out = root / "locked";
  fs::create_directories(out);
  ::chmod(out.c_str(), 0555);
  const clirun::Run locked = clirun::run(
      {"--quiet", "--formats", "sqr", "--out", out.string(), (root / "in" / "c.jpg").string()});
  ::chmod(out.c_str(), 0755);
  EXPECT_EQ(locked.status, 1);
  // An --out folder that refuses files is named once, before any photo is read.
  EXPECT_NE(locked.err.find(out.string() + ": destination not writable"), std::string::npos)
      << locked.err;
  EXPECT_TRUE(filesIn(out).empty());
}

// Errors of the workers (here: the vision kit's missing models) reach standard error in
// every mode, --quiet included, and never standard output; trace lines only with --verbose,
// where the run's own go (standard output in plain mode, standard error with --json).
TEST_F(CliTest, WorkerErrorsReachStandardErrorInEveryMode) {
  fs::create_directories(root / "in");
  fs::create_directories(root / "no-models");
  writeJpeg(root / "in" / "a.jpg", 120, 90);
  writeJpeg(root / "in" / "b.jpg", 120, 90);
  struct Row {
    std::vector<std::string> mode;
    bool tracesOnOut, tracesOnErr;
  };
  const std::vector<Row> rows = {
      {{"--quiet"}, false, false},  {{"--quiet", "--json"}, false, false},
      {{}, false, false},           {{"--json"}, false, false},
      {{"--verbose"}, true, false}, {{"--verbose", "--json"}, false, true},
  };
  const clirun::Options noModels{0, {{"TAVOLUX_MODEL_PATH", (root / "no-models").string()}}, {}};
  for (const Row &row : rows) {
    std::vector<std::string> args = row.mode;
    for (const std::string a : {"--jobs", "2", "--dry-run", "--formats", "sqr"})
      args.push_back(a);
    args.push_back((root / "in").string());
    const clirun::Run run = clirun::run(args, noModels);
    std::string label = "(plain)";
    if (!row.mode.empty()) {
      label.clear();
      for (const std::string &m : row.mode)
        label += m + " ";
    }
    EXPECT_EQ(run.status, 0) << label << run.err;
    EXPECT_NE(run.err.find("Tavolux: model file \"lbpcascade_profileface.xml\" not found"),
              std::string::npos)
        << label << ": " << run.err;
    EXPECT_EQ(run.out.find("Tavolux: model file"), std::string::npos) << label << ": " << run.out;
    EXPECT_EQ(run.out.find("FCSession.analyze\n") != std::string::npos, row.tracesOnOut)
        << label << ": " << run.out;
    EXPECT_EQ(run.err.find("FCSession.analyze\n") != std::string::npos, row.tracesOnErr)
        << label << ": " << run.err;
  }
}

std::string fromBase64(const nlohmann::json &j) {
  if (!j.is_string())
    return "(not a string)";
  return QByteArray::fromBase64(QByteArray::fromStdString(j.get<std::string>())).toStdString();
}
std::string base64(const std::string &bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// A worker speaks in records only: every line of its standard output is a JSON object with a
// kind, trace lines among them (an engine line such as "FCSession.analyze" is never read as
// an error or lost), and a path with any bytes comes back exact. Its standard error is left to
// failures.
TEST_F(CliTest, WorkerSpeaksInRecordsOnly) {
  fs::create_directories(root / "in");
  const fs::path odd = root / "in" / std::string("odd\xff\nname.jpg");
  writeJpeg(odd, 120, 90);
  const std::string input =
      nlohmann::json{{"kind", "options"},  {"formats", {base64("QVTargetSize.default.square")}},
                     {"overwrite", false}, {"dryRun", true},
                     {"regions", false},   {"verbose", true}}
          .dump() +
      "\n" +
      nlohmann::json{{"kind", "file"}, {"index", 1}, {"count", 1}, {"path", base64(odd.string())}}
          .dump() +
      "\n";
  // Told that its parent holds the models when no parent's socket is there, a worker goes on
  // with its own.
  for (const char *hosted : {"0", "1"}) {
    SCOPED_TRACE(hosted);
    const clirun::Run run =
        clirun::run({"--worker"}, {0,
                                   {{"TAVOLUX_CLI_PARENT_PID", std::to_string(::getpid())},
                                    {"TAVOLUX_THREADS", "1"},
                                    {"TAVOLUX_CLI_MODEL_HOST", hosted}},
                                   input});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lineCount = std::count(run.out.begin(), run.out.end(), '\n');
    ASSERT_EQ(std::ptrdiff_t(run.lines.size()), lineCount) << run.out;
    std::vector<std::string> traces;
    std::vector<nlohmann::json> results;
    int done = 0;
    for (const nlohmann::json &line : run.lines) {
      ASSERT_TRUE(line.is_object() && line["kind"].is_string()) << line.dump();
      const std::string kind = line["kind"];
      if (kind == "trace")
        traces.push_back(fromBase64(line["text"]));
      else if (kind == "result")
        results.push_back(line["record"]);
      else if (kind == "done")
        done += line["ok"] == true && line["index"] == 1 ? 1 : 100;
      else
        ADD_FAILURE() << "unexpected record " << line.dump();
    }
    EXPECT_NE(std::find(traces.begin(), traces.end(), "FCSession.analyze"), traces.end());
    EXPECT_EQ(
        std::find(traces.begin(), traces.end(), "worker: the learned models are the parent's"),
        traces.end());
    EXPECT_EQ(done, 1);
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(fromBase64(results[0]["source"]), odd.string());
    EXPECT_EQ(fromBase64(results[0]["size"]), "QVTargetSize.default.square");
    EXPECT_EQ(run.err.find("FCSession."), std::string::npos) << run.err;
  }
}

// A file name that is not UTF-8 and holds a newline goes to a worker and back exact: the crop
// is written under the right name, the records carry its bytes, and the text output equals
// that of a run without workers.
TEST_F(CliTest, OddFileNameRoundTripsThroughAWorker) {
  fs::create_directories(root / "in");
  const std::string oddName = std::string("odd\xff\nname");
  writeJpeg(root / "in" / (oddName + ".jpg"), 120, 90);
  writeJpeg(root / "in" / "plain.jpg", 120, 90);
  const fs::path out = root / "out" / std::string("dest\xfe");
  std::map<std::string, std::vector<std::string>> textByJobs;
  for (const std::string jobs : {"1", "2"}) {
    const clirun::Run json =
        clirun::run({"--json", "--quiet", "--overwrite", "--jobs", jobs, "--formats", "sqr",
                     "--out", out.string(), (root / "in").string()});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(json.lines.size(), 2u) << json.out;
    const auto oddRecord =
        std::find_if(json.lines.begin(), json.lines.end(),
                     [](const nlohmann::json &j) { return j.contains("source_bytes"); });
    ASSERT_NE(oddRecord, json.lines.end()) << json.out;
    EXPECT_EQ((*oddRecord)["source_bytes"], (root / "in").string() + "/odd%FF%0Aname.jpg");
    EXPECT_EQ((*oddRecord)["file_bytes"],
              (root / "out").string() + "/dest%FE/odd%FF%0Aname_sqr.jpg");
    EXPECT_TRUE(fs::exists(out / (oddName + "_sqr.jpg"))) << "--jobs " << jobs;

    const clirun::Run text = clirun::run({"--quiet", "--overwrite", "--jobs", jobs, "--formats",
                                          "sqr", "--out", out.string(), (root / "in").string()});
    EXPECT_EQ(text.status, 0) << text.err;
    std::vector<std::string> &lines = textByJobs[jobs];
    std::size_t start = 0, eol;
    while ((eol = text.out.find('\n', start)) != std::string::npos) {
      lines.push_back(text.out.substr(start, eol - start));
      start = eol + 1;
    }
    std::sort(lines.begin(), lines.end()); // the workers may finish in either order
  }
  EXPECT_EQ(textByJobs["1"], textByJobs["2"]);
  EXPECT_EQ(textByJobs["1"].size(), 4u); // the odd line holds the newline twice (photo, crop)
  EXPECT_EQ(filesIn(out).size(), 2u);
}

// Options for one run act on that run only: --overwrite replaces the crop of the run that
// asks for it and the next run numbers its crop again; --type gives way to no size's own
// type for that run only; neither the stored settings nor the list file change.
TEST_F(CliTest, OneRunOptionsStayWithTheirRun) {
  fs::create_directories(root / "in");
  writeJpeg(root / "in" / "b.jpg", 120, 90);
  const fs::path out = root / "out";
  const std::string stored =
      R"({"analysis":{"includePets":true,"includeEyes":true,"includeLips":true,)"
      R"("weights":{"objectAnalisysWeight":0.25,"attentionAnalysisWeight":1.0,)"
      R"("faceDetectionWeight":30.0,"petsDetectionWeight":1.0,"eyesDetectionWeight":400.0,)"
      R"("lipsDetectionWeight":100.0,"weightFacesWithScore":false}},)"
      R"("export":{"destination":"sameFolderAsSource","fileType":"jpeg","overWrite":false}})";
  prefs_setValueString("Tavolux.FCSettings", stored);
  // A stored list in which the square asks for PNG of its own.
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  QVTargetSizePtr square;
  for (const QVTargetSizePtr &size : QVTargetSizeList::list)
    if (size->id == "QVTargetSize.default.square")
      square = std::make_shared<QVTargetSize>(*size);
  ASSERT_TRUE(square);
  square->export_ = {true, FCFileType::png, 0.5f};
  QVTargetSizeList::save(square);
  const std::string listBefore = readFile(QVTargetSizeList::listFile());
  ASSERT_FALSE(listBefore.empty());

  auto runWith = [&](std::vector<std::string> args) {
    for (const std::string a : {"--quiet", "--formats", "sqr", "--out"})
      args.push_back(a);
    args.push_back(out.string());
    args.push_back((root / "in" / "b.jpg").string());
    return clirun::run(args);
  };
  struct Step {
    std::vector<std::string> options;
    std::vector<fs::path> files; // in the destination afterwards
  };
  const std::vector<Step> steps = {
      {{}, {"b_sqr.png"}},
      {{"--overwrite", "--type", "jpeg", "--quality", "40"}, {"b_sqr.jpg", "b_sqr.png"}},
      {{"--overwrite", "--type", "jpeg", "--jobs", "1"}, {"b_sqr.jpg", "b_sqr.png"}},
      {{}, {"b_sqr.jpg", "b_sqr.png", "b_sqr_1.png"}},
      {{"--type", "jpeg"}, {"b_sqr.jpg", "b_sqr.png", "b_sqr_1.jpg", "b_sqr_1.png"}},
  };
  for (const Step &step : steps) {
    const clirun::Run run = runWith(step.options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(filesIn(out), step.files) << (step.options.empty() ? "" : step.options.front());
  }
  EXPECT_EQ(prefs_getValueString("Tavolux.FCSettings", ""), stored);
  EXPECT_EQ(readFile(QVTargetSizeList::listFile()), listBefore);
  std::error_code ec;
  fs::remove(QVTargetSizeList::listFile(), ec);
  QVTargetSizeList::resetForTesting();
}

// A face's quality score, taken by the analysis, is reported with it; other regions have none.
TEST_F(CliTest, RegionsOfFacesCarryTheirQuality) {
  const clirun::Run run =
      clirun::run({"--json", "--quiet", "--dry-run", "--regions", "--formats", "sqr",
                   (fs::path(TAVOLUX_TEST_DATA) / "portrait_grace_hopper.jpg").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(run.lines.empty());
  int faces = 0;
  for (const auto &region : run.lines[0]["regions"]) {
    if (region["kind"] != "face") {
      EXPECT_FALSE(region.contains("quality")) << region.dump();
      continue;
    }
    ++faces;
    ASSERT_TRUE(region.contains("quality")) << region.dump();
    EXPECT_GT(region["quality"].get<double>(), 0.0);
    EXPECT_LE(region["quality"].get<double>(), 1.0);
  }
  EXPECT_EQ(faces, 1) << run.out;
}

} // namespace
