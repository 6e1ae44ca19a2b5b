// SPDX-License-Identifier: Apache-2.0
// The target size list: built-in sizes, loading with restoration of missing built-ins, and
// whole-list saves that never destroy a list file they could not read.
#include "model/QVTargetSizeList.h"

#include "kits/common/ListUtils.h"
#include "kits/common/QVNotify.h"
#include "kits/common/QVProcessState.h"
#include "model/FCNotifications.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A list of a few hundred sizes takes kilobytes; anything this large is not a list file and
// is not read into memory.
constexpr std::uintmax_t kMaxListFileBytes = 16u * 1024u * 1024u;

bool g_loaded = false;
// Built-in sizes the user removed: they stay out of the list at every load.
std::vector<std::string> g_removedBuiltIns;
// The last load found a list file that it could not read or decode.
bool g_brokenFileOnDisk = false;

QVTargetSizePtr builtIn(const char *id, const char *title, const char *description,
                        const char *displayRatio, float ratio, const char *suffix,
                        bool closeUp = false, float faceFit = 0.8f) {
  return std::make_shared<QVTargetSize>(std::string("QVTargetSize.default.") + id, title,
                                        description, ratio, displayRatio,
                                        QVTargetSize::AutoCloseUp{closeUp, faceFit}, suffix);
}

// Reads the whole file; nothing when it cannot be read, is not a regular file (a FIFO would
// block the reader forever, a device never ends) or is implausibly large. The file is opened
// without blocking and checked through the open descriptor, so what is checked is what is read.
// (A local check: the kit's file helpers have no regular-file read yet.)
std::optional<std::string> readListFile(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      std::uintmax_t(st.st_size) > kMaxListFileBytes)
    return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return std::nullopt;
    if (got == 0)
      break;
    data.append(buffer, std::size_t(got));
    if (data.size() > kMaxListFileBytes) // grew while being read
      return std::nullopt;
  }
  return data;
}

void warn(const std::string &what) {
  std::cerr << "tavolux: " << what << "; the change is kept in memory only" << std::endl;
}

// Renames from to to unless to exists, in one step (no other writer can slip in between).
bool renameNoReplace(const fs::path &from, const fs::path &to, int &error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  error = errno;
  if (error != EINVAL && error != ENOSYS)
    return false;
  // A file system without the flag: a hard link is made only when the name is free.
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

// Moves an unreadable list file out of the way so that the save does not replace the user's
// sizes: to "list.json.broken", or, when that is taken by an earlier rescue, the first free
// "list.json.broken-1", "-2", ... Nothing that an earlier rescue kept is ever replaced. True
// when nothing is left in the way.
bool setAsideBrokenFile(const fs::path &file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    g_brokenFileOnDisk = false;
    return true;
  }
  constexpr int kMaxCopies = 10000;
  for (int i = 0; i < kMaxCopies; ++i) {
    fs::path aside = file;
    aside += i == 0 ? std::string(".broken") : ".broken-" + std::to_string(i);
    int error = 0;
    if (renameNoReplace(file, aside, error)) {
      g_brokenFileOnDisk = false;
      return true;
    }
    if (error != EEXIST)
      return false;
  }
  return false;
}

} // namespace

JU::Json QVTargetSizeListCodable::toJson() const {
  JU::Json array = JU::Json::array();
  for (const auto &size : list)
    if (size)
      array.push_back(size->toJson());
  JU::Json j = JU::Json::object();
  j["list"] = std::move(array);
  if (!removedBuiltIns.empty())
    j["removedBuiltIns"] = removedBuiltIns;
  return j;
}

std::optional<QVTargetSizeListCodable> QVTargetSizeListCodable::fromJson(const JU::Json &j) {
  if (!j.is_object())
    return std::nullopt;
  const auto it = j.find("list");
  if (it == j.end() || !it->is_array())
    return std::nullopt;
  QVTargetSizeListCodable codable;
  codable.list.reserve(it->size());
  for (const auto &element : *it) {
    auto size = QVTargetSize::fromJson(element);
    if (!size)
      return std::nullopt;
    codable.list.push_back(std::move(size));
  }
  // Tolerant: a value of another form only means that nothing was removed.
  if (const auto removed = j.find("removedBuiltIns"); removed != j.end() && removed->is_array())
    for (const auto &id : *removed)
      if (id.is_string())
        codable.removedBuiltIns.push_back(id.get<std::string>());
  return codable;
}

std::vector<QVTargetSizePtr> QVTargetSizeList::defaultList() {
  return {
      builtIn("square", "Square",
              "Perfectly square image, ideal for avatars, profile pictures and icons.", "1:1", 1.0f,
              "sqr"),
      builtIn("16x9", "Video 16:9", "Crop with 16:9 image ratio, the standard for video.", "16:9",
              16.0f / 9.0f, "16x9"),
      builtIn("9x16", "Instagram Story Potrait",
              "Crop in 9:16, basically the one used for the vertical video, perfect for "
              "stories on Instagram, and for communication on mobile phones.",
              "9:16", 0.5625f, "9x16"),
      builtIn("3x2", "Landscape 3:2",
              "Landscape image with the same ratio as photos captured with cameras.", "3:2", 1.5f,
              "3x2"),
      builtIn("4x3", "Old 4:3 TV",
              "The good old-fashioned old TV format, so old that today it looks almost square.",
              "4:3", 4.0f / 3.0f, "4x3"),
      builtIn("2x3", "Portrait 2:3",
              "Portrait image with the same ratio as the photos captured with cameras.", "2:3",
              2.0f / 3.0f, "2x3"),
      builtIn("8x9", "Twitter 8:9",
              "Almost square portrait image, perfect for automatic multiple image "
              "compositions on Twitter.",
              "8:9", 8.0f / 9.0f, "tw-8x9"),
      builtIn("scope", "Cinemascope", "Ultra-wide image, characteristic of panoramic cinema.",
              "2.35:1", 2.35f, "scope"),
      builtIn("phi", "Golden Ratio",
              "The golden section, also known as golden ratio, golden number or divine "
              "proportion, is the proportion that runs through the figurative arts and "
              "mathematics, expressed by the irrational number 1.6180339887... ",
              "Phi", 1.618034f, "phi"),
      builtIn("closeup", "Close Up",
              "Automatically crop a 16:9 close-up in which the face of the most relevant "
              "person in the image is framed.",
              "Close Up", 16.0f / 9.0f, "cu", true, 0.75f),
      builtIn("avatar", "Avatar",
              "Square image showing the face of the most relevant person in the image, "
              "suitable for avatars and Internet pic profiles.",
              "Avatar", 1.0f, "avatar", true, 0.85f),
  };
}

const fs::path &QVTargetSizeList::folder() {
  static const fs::path path = fu_append(fu_getApplicationSupportFolderUrl(true),
                                         {"Quarvel Tavolux", "QVTargetSizeList"}, true);
  return path;
}

const fs::path &QVTargetSizeList::listFile() {
  static const fs::path path = fu_append(folder(), {"list.json"}, true);
  return path;
}

void QVTargetSizeList::load() {
  g_loaded = true;
  g_brokenFileOnDisk = false;
  g_removedBuiltIns.clear();
  const fs::path &file = listFile();
  std::vector<QVTargetSizePtr> builtIns = defaultList();

  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    list = std::move(builtIns);
    return;
  }
  const auto data = readListFile(file);
  const JU::Json json = data ? JU::parse(*data) : JU::Json(JU::Json::value_t::discarded);
  auto codable = json.is_discarded() ? std::nullopt : QVTargetSizeListCodable::fromJson(json);
  if (!codable) {
    g_brokenFileOnDisk = true;
    list = std::move(builtIns);
    return;
  }

  std::vector<QVTargetSizePtr> loaded = std::move(codable->list);
  g_removedBuiltIns = std::move(codable->removedBuiltIns);
  for (auto &d : builtIns) {
    const auto sameId = [&d](const QVTargetSizePtr &s) { return s->id == d->id; };
    const bool removed = std::find(g_removedBuiltIns.begin(), g_removedBuiltIns.end(), d->id) !=
                         g_removedBuiltIns.end();
    if (!removed && !getFirst(loaded, sameId))
      loaded.push_back(std::move(d));
  }
  list = std::move(loaded);
  QVNotify::notify(FCNotification::kTargetListChanged);
}

void QVTargetSizeList::save(const QVTargetSizePtr &size) {
  if (!size)
    return;
  // Writing before any load would replace the file's sizes with this one alone.
  if (!g_loaded)
    load();

  const auto sameId = [&size](const QVTargetSizePtr &s) { return s && s->id == size->id; };
  if (const auto index = getIndex(list, sameId))
    list[*index] = size;
  else
    list.push_back(size);
  // A built-in size saved again (an edit of one that was removed elsewhere) is listed again.
  std::erase(g_removedBuiltIns, size->id);
  writeList();
}

void QVTargetSizeList::remove(const std::string &id) {
  if (!g_loaded)
    load();
  const std::string removed = id; // a copy: id may belong to a size freed below
  std::erase_if(list, [&removed](const QVTargetSizePtr &s) { return s && s->id == removed; });
  const auto builtIns = defaultList();
  const bool builtIn =
      std::any_of(builtIns.begin(), builtIns.end(),
                  [&removed](const QVTargetSizePtr &d) { return d->id == removed; });
  if (builtIn && std::find(g_removedBuiltIns.begin(), g_removedBuiltIns.end(), removed) ==
                     g_removedBuiltIns.end())
    g_removedBuiltIns.push_back(removed);
  writeList();
}

void QVTargetSizeList::writeList() {
  const fs::path &file = listFile();
  if (!fu_createFolder(folder()))
    warn("cannot create the folder " + folder().string());
  else if (g_brokenFileOnDisk && !setAsideBrokenFile(file))
    warn("cannot set aside the unreadable list file " + file.string() + " to replace it");
  else if (!JU::encodeToFile(QVTargetSizeListCodable{list, g_removedBuiltIns}.toJson(), file, true,
                             true))
    warn("cannot write the list file " + file.string());
  QVNotify::notify(FCNotification::kTargetListChanged);
}

void QVTargetSizeList::resetForTesting() {
  list.clear();
  g_loaded = false;
  g_removedBuiltIns.clear();
  g_brokenFileOnDisk = false;
}

namespace {
// Tests start every case with the list not yet loaded.
[[maybe_unused]] const bool g_resetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::model, &QVTargetSizeList::resetForTesting);
} // namespace
