// SPDX-License-Identifier: Apache-2.0
// File helpers: names, numbering of export names, readable sizes, atomic writes.
#include "kits/common/FileUtils.h"
#include "support/TestEnv.h"

#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Exercises the file helpers against real temporary folders, so each result can be checked on disk
// as well as in the return value. Pure name functions are driven by tables of input and expected
// text. Tests that touch the disk create a QTemporaryDir, build their files in it and then compare
// both file contents and the sorted list of names, which shows up leftovers that a return value
// alone would hide. One case changes a process-wide limit and another drops privileges, and both
// restore what they changed before the folder is removed.
fs::path tempFolder(QTemporaryDir &dir) {
  return fs::path(dir.path().toStdString());
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so comparing with "" does not prove that a file exists.
std::string readAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// directory_iterator gives entries in no defined order, hence the sort before callers compare
// whole lists. Names starting with a dot are listed too, so a hidden temporary file that stayed
// behind is noticed.
std::vector<std::string> namesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

// The suffix goes before the last extension only, and a leading dot does not start an extension.
// An attempt number replaces the number before it: "_10" turns "beach_sqr_9" into "beach_sqr_10",
// while "_2" after "_1080" is appended because 1080 is not the preceding attempt. Slashes in a
// suffix become underscores, so the result stays in the folder of the original.
TEST(FileUtils, AddSuffixTable) {
  struct Row {
    const char *path, *suffix, *expected;
  } rows[] = {
      {"/f/beach.jpg", "_sqr", "/f/beach_sqr.jpg"},
      {"/f/beach_sqr.jpg", "_1", "/f/beach_sqr_1.jpg"},
      {"/f/beach_sqr_1.jpg", "_2", "/f/beach_sqr_2.jpg"},
      {"/f/beach_sqr_9.jpg", "_10", "/f/beach_sqr_10.jpg"},
      // A size suffix that happens to be a number is not a previous attempt.
      {"/f/beach_1080.jpg", "_1", "/f/beach_1080_1.jpg"},
      {"/f/beach_1080.jpg", "_2", "/f/beach_1080_2.jpg"},
      {"/f/beach_1.jpg", "_1", "/f/beach_1_1.jpg"},
      {"/f/beach.tar.gz", "_x", "/f/beach.tar_x.gz"},
      {"/f/README", "_x", "/f/README_x"},
      {"/f/.hidden", "_x", "/f/.hidden_x"},
      {"rel/a b ü.png", "_sqr", "rel/a b ü_sqr.png"},
      {"/f/beach.jpg", "/../../etc/x", "/f/beach_.._.._etc_x.jpg"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(FUName::addSuffix(r.path, r.suffix, false), fs::path(r.expected)) << r.path;
}

TEST(FileUtils, NumberingAttemptsFindNextFreeName) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  for (const char *n : {"beach_sqr.jpg", "beach_sqr_1.jpg", "beach_sqr_2.jpg"})
    ASSERT_TRUE(fu_writeFileAtomically(f / n, "x"));
  // Each attempt is fed back as the next input, so the loop relies on the old number being
  // replaced. It goes beach_sqr, _1, _2, all taken, then stops at _3. Plain appending would give
  // beach_sqr_1_2 in the second step.
  fs::path candidate = f / "beach_sqr.jpg";
  for (int i = 1; fu_fileExists(candidate); ++i)
    candidate = FUName::addSuffix(candidate, std::string("_").append(std::to_string(i)), false);
  EXPECT_EQ(candidate, f / "beach_sqr_3.jpg");
  EXPECT_EQ(namesIn(f).size(), 3u) << "addSuffix without rename must not touch the disk";
}

TEST(FileUtils, AddSuffixRenamesWithoutReplacing) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  ASSERT_TRUE(fu_writeFileAtomically(f / "a.txt", "first"));
  // With the last argument true the file itself is renamed, and the returned path tells the
  // outcome: the new path after a rename, the old one after a refusal.
  EXPECT_EQ(FUName::addSuffix(f / "a.txt", "_old", true), f / "a_old.txt");
  EXPECT_EQ(readAll(f / "a_old.txt"), "first");
  EXPECT_FALSE(fu_fileExists(f / "a.txt"));

  // The new name is taken: the old path comes back and both files stay as they were.
  ASSERT_TRUE(fu_writeFileAtomically(f / "a.txt", "second"));
  EXPECT_EQ(FUName::addSuffix(f / "a.txt", "_old", true), f / "a.txt");
  EXPECT_EQ(readAll(f / "a.txt"), "second");
  EXPECT_EQ(readAll(f / "a_old.txt"), "first");
}

// Units step by 1000 and show one decimal. The unit is chosen after rounding: 999949 is 999.949 KB
// and shows as 999.9 KB, but 999960 would round to 1000.0 KB and so moves up to 1.0 MB. Only
// exactly one byte takes the singular.
TEST(FileUtils, ReadableSizeTable) {
  struct Row {
    std::uintmax_t bytes;
    const char *text;
  } rows[] = {
      {0, "0 bytes"},           {1, "1 byte"},
      {812, "812 bytes"},       {999, "999 bytes"},
      {1000, "1.0 KB"},         {1060, "1.1 KB"},
      {999949, "999.9 KB"},     {999960, "1.0 MB"},
      {2400000, "2.4 MB"},      {3500000000ull, "3.5 GB"},
      {UINTMAX_MAX, "18.4 EB"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(fu_getReadableFileSizeBySize(r.bytes), r.text) << r.bytes;
}

// The extension comes back without its dot and in its original case. A trailing slash is ignored,
// so a folder path still yields the folder's name.
TEST(FileUtils, NameTable) {
  struct Row {
    const char *path, *name, *stem, *ext;
  } rows[] = {
      {"/f/beach.jpg", "beach.jpg", "beach", "jpg"},
      {"/f/beach.tar.JPG", "beach.tar.JPG", "beach.tar", "JPG"},
      {"/f/noext", "noext", "noext", ""},
      {"/f/.hidden", ".hidden", ".hidden", ""},
      {"/f/folder/", "folder", "folder", ""},
      {"relative/ä ö.png", "ä ö.png", "ä ö", "png"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(fu_getFileNameFromURL(r.path, false), r.name) << r.path;
    EXPECT_EQ(fu_getFileNameFromURL(r.path, true), r.stem) << r.path;
    EXPECT_EQ(fu_getExtension(r.path), r.ext) << r.path;
    EXPECT_EQ(fu_getFileNameWithoutExtension(r.name), r.stem) << r.path;
  }
}

TEST(FileUtils, StandardFoldersFollowTheEnvironment) {
  const fs::path root = TestEnv::root().toStdString();
  EXPECT_EQ(fu_getApplicationSupportFolderUrl(), root / "data");
  const fs::path docs = fu_getDocumentsFolderURL();
  // rfind with start position 0 can match only at the beginning, so this is a prefix test: the
  // documents folder has to lie below the test root, wherever exactly.
  EXPECT_EQ(docs.string().rfind(root.string(), 0), 0u) << docs;
}

TEST(FileUtils, AppendCreatesTheFolderAndStaysBelowBase) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  // Only the folders above the last component are created; the file itself is left for the caller
  // to write.
  const fs::path p = fu_append(f, {"Quarvel Tavolux", "QVTargetSizeList", "list.json"}, true);
  EXPECT_EQ(p, f / "Quarvel Tavolux" / "QVTargetSizeList" / "list.json");
  EXPECT_TRUE(fs::is_directory(p.parent_path()));
  EXPECT_FALSE(fs::exists(p));
  // Joining std::filesystem paths with an absolute right-hand side discards the left one. The
  // leading slash of "/abs" therefore has to go before joining, or the result would leave the base
  // folder.
  EXPECT_EQ(fu_append(f, {"/abs", "x.txt"}, false), f / "abs" / "x.txt");
  EXPECT_FALSE(fs::exists(f / "abs")) << "created without andCreateParent";
}

TEST(FileUtils, FileExistsAndSize) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  ASSERT_TRUE(fu_writeFileAtomically(f / "k.bin", std::string(2500, 'x')));
  EXPECT_TRUE(fu_fileExists(f / "k.bin"));
  // The second argument is a minimum size in kilobytes: 2500 bytes reach 2 but not 3.
  EXPECT_TRUE(fu_fileExists(f / "k.bin", 2.0));
  EXPECT_FALSE(fu_fileExists(f / "k.bin", 3.0));
  EXPECT_FALSE(fu_fileExists(f)) << "a folder is not a file";
  EXPECT_FALSE(fu_fileExists(f / "missing"));
  EXPECT_EQ(fu_getFileSize(f / "k.bin"), std::optional<std::uintmax_t>(2500));
  // An empty optional keeps a missing file apart from one of zero bytes.
  EXPECT_EQ(fu_getFileSize(f / "missing"), std::nullopt);
  EXPECT_TRUE(fu_createFolder(f / "a" / "b"));
  // A path component that is a regular file cannot hold a folder; the failure comes back as false,
  // not as an exception.
  EXPECT_FALSE(fu_createFolder(f / "k.bin" / "sub"));
}

TEST(FileUtils, AtomicWriteReplacesOrRefuses) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  const fs::path p = f / "list.json";
  ASSERT_TRUE(fu_writeFileAtomically(p, "one"));
  ::chmod(p.c_str(), 0600);
  EXPECT_TRUE(fu_writeFileAtomically(p, "two"));
  EXPECT_EQ(readAll(p), "two");
  // The mask drops the file type bits, leaving only the permissions to compare with 0600.
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permissions";

  // The third argument makes the write exclusive: an existing target is refused and keeps its
  // content, while a free name is created, even for empty data.
  EXPECT_FALSE(fu_writeFileAtomically(p, "three", true));
  EXPECT_EQ(readAll(p), "two");
  EXPECT_TRUE(fu_writeFileAtomically(f / "new.json", "", true));
  EXPECT_EQ(namesIn(f), (std::vector<std::string>{"list.json", "new.json"}))
      << "no temporary file may stay behind";
}

TEST(FileUtils, AtomicWriteFailsCleanly) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  ASSERT_TRUE(fu_writeFileAtomically(f / "plain", "x"));
  ASSERT_TRUE(fu_createFolder(f / "dir"));
  // A missing parent folder is not created by the write, and a parent that is a plain file fails
  // in the same way.
  EXPECT_FALSE(fu_writeFileAtomically(f / "missing" / "a.json", "x"));
  EXPECT_FALSE(fu_writeFileAtomically(f / "plain" / "a.json", "x"));
  EXPECT_FALSE(fu_writeFileAtomically(f / "dir", "x")) << "a folder is not replaced";
  EXPECT_TRUE(fs::is_directory(f / "dir"));
  EXPECT_EQ(namesIn(f), (std::vector<std::string>{"dir", "plain"}));
}

TEST(FileUtils, AtomicWriteThatRunsOutOfSpaceKeepsTheOldFile) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  const fs::path p = f / "list.json";
  ASSERT_TRUE(fu_writeFileAtomically(p, "previous"));
  // A file size limit makes the write fail part-way, as a full disk does.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, the write beyond the limit returns an
  // error that the helper can handle.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so that an unprivileged process may
  // raise the soft one again afterwards.
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit is lifted, because the limit applies to
  // every file this process writes. The 100000 bytes far exceed the 4096 allowed.
  const bool written = fu_writeFileAtomically(p, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(readAll(p), "previous");
  EXPECT_EQ(namesIn(f), (std::vector<std::string>{"list.json"}));
}

TEST(FileUtils, AtomicWriteIntoReadOnlyFolderFails) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  const TestEnv::Unprivileged unprivileged; // permissions do not bind root otherwise
  // Creating an entry needs write permission on the folder, which mode 0555 withholds. The mode is
  // put back at the end so that the temporary folder can be emptied and removed.
  ASSERT_TRUE(fu_createFolder(f / "ro"));
  ::chmod((f / "ro").c_str(), 0555);
  EXPECT_FALSE(fu_writeFileAtomically(f / "ro" / "a.json", "x"));
  EXPECT_TRUE(namesIn(f / "ro").empty());
  ::chmod((f / "ro").c_str(), 0755);
}

TEST(FileUtils, ExclusiveWritersNeverOverwriteEachOther) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  for (int round = 0; round < 20; ++round) {
    const fs::path p = f / ("race" + std::to_string(round) + ".jpg");
    // Four threads race for one new name in each round. Exactly one may succeed, which a separate
    // existence check followed by a write could not guarantee.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        if (fu_writeFileAtomically(p, "writer" + std::to_string(t), true))
          ++winners;
      });
    for (auto &t : threads)
      t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(readAll(p).rfind("writer", 0), 0u);
  }
  // One file per round and nothing else: the losers left no temporary files.
  EXPECT_EQ(namesIn(f).size(), 20u);
}

TEST(FileUtils, TempPathAndPublish) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  const fs::path final = f / "beach_sqr.tif";
  // Only a name is made here, no file. It lies in the target's folder, so publishing stays within
  // one file system, and it keeps the extension for code that picks a format by it.
  const fs::path tmp = fu_makeTempPathBeside(final);
  EXPECT_EQ(tmp.parent_path(), f);
  EXPECT_EQ(fu_getExtension(tmp), "tif");
  EXPECT_EQ(tmp.filename().string()[0], '.');
  EXPECT_NE(tmp, fu_makeTempPathBeside(final));
  EXPECT_FALSE(fs::exists(tmp));

  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is published.
  std::ofstream(tmp) << "pixels";
  ASSERT_TRUE(fu_publishFile(tmp, final, true));
  EXPECT_EQ(readAll(final), "pixels");
  EXPECT_FALSE(fs::exists(tmp));

  const fs::path tmp2 = fu_makeTempPathBeside(final);
  std::ofstream(tmp2) << "other";
  EXPECT_FALSE(fu_publishFile(tmp2, final, true));
  EXPECT_EQ(readAll(final), "pixels");
  EXPECT_FALSE(fs::exists(tmp2)) << "a refused temporary file is removed";

  const fs::path tmp3 = fu_makeTempPathBeside(final);
  std::ofstream(tmp3) << "replaced";
  // Without the exclusive flag the existing target is replaced.
  ASSERT_TRUE(fu_publishFile(tmp3, final, false));
  EXPECT_EQ(readAll(final), "replaced");
  EXPECT_EQ(namesIn(f), (std::vector<std::string>{"beach_sqr.tif"}));
}

TEST(FileUtils, ReadsOnlyRegularFilesWithinTheLimit) {
  QTemporaryDir dir;
  const fs::path f = tempFolder(dir);
  std::ofstream(f / "list.json") << "[1, 2, 3]";
  ASSERT_EQ(::mkfifo((f / "fifo.json").c_str(), 0600), 0); // no writer: a plain read blocks
  fs::create_directory(f / "folder.json");
  fs::create_symlink(f / "list.json", f / "link.json");
  fs::create_symlink(f / "nowhere.json", f / "dangling.json");
  using S = FURead::Status;
  // The text is 9 bytes long, so a limit of 8 is the first to refuse it. A link is followed to its
  // target. A dangling link reads as missing but is not "absent", because the link itself still
  // occupies the name.
  struct Row {
    const char *name;
    std::uintmax_t limit;
    S status;
    const char *data;
    bool regularOrAbsent;
  } rows[] = {
      {"list.json", 100, S::ok, "[1, 2, 3]", true},   {"link.json", 100, S::ok, "[1, 2, 3]", true},
      {"list.json", 8, S::tooLarge, "", true},        {"fifo.json", 100, S::notRegular, "", false},
      {"folder.json", 100, S::notRegular, "", false}, {"missing.json", 100, S::missing, "", true},
      {"dangling.json", 100, S::missing, "", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const FURead read = fu_readRegularFile(f / r.name, r.limit);
    EXPECT_EQ(read.status, r.status) << read.error;
    EXPECT_EQ(read.data, r.data);
    EXPECT_EQ(read.ok(), read.error.empty());
    EXPECT_EQ(fu_isRegularOrAbsent(f / r.name), r.regularOrAbsent);
  }
  // A sparse file of 64 GB is refused from its size, before anything is allocated.
  const fs::path sparse = f / "sparse.json";
  std::ofstream(sparse) << "{";
  // The cast makes the shift happen in off_t; 64 << 30 does not fit in a 32-bit int.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t(64) << 30), 0);
  EXPECT_EQ(fu_readRegularFile(sparse, 1 << 20).status, S::tooLarge);
}
