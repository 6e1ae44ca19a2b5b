// SPDX-License-Identifier: Apache-2.0
// The target size list: the built-in sizes, loading the list file (restoration of missing
// built-ins, malformed files), and saving (replace or append, set-aside of unreadable files,
// unwritable folders).
#include "model/QVTargetSizeList.h"

#include "kits/common/QVNotify.h"
#include "model/FCNotifications.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Order counts as much as content here: the tests compare whole id vectors, and some pick a size
// by position, such as index 1 for 16x9 and index 8 for phi. After a load the sizes from the file
// come first and the built-ins that the file lacks follow in this order, so most expected lists
// are this vector with user ids put before or behind it.
const std::vector<std::string> kBuiltInIds = {
    "QVTargetSize.default.square",  "QVTargetSize.default.16x9",  "QVTargetSize.default.9x16",
    "QVTargetSize.default.3x2",     "QVTargetSize.default.4x3",   "QVTargetSize.default.2x3",
    "QVTargetSize.default.8x9",     "QVTargetSize.default.scope", "QVTargetSize.default.phi",
    "QVTargetSize.default.closeup", "QVTargetSize.default.avatar"};

// Reducing a list to its ids lets one vector comparison show a wrong order, a duplicate and a
// missing entry at once.
std::vector<std::string> ids(const std::vector<QVTargetSizePtr> &list) {
  std::vector<std::string> out;
  for (const auto &s : list)
    out.push_back(s->id);
  return out;
}

// The first vector is taken by value, so kBuiltInIds itself stays unchanged. Argument order is the
// expected list order: concat({"u1"}, kBuiltInIds) describes a size read from the file,
// concat(kBuiltInIds, {"u1"}) one appended by a save.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads raw bytes without newline translation. A file that cannot be opened gives an empty string,
// so a test that must tell a missing file from an empty one has to check existence first.
std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that is closed at the end of the statement, so the bytes are in the
// file before the next load. Parent folders are not created; SetUp() provides the list's folder.
void writeFile(const fs::path &p, const std::string &data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Global so that the captureless callback of the fixture's subscription can reach it.
int g_changes = 0;

class QVTargetSizeListTest : public ::testing::Test {
protected:
  // The list starts unloaded and its folder empty in every case (the test main resets the
  // process state and empties the home after each one).
  void SetUp() override {
    // writeFile() cannot create a file in a folder that does not exist, and several cases put a
    // list file in place before the first load.
    fs::create_directories(QVTargetSizeList::folder());
    g_changes = 0;
  }
  // As a member it is built with the fixture, before SetUp() zeroes the counter, so a test body
  // starts counting from 0.
  const QVNotify::Subscription countingChanges{FCNotification::kTargetListChanged,
                                               [] { ++g_changes; }};

  static const fs::path &file() { return QVTargetSizeList::listFile(); }
  // The copy is needed because += changes the path it is applied to. Unlike /, += adds no
  // separator, so list.json becomes list.json.broken beside the original.
  static fs::path brokenFile() { return fs::path(file()) += ".broken"; }

  // Each call makes a new object. Its id should not be a built-in one where a test expects the
  // save to append; calling twice with one id and two titles tests replacement.
  static QVTargetSizePtr userSize(const std::string &id, const std::string &title = "Mine") {
    return std::make_shared<QVTargetSize>(id, title, "", 2.5f, "5:2", std::nullopt, "mine");
  }
};

TEST_F(QVTargetSizeListTest, FileLivesInThePrivateDataFolder) {
  // XDG_DATA_HOME must be set by the test environment, since getenv() gives null for an unset
  // variable and a std::string cannot be built from null.
  const std::string data = std::getenv("XDG_DATA_HOME");
  EXPECT_EQ(file(), fs::path(data) / "Quarvel Tavolux" / "QVTargetSizeList" / "list.json");
}

TEST_F(QVTargetSizeListTest, BuiltInSizesAreExactlyAsTabled) {
  // A null description marks the one text that is checked by its ending and some key phrases; the
  // other descriptions are compared in full.
  struct Row {
    const char *title, *displayRatio;
    float ratio;
    const char *suffix;
    bool perform;
    float faceFit;
    const char *description; // start of it
  };
  const std::vector<Row> rows = {
      {"Square", "1:1", 1.0f, "sqr", false, 0.8f,
       "Perfectly square image, ideal for avatars, profile pictures and icons."},
      {"Video 16:9", "16:9", 1.7777778f, "16x9", false, 0.8f,
       "Crop with 16:9 image ratio, the standard for video."},
      {"Instagram Story Potrait", "9:16", 0.5625f, "9x16", false, 0.8f,
       "Crop in 9:16, basically the one used for the vertical video, perfect for stories on "
       "Instagram, and for communication on mobile phones."},
      {"Landscape 3:2", "3:2", 1.5f, "3x2", false, 0.8f,
       "Landscape image with the same ratio as photos captured with cameras."},
      {"Old 4:3 TV", "4:3", 1.3333334f, "4x3", false, 0.8f,
       "The good old-fashioned old TV format, so old that today it looks almost square."},
      {"Portrait 2:3", "2:3", 0.6666667f, "2x3", false, 0.8f,
       "Portrait image with the same ratio as the photos captured with cameras."},
      {"Twitter 8:9", "8:9", 0.8888889f, "tw-8x9", false, 0.8f,
       "Almost square portrait image, perfect for automatic multiple image compositions on "
       "Twitter."},
      {"Cinemascope", "2.35:1", 2.35f, "scope", false, 0.8f,
       "Ultra-wide image, characteristic of panoramic cinema."},
      {"Golden Ratio", "Phi", 1.618034f, "phi", false, 0.8f, nullptr},
      {"Close Up", "Close Up", 1.7777778f, "cu", true, 0.75f,
       "Automatically crop a 16:9 close-up in which the face of the most relevant person in the "
       "image is framed."},
      {"Avatar", "Avatar", 1.0f, "avatar", true, 0.85f,
       "Square image showing the face of the most relevant person in the image, suitable for "
       "avatars and Internet pic profiles."},
  };
  const auto list = QVTargetSizeList::defaultList();
  // Stops the test on a mismatch, because the loop below indexes the list by table row: 11 rows
  // against 11 ids.
  ASSERT_EQ(ids(list), kBuiltInIds);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row &r = rows[i];
    const QVTargetSize &s = *list[i];
    // Adds the size's id to failure messages, which would otherwise not tell which row failed.
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.title, r.title);
    EXPECT_EQ(s.displayRatio, std::optional<std::string>(r.displayRatio));
    EXPECT_EQ(s.ratio, r.ratio); // the very float of the table
    EXPECT_EQ(s.fileSuffix, r.suffix);
    // Fatal because the optional is dereferenced in the next lines.
    ASSERT_TRUE(s.autoCloseUp_);
    EXPECT_EQ(s.autoCloseUp_->perform, r.perform);
    EXPECT_EQ(s.autoCloseUp_->faceFit, r.faceFit);
    if (r.description)
      EXPECT_EQ(s.description, r.description);
    else {
      const std::string end = "1.6180339887... ";
      // Without this guard a shorter text would make the unsigned subtraction below wrap round,
      // and substr() would throw instead of reporting a failed check.
      ASSERT_GT(s.description.size(), end.size());
      EXPECT_EQ(s.description.substr(s.description.size() - end.size()), end);
      for (const char *word : {"golden ratio", "golden number", "divine proportion"})
        EXPECT_NE(s.description.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(s.targetType, QVTargetSize::TargetType::ratio);
    EXPECT_FALSE(s.width || s.height || s.maxWidth || s.maxHeight);
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.export_.overrideGlobal);
    EXPECT_EQ(s.export_.fileType, FCFileType::jpeg);
    EXPECT_EQ(s.export_.jpegQuality, 0.85f);
  }
  // Made anew on each call: editing one list does not touch the next.
  EXPECT_NE(QVTargetSizeList::defaultList()[0], list[0]);
}

// With no list file, load() fills the list but neither notifies nor creates a file. The folder
// exists already, so a missing file here means that nothing was written, not that a write had
// nowhere to go.
TEST_F(QVTargetSizeListTest, FirstStartGivesBuiltInsAndWritesNothing) {
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), kBuiltInIds);
  EXPECT_EQ(g_changes, 0);
  EXPECT_FALSE(fs::exists(file()));
}

// A list file that decodes: the file's sizes in file order, then the missing built-ins.
struct LoadRow {
  const char *name;
  std::string fileText;
  std::vector<std::string> expectedIds;
};
// GoogleTest finds this overload through the row's namespace and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(const LoadRow &row, std::ostream *os) {
  *os << row.name;
}

class QVTargetSizeListLoadTest : public QVTargetSizeListTest,
                                 public ::testing::WithParamInterface<LoadRow> {};

TEST_P(QVTargetSizeListLoadTest, FileSizesFirstThenMissingBuiltIns) {
  writeFile(file(), GetParam().fileText);
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), GetParam().expectedIds);
  // A list that came from a file is announced exactly once, unlike the plain built-in list of a
  // first start, which sends no notification.
  EXPECT_EQ(g_changes, 1);
}

// Works on a copy and returns it. It gives the built-ins that are still to be appended when the
// file already lists one of them.
std::vector<std::string> without(std::vector<std::string> v, const std::string &id) {
  std::erase(v, id);
  return v;
}

// In the third row the file names avatar and u1, so the result is these two and then the ten other
// built-ins, 12 in all. The last row has wrongly typed fields and unknown keys; those cost an
// element its field values but not its place in the list. The lambda turns the row name into the
// test name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, QVTargetSizeListLoadTest,
    ::testing::Values(LoadRow{"empty_list", R"({"list":[]})", kBuiltInIds},
                      LoadRow{"one_user_size", R"({"list":[{"id":"u1","title":"Mine","ratio":2}]})",
                              concat({"u1"}, kBuiltInIds)},
                      LoadRow{"built_in_moved_to_front",
                              R"({"list":[{"id":"QVTargetSize.default.avatar"},{"id":"u1"}]})",
                              concat({"QVTargetSize.default.avatar", "u1"},
                                     without(kBuiltInIds, "QVTargetSize.default.avatar"))},
                      LoadRow{"tolerant_elements_and_unknown_keys",
                              R"({"version":3,"list":[{"id":"u1","ratio":"x","width":1.5},)"
                              R"({"id":"u2","title":5,"export":[]}]})",
                              concat({"u1", "u2"}, kBuiltInIds)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QVTargetSizeListTest, FileVersionOfABuiltInWinsAndIsNotDuplicated) {
  writeFile(file(), R"({"list":[{"id":"u1"},{"id":"QVTargetSize.default.square",)"
                    R"("title":"My Square","ratio":1}]})");
  QVTargetSizeList::load();
  const auto &list = QVTargetSizeList::list;
  // u1, the file's square and the ten remaining built-ins make 12; 13 would mean that the square
  // was added a second time.
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[1]->id, "QVTargetSize.default.square");
  EXPECT_EQ(list[1]->title, "My Square");
  EXPECT_EQ(ids(list), concat({"u1", "QVTargetSize.default.square"},
                              without(kBuiltInIds, "QVTargetSize.default.square")));
}

// List files that do not decode, or cannot be read at all: the built-in list, no notification,
// the file untouched by loading and set aside by the next save.
struct BrokenRow {
  const char *name;
  std::string fileText;
};
void PrintTo(const BrokenRow &row, std::ostream *os) {
  *os << row.name;
}

class QVTargetSizeListBrokenTest : public QVTargetSizeListTest,
                                   public ::testing::WithParamInterface<BrokenRow> {};

// A file that does not decode is kept through two steps: load() leaves its bytes alone, and the
// next save() moves them to the .broken name before a new list takes the old name. The final
// reload checks that new file, which must hold the built-ins and the saved size.
TEST_P(QVTargetSizeListBrokenTest, GivesBuiltInsAndKeepsTheFileAside) {
  const std::string &original = GetParam().fileText;
  writeFile(file(), original);
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), kBuiltInIds);
  EXPECT_EQ(g_changes, 0);
  EXPECT_EQ(readFile(file()), original) << "loading never writes";

  QVTargetSizeList::save(userSize("u1"));
  EXPECT_EQ(g_changes, 1);
  // Needed before the comparison: readFile() gives "" for a missing file, so the empty_file row
  // would otherwise pass with no copy set aside.
  ASSERT_TRUE(fs::exists(brokenFile()));
  EXPECT_EQ(readFile(brokenFile()), original);
  // Clears the in-memory state, so the load that follows stands for a new program start and can
  // take its sizes only from the file.
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), concat(kBuiltInIds, {"u1"}));
}

// The brackets are balanced, so this is valid JSON, nested 100000 arrays deep. A parser that
// recurses once per level could run out of stack; the expected result is an ordinary decoding
// failure.
std::string deepNesting() {
  return "{\"list\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
}

// Valid JSON, but beyond any plausible list file.
std::string hugeFile() {
  // Apart from 17 MiB of spaces this is {"list":[]}, which loads normally in the empty_list row.
  // Size alone therefore puts it among the files that are refused.
  std::string s = "{\"list\":[";
  s.append(17u * 1024u * 1024u, ' ');
  return s + "]}";
}

// One element that is no object spoils the whole file: element_is_number holds a valid u1 before
// the 3, yet the built-in list is expected. This differs from a wrong field inside an element,
// which is tolerated. The invalid_utf8 row uses an ordinary literal because a raw string would
// keep \xff as four characters instead of one byte.
INSTANTIATE_TEST_SUITE_P(
    Table, QVTargetSizeListBrokenTest,
    ::testing::Values(BrokenRow{"empty_file", ""}, BrokenRow{"not_json", "these are my sizes"},
                      BrokenRow{"truncated", R"({"list":[{"id":"u1","title":"Mi)"},
                      BrokenRow{"top_level_array", R"([{"id":"u1"}])"},
                      BrokenRow{"no_list_key", R"({"sizes":[]})"},
                      BrokenRow{"list_is_object", R"({"list":{"id":"u1"}})"},
                      BrokenRow{"element_is_number", R"({"list":[{"id":"u1"},3]})"},
                      BrokenRow{"element_is_null", R"({"list":[null]})"},
                      BrokenRow{"invalid_utf8", "{\"list\":[{\"title\":\"\xff\xfe\"}]}"},
                      BrokenRow{"deep_nesting", deepNesting()}, BrokenRow{"huge", hugeFile()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QVTargetSizeListTest, ListFileThatIsAFolderIsNeverOverwritten) {
  // Creates a folder named list.json with a subfolder in it. The subfolder shows later that the
  // folder was moved with its content and not replaced by an empty one.
  fs::create_directories(file() / "inside");
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), kBuiltInIds);
  // The folder is moved aside; the save then writes a normal list file.
  QVTargetSizeList::save(userSize("u1"));
  EXPECT_TRUE(fs::is_directory(brokenFile() / "inside"));
  EXPECT_TRUE(fs::is_regular_file(file()));
}

// Every rescue keeps its own copy: a second broken file never replaces the first one's sizes.
TEST_F(QVTargetSizeListTest, BrokenCopiesNeverOverwriteEachOther) {
  const std::vector<std::string> versions = {"first broken", "second broken", "third broken"};
  // Each round overwrites the good list saved by the round before with new broken text, so each
  // save has something to set aside while the earlier copies still exist.
  for (const std::string &text : versions) {
    writeFile(file(), text);
    QVTargetSizeList::resetForTesting();
    QVTargetSizeList::load();
    QVTargetSizeList::save(userSize("u1"));
  }
  EXPECT_EQ(readFile(brokenFile()), versions[0]);
  // The first copy takes the plain .broken name and later ones add a counter: .broken, .broken-1,
  // .broken-2.
  EXPECT_EQ(readFile(fs::path(file()) += ".broken-1"), versions[1]);
  EXPECT_EQ(readFile(fs::path(file()) += ".broken-2"), versions[2]);
  // Something else already in the way of a name (here a folder) is passed over, not replaced.
  fs::create_directories(fs::path(file()) += ".broken-3");
  writeFile(file(), "fourth broken");
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  QVTargetSizeList::save(userSize("u1"));
  EXPECT_TRUE(fs::is_directory(fs::path(file()) += ".broken-3"));
  // With .broken-3 taken by the folder, the next free number is 4.
  EXPECT_EQ(readFile(fs::path(file()) += ".broken-4"), "fourth broken");
  // u1 appears once although it was saved four times: each load met a broken file and began again
  // from the built-ins, so each save appended to a list without u1.
  EXPECT_EQ(ids(QVTargetSizeList::list), concat(kBuiltInIds, {"u1"}));
}

// Only a regular file is read: a FIFO (or a device) in its place would block or never end.
TEST_F(QVTargetSizeListTest, ListFileThatIsNoRegularFileIsNotRead) {
  // mkfifo() fails if the name exists, so this also relies on the case starting with an empty
  // folder.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  QVTargetSizeList::load(); // returns: the FIFO is never opened for a blocking read
  EXPECT_EQ(ids(QVTargetSizeList::list), kBuiltInIds);
  EXPECT_EQ(g_changes, 0);
  // The save sets the FIFO aside like any unreadable list file and writes a real one.
  QVTargetSizeList::save(userSize("u1"));
  // Still a FIFO under the new name, so it was renamed as it stood and not copied through a read.
  EXPECT_TRUE(fs::is_fifo(brokenFile()));
  EXPECT_TRUE(fs::is_regular_file(file()));
}

TEST_F(QVTargetSizeListTest, UnreadableFileThatCannotBeSetAsideIsKept) {
  // Declared before Restore and so destroyed after it: the folder mode is put back first, then the
  // privileges.
  const TestEnv::Unprivileged unprivileged; // folder permissions do not bind root otherwise
  writeFile(file(), "garbage");
  QVTargetSizeList::load();
  // Nothing can be renamed in a folder without write permission.
  ::chmod(QVTargetSizeList::folder().c_str(), 0555);
  // A destructor gives the folder its write permission back even if the test body is left early;
  // otherwise the files in it could not be removed afterwards.
  struct Restore {
    ~Restore() { ::chmod(QVTargetSizeList::folder().c_str(), 0755); }
  } restore;
  ::testing::internal::CaptureStderr();
  QVTargetSizeList::save(userSize("u1"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // When the old file cannot be moved away, save() must not write over it. Keeping the unreadable
  // content goes before storing the new list.
  EXPECT_EQ(readFile(file()), "garbage");
  // The failure is reported as exactly one line on stderr.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The change still takes effect in memory and is announced, though nothing reached the disk.
  EXPECT_EQ(ids(QVTargetSizeList::list), concat(kBuiltInIds, {"u1"}));
  EXPECT_EQ(g_changes, 1);
}

TEST_F(QVTargetSizeListTest, SaveReplacesInPlaceOrAppendsAndWritesTheWholeList) {
  QVTargetSizeList::load();
  auto edited = QVTargetSizeList::defaultList()[1]; // 16:9, a fresh object with the same id
  edited->title = "Widescreen";
  QVTargetSizeList::save(edited);
  QVTargetSizeList::save(userSize("u1"));
  // Has the same id as the size saved just before, so it replaces that entry: three saves give
  // three notifications but only one additional id.
  QVTargetSizeList::save(userSize("u1", "Mine again"));
  EXPECT_EQ(g_changes, 3);
  const auto expected = concat(kBuiltInIds, {"u1"});
  EXPECT_EQ(ids(QVTargetSizeList::list), expected);
  // Compares pointers, not contents: the list holds the very object passed to save(), at the
  // position of the one it replaced.
  EXPECT_EQ(QVTargetSizeList::list[1], edited);

  // Pretty-printed, shortest float texts, and the same list when read back.
  const std::string text = readFile(file());
  // rfind() with position 0 can match only at the start, so this is a prefix test. The line break
  // after the brace shows the indented form.
  EXPECT_EQ(text.rfind("{\n", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("\"ratio\": 1.7777778,"), std::string::npos);
  // No list file existed before the first save, and later saves found one written by the list
  // itself, so there was nothing to set aside.
  EXPECT_FALSE(fs::exists(brokenFile()));
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), expected);
  // The built-in title is "Video 16:9", so this also shows that the file's version of a built-in
  // survives a reload.
  EXPECT_EQ(QVTargetSizeList::list[1]->title, "Widescreen");
  EXPECT_EQ(QVTargetSizeList::list.back()->title, "Mine again");
}

TEST_F(QVTargetSizeListTest, UnicodeSurvivesTheFile) {
  QVTargetSizeList::load();
  // The title mixes characters of two and three UTF-8 bytes, and the id has a non-ASCII letter
  // too, so both keys and texts are covered.
  QVTargetSizeList::save(userSize("u-é", "Größe «16:9» 写真"));
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  EXPECT_EQ(QVTargetSizeList::list.back()->id, "u-é");
  EXPECT_EQ(QVTargetSizeList::list.back()->title, "Größe «16:9» 写真");
  EXPECT_NE(readFile(file()).find("Größe"), std::string::npos) << "written as UTF-8, unescaped";
}

TEST_F(QVTargetSizeListTest, RemovalWithoutSaveIsUndoneByTheNextLoad) {
  writeFile(file(), R"({"list":[{"id":"u1"}]})");
  QVTargetSizeList::load();
  // Erasing from the public list directly leaves no trace in the file, unlike remove(). The next
  // load therefore brings back u1 from the file and phi as a missing built-in.
  std::erase_if(QVTargetSizeList::list, [](const QVTargetSizePtr &s) {
    return s->id == "u1" || s->id == "QVTargetSize.default.phi";
  });
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), concat({"u1"}, kBuiltInIds));
}

// A removal is written at once and stays made after a restart, for a size of the user's and a
// built-in one alike; saving a removed built-in size again brings it back.
TEST_F(QVTargetSizeListTest, RemovalIsWrittenAtOnceAndOutlivesARestart) {
  const struct {
    const char *id;
    bool builtIn;
  } rows[] = {{"u1", false}, {"QVTargetSize.default.phi", true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    // Starts both rows from the same file, so the removal made in the first row has no effect on
    // the second.
    writeFile(file(), R"({"list":[{"id":"u1"}]})");
    QVTargetSizeList::resetForTesting();
    QVTargetSizeList::load();
    const std::vector<std::string> before = ids(QVTargetSizeList::list);
    int changes = 0;
    // Counts per row; g_changes keeps adding up over the loop and would stand at 2 after the
    // second removal.
    QVNotify::Subscription counted{FCNotification::kTargetListChanged, [&] { ++changes; }};
    QVTargetSizeList::remove(r.id);
    EXPECT_EQ(changes, 1);
    std::vector<std::string> expected = before;
    std::erase(expected, std::string(r.id));
    EXPECT_EQ(ids(QVTargetSizeList::list), expected);
    // The id of a user size must be gone from the file, but that of a removed built-in must stay
    // there as a record of the removal, or the next load would restore it as missing. The quotes
    // keep the search from matching part of a longer id.
    EXPECT_EQ(readFile(file()).find(std::string("\"") + r.id + "\"") == std::string::npos,
              !r.builtIn)
        << "a built-in size is named only among the removed ones";
    QVTargetSizeList::resetForTesting(); // a restart
    QVTargetSizeList::load();
    EXPECT_EQ(ids(QVTargetSizeList::list), expected);
  }
  // The removed built-in size saved again is listed again, also after a restart.
  auto phi = QVTargetSizeList::defaultList()[8];
  ASSERT_EQ(phi->id, "QVTargetSize.default.phi");
  QVTargetSizeList::save(phi);
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  const std::vector<std::string> after = ids(QVTargetSizeList::list);
  // A count of 0 would mean that the old removal still applied, 2 that the size was both listed
  // and restored.
  EXPECT_EQ(std::count(after.begin(), after.end(), "QVTargetSize.default.phi"), 1);
}

TEST_F(QVTargetSizeListTest, SaveBeforeAnyLoadKeepsTheFileSizes) {
  writeFile(file(), R"({"list":[{"id":"u1"}]})");
  // The save has to bring in the file's sizes before it adds u2. Writing a list that was not
  // loaded would drop u1 from the file; the expected order is u1, the built-ins, then u2.
  QVTargetSizeList::save(userSize("u2"));
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  EXPECT_EQ(ids(QVTargetSizeList::list), concat(concat({"u1"}, kBuiltInIds), {"u2"}));
}

TEST_F(QVTargetSizeListTest, UnwritableFolderKeepsTheChangeInMemory) {
  QVTargetSizeList::load();
  // A plain file where the folder should be: nothing can be created or written below it.
  fs::remove_all(QVTargetSizeList::folder());
  writeFile(QVTargetSizeList::folder(), "not a folder");
  ::testing::internal::CaptureStderr();
  QVTargetSizeList::save(userSize("u1"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One line for the whole failed save, although both the folder and the file in it are out of
  // reach.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(ids(QVTargetSizeList::list), concat(kBuiltInIds, {"u1"}));
  EXPECT_EQ(g_changes, 1);
  // The save must not clear its way by deleting or replacing what stands in the folder's place.
  EXPECT_EQ(readFile(QVTargetSizeList::folder()), "not a folder");
  // Frees the name again, since a folder cannot be created where a plain file has the same path.
  fs::remove(QVTargetSizeList::folder());
}

} // namespace
