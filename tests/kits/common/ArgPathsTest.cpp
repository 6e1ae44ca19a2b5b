// SPDX-License-Identifier: Apache-2.0
// Command-line paths byte for byte, and the accepted files of a folder.
#include "kits/common/ArgPaths.h"

#include "support/TestEnv.h"

#include <QCommandLineParser>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Owns the argument strings and the char pointers that argc/argv callers expect. The pointers
// refer into this object's own strings, so it must outlive their use, and a copy would still point
// at the original's strings.
struct Argv {
  explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
    // Runs once storage is complete: growing it later could move the strings and leave the
    // pointers dangling.
    for (std::string &s : storage)
      pointers.push_back(s.data());
  }
  std::vector<std::string> storage;
  std::vector<char *> pointers;
  int argc() const { return int(pointers.size()); }
  char **argv() { return pointers.data(); }
};

TEST(ArgPaths, EveryArgumentComesBackWithItsExactBytes) {
  // The last literal is split because the "a" of "argv" is a hex digit and would otherwise be read
  // as part of the \xbf escape.
  const struct {
    const char *name;
    std::string arg;
  } rows[] = {
      {"ascii", "photo.jpg"},
      {"utf8", "F\xc3\xaate.jpg"},
      {"latin1", "caf\xe9.jpg"},
      {"truncated utf8", "x\xc3.jpg"},
      {"overlong slash", "a\xc0\xaf.jpg"},
      {"looks like a placeholder", "\xef\xa3\xbf"
                                   "argv:1"},
  };
  for (const auto &row : rows) {
    // After "--" the parser takes everything as positional, whatever the row's bytes look like.
    Argv a({"tavolux", "--", row.arg});
    const ArgPaths args(a.argc(), a.argv());
    QCommandLineParser parser;
    parser.addPositionalArgument("files", "", "[files...]");
    ASSERT_TRUE(parser.parse(args.forParser())) << row.name;
    ASSERT_EQ(parser.positionalArguments().size(), 1) << row.name;
    // The parser only sees QStrings, so raw() has to map its result back to the original bytes.
    EXPECT_EQ(args.raw(parser.positionalArguments().front()), row.arg) << row.name;
    EXPECT_EQ(args.path(parser.positionalArguments().front()), fs::path(row.arg)) << row.name;
  }
}

TEST(ArgPaths, AnOptionValueThatIsNotUtf8KeepsItsBytesAndItsOption) {
  // The option name must stay readable to the parser while only the value needs its bytes
  // restored.
  Argv a({"tavolux", "--out=dir\xe9", "x.jpg"});
  const ArgPaths args(a.argc(), a.argv());
  QCommandLineParser parser;
  const QCommandLineOption out("out", "", "folder");
  parser.addOption(out);
  parser.addPositionalArgument("files", "", "[files...]");
  ASSERT_TRUE(parser.parse(args.forParser()));
  EXPECT_EQ(args.raw(parser.value(out)), "dir\xe9");
  EXPECT_EQ(args.raw(parser.positionalArguments().value(0)), "x.jpg");
}

TEST(ArgPaths, FilesInAFolderAreTheAcceptedOnesSorted) {
  const fs::path dir = fs::path(TestEnv::root().toStdString()) / "argpaths";
  fs::create_directories(dir / "sub");
  // Created out of order, so the sorted result cannot come from creation order.
  for (const char *name : {"b.jpg", "a.png", "notes.txt", "sub/c.jpg"})
    std::ofstream(dir / name) << "x";
  const auto accept = [](const fs::path &p) { return p.extension() != ".txt"; };
  // Without the recursive flag sub/c.jpg is left out; notes.txt is refused by accept.
  EXPECT_EQ(ArgPaths::filesInFolder(dir, accept),
            (std::vector<fs::path>{dir / "a.png", dir / "b.jpg"}));
  EXPECT_EQ(ArgPaths::filesInFolder(dir, accept, true),
            (std::vector<fs::path>{dir / "a.png", dir / "b.jpg", dir / "sub" / "c.jpg"}));
  std::string error;
  // A missing folder gives an empty list and a message, not an exception.
  EXPECT_TRUE(ArgPaths::filesInFolder(dir / "missing", accept, false, &error).empty());
  EXPECT_FALSE(error.empty());
}

} // namespace
