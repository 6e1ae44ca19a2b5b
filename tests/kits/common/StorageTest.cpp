// SPDX-License-Identifier: Apache-2.0
// Preference store and JSON files.
#include "kits/common/JU.h"
#include "kits/common/Prefs.h"
#include "kits/common/StrUtils.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <QTemporaryDir>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the preference store and the JSON helpers through the files they leave behind. The
// preference tests share one configuration file below the test root, and some rewrite or swap that
// file directly to see how the next read reacts. The JSON tests write into temporary folders and
// parse the text back, and a table of broken and deeply nested inputs shows which texts the parser
// refuses.
std::string readAll(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace

TEST(Prefs, StringRoundTripAndDefault) {
  EXPECT_EQ(prefs_getValueString("Test.missing", "fallback"), "fallback");
  // The empty string is among the values: once stored it must come back as empty, not as the
  // fallback. The others hold characters that have a meaning of their own in a settings file.
  for (const std::string v : {"", "{\"a\": [1, 2]}", "a=b;c,d", "line\nbreak", "ünïcödé"}) {
    prefs_setValueString("Test.value", v, true);
    EXPECT_EQ(prefs_getValueString("Test.value", "fallback", true), v);
  }
  // Written through to the file at once, in the private configuration folder.
  const std::filesystem::path file =
      std::filesystem::path(TestEnv::root().toStdString()) / "config" / "Quarvel" / "Tavolux.conf";
  EXPECT_NE(readAll(file).find("Test.value"), std::string::npos);
}

TEST(Prefs, ReadsWhatAnotherProcessWrote) {
  prefs_setValueString("Test.shared", "before");
  // Another process replaces the file; the next read must not answer from a stale cache.
  const std::filesystem::path file =
      std::filesystem::path(TestEnv::root().toStdString()) / "config" / "Quarvel" / "Tavolux.conf";
  const std::string text = readAll(file);
  // The replacement below needs this exact text. Without it the file would be rewritten unchanged
  // and the last check would fail for a misleading reason.
  ASSERT_NE(text.find("Test.shared=before"), std::string::npos);
  std::ofstream(file, std::ios::trunc)
      << strUt_searchAndReplace(text, "Test.shared=before", "Test.shared=written elsewhere");
  EXPECT_EQ(prefs_getValueString("Test.shared", ""), "written elsewhere");
}

TEST(Prefs, AStoreThatIsNoRegularFileIsLeftAloneAndReadsAsEmpty) {
  const std::filesystem::path file =
      std::filesystem::path(TestEnv::root().toStdString()) / "config" / "Quarvel" / "Tavolux.conf";
  std::filesystem::create_directories(file.parent_path());
  const std::filesystem::path saved = file.string() + ".saved";
  const bool had = std::filesystem::exists(file);
  // Earlier cases may have left a store here; it is moved aside and put back at the end.
  if (had)
    std::filesystem::rename(file, saved);
  // A FIFO with no writer: reading it the ordinary way waits for ever.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // The calls run on a thread of their own, so that a blocked read shows up as a time-out here
  // instead of hanging the whole test run.
  auto work = std::async(std::launch::async, [] {
    const std::string value = prefs_getValueString("Test.value", "fallback");
    const std::vector<std::string> list = prefs_getStringList("Test.list");
    prefs_setValueString("Test.value", "written");
    prefs_setStringList("Test.list", {"a", "b"});
    return value + "|" + std::to_string(list.size());
  });
  if (work.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Free the blocked reader (a writer opens and closes the FIFO) before failing.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when nobody has the FIFO open for reading, so there
    // may be nothing to close.
    if (fd >= 0)
      ::close(fd);
    ADD_FAILURE() << "the preference store blocks on a FIFO";
  }
  EXPECT_EQ(work.get(), "fallback|0");
  struct stat st {};
  // lstat looks at the entry itself without opening it, so this check cannot block.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is not replaced by a write";
  // Removed even when there is no saved store, or later cases would meet the FIFO.
  std::filesystem::remove(file);
  if (had)
    std::filesystem::rename(saved, file);
}

TEST(Prefs, StringListsOfEveryLength) {
  // Lengths 0 and 1 are the delicate ones, since a settings file may not tell them from no value
  // and from a plain string. "a,b" must stay one entry, and the empty middle entry must survive.
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"one"},
      {"a,b"},
      {"QVTargetSize.default.square", "QVTargetSize.default.video"},
      {"x", "", "z"}};
  for (const auto &list : rows) {
    prefs_setStringList("Test.list", list);
    EXPECT_EQ(prefs_getStringList("Test.list"), list) << list.size();
  }
}

TEST(Prefs, ValuesThatAreNoStringListReadAsEmpty) {
  EXPECT_TRUE(prefs_getStringList("Test.neverWritten").empty());
  {
    QSettings s("Quarvel", "Tavolux");
    s.setValue("Test.number", 42);
    s.setValue("Test.map", QVariantMap{{"k", 1}});
    // Brings the values to disk before the preference functions look for them.
    s.sync();
  }
  EXPECT_TRUE(prefs_getStringList("Test.number").empty());
  EXPECT_TRUE(prefs_getStringList("Test.map").empty());
}

TEST(JU, KeepsKeyOrderAndIndents) {
  // Keys keep the order of insertion; sorted keys would put "alpha" first.
  JU::Json v;
  v["zeta"] = 1;
  v["alpha"] = "two";
  v["mid"] = JU::Json::array({1.5, true});
  EXPECT_EQ(JU::encodeToString(v), R"({"zeta":1,"alpha":"two","mid":[1.5,true]})");
  EXPECT_EQ(JU::encodeToString(v, true),
            "{\n  \"zeta\": 1,\n  \"alpha\": \"two\",\n  \"mid\": [\n    1.5,\n    true\n  ]\n}");
  // Invalid UTF-8 in a value is replaced, never thrown on.
  EXPECT_FALSE(JU::encodeToString(JU::Json(std::string("bad \xff byte"))).empty());
}

TEST(JU, FileWriteIsAtomicAndCreatesTheFolder) {
  QTemporaryDir dir;
  const std::filesystem::path base = dir.path().toStdString();
  const auto file = base / "Quarvel Tavolux" / "QVTargetSizeList" / "list.json";
  const JU::Json v = JU::Json::array({JU::Json{{"id", "a"}}});
  // The third argument decides whether the parent folder may be created; the next call differs
  // only there and succeeds.
  EXPECT_FALSE(JU::encodeToFile(v, file, false, true)) << "no folder, none created";
  ASSERT_TRUE(JU::encodeToFile(v, file, true, true));
  EXPECT_EQ(JU::parse(readAll(file)), v);

  // A failed write leaves the previous file as it was.
  std::filesystem::create_directory(base / "blocked.json");
  // The target is a folder, which cannot be replaced by a file, so the write has to fail.
  EXPECT_FALSE(JU::encodeToFile(v, base / "blocked.json", false, false));
  EXPECT_TRUE(std::filesystem::is_directory(base / "blocked.json"));
  // One entry in the folder means that no temporary file was left beside list.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(JU, ParseRefusesBrokenAndHostileInput) {
  // Nesting of 200 levels is accepted and 100000 is refused even when the brackets balance. In the
  // last row an escaped quote does not end the string, so the 1000 braces after it are still text.
  struct Row {
    std::string text;
    bool valid;
  } rows[] = {
      {R"({"a":[1,2,{"b":null}]})", true},
      {"", false},
      {"{\"a\":", false},
      {"[1,2,]", false},
      {"\xff\xfe", false},
      {std::string(200, '[') + std::string(200, ']'), true},
      {std::string(100000, '['), false},
      {std::string(100000, '[') + std::string(100000, ']'), false},
      {std::string(100000, '{'), false},
      // Brackets inside strings are text, not nesting.
      {"[\"" + std::string(100000, '[') + "\"]", true},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
  };
  // A refused text gives a discarded value rather than an exception. Only the first 40 characters
  // go into a failure message, as some rows are very long.
  for (const Row &r : rows)
    EXPECT_EQ(!JU::parse(r.text).is_discarded(), r.valid) << r.text.substr(0, 40);
}
