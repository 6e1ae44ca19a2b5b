// SPDX-License-Identifier: Apache-2.0
// Files and folders over std::filesystem and POSIX; the standard folders come from Qt so that
// they follow the XDG variables like every other Qt program.
#include "FileUtils.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

fs::path fromQString(const QString &s) {
  return fs::path(QFile::encodeName(s).toStdString());
}

fs::path homeFolder() {
  const QString home = QDir::homePath();
  return fromQString(home);
}

// Position of the dot that starts the extension, or npos. A leading dot (".hidden") does not
// start an extension.
std::string::size_type extensionDot(const std::string &fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return std::string::npos;
  return dot;
}

std::string lastComponent(const fs::path &path) {
  fs::path p = path;
  // "a/b/" names b, not the empty string after the slash.
  while (!p.empty() && p.filename().empty() && p.has_relative_path())
    p = p.parent_path();
  return p.filename().string();
}

bool isNumbering(const std::string &s, unsigned long &n) {
  if (s.size() < 2 || s[0] != '_' || s[1] == '0')
    return false;
  const char *first = s.data() + 1, *last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, n);
  return ec == std::errc() && ptr == last;
}

std::string randomToken() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   (static_cast<unsigned long long>(::getpid()) << 32)};
  char buf[40];
  const unsigned long long v = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  const int len = std::snprintf(buf, sizeof buf, "%016llx", v);
  return std::string(buf, static_cast<std::size_t>(len));
}

bool syncFile(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void syncFolder(const fs::path &folder) {
  // Makes the rename itself durable; failure here does not undo a completed rename.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Moves tmp onto finalPath without ever replacing an existing file.
bool renameNoReplace(const fs::path &tmp, const fs::path &finalPath) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return false;
  // File systems without RENAME_NOREPLACE: a hard link also fails on an existing name.
  if (::link(tmp.c_str(), finalPath.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return true;
  }
  if (errno == EEXIST)
    return false;
  // No hard links either (FAT and the like): claim the name with O_EXCL, then replace our own
  // empty placeholder.
  const int fd = ::open(finalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  ::close(fd);
  if (::rename(tmp.c_str(), finalPath.c_str()) == 0)
    return true;
  ::unlink(finalPath.c_str());
  return false;
}

bool publish(const fs::path &tmp, const fs::path &finalPath, bool exclusive, bool alreadySynced) {
  bool ok = alreadySynced || syncFile(tmp);
  if (ok)
    ok =
        exclusive ? renameNoReplace(tmp, finalPath) : ::rename(tmp.c_str(), finalPath.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  syncFolder(finalPath.parent_path());
  return true;
}

} // namespace

fs::path fu_getApplicationSupportFolderUrl(bool user) {
  if (user) {
    const QString loc = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!loc.isEmpty())
      return fromQString(loc);
    return homeFolder() / ".local" / "share";
  }
  // The system-wide data folder: the last of the search list ($XDG_DATA_DIRS).
  const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  return all.isEmpty() ? fs::path("/usr/share") : fromQString(all.last());
}

fs::path fu_getDocumentsFolderURL() {
  const QString loc = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!loc.isEmpty() && QDir(loc).exists())
    return fromQString(loc);
  return homeFolder();
}

fs::path fu_append(const fs::path &base, const std::vector<std::string> &components,
                   bool andCreateParent) {
  fs::path result = base;
  for (const std::string &c : components)
    // An absolute component would replace the base (operator/ semantics): keep it below it.
    result /= fs::path(c).relative_path();
  if (andCreateParent)
    fu_createFolder(result.parent_path());
  return result;
}

bool fu_createFolder(const fs::path &folder, std::error_code *why) {
  if (folder.empty()) {
    if (why)
      *why = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::error_code isDir;
  if (fs::is_directory(folder, isDir))
    return true;
  if (why)
    // A file in the way gives no error from create_directories: say what is there.
    *why = ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return false;
}

bool fu_fileExists(const fs::path &path, std::optional<double> minSizeInKB) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return false;
  if (!minSizeInKB)
    return true;
  const auto size = fs::file_size(path, ec);
  return !ec && static_cast<double>(size) >= *minSizeInKB * 1000.0;
}

std::optional<std::uintmax_t> fu_getFileSize(const fs::path &path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec)
    return std::nullopt;
  return size;
}

std::string fu_getFileNameFromURL(const fs::path &path, bool stripExtension) {
  const std::string name = lastComponent(path);
  return stripExtension ? fu_getFileNameWithoutExtension(name) : name;
}

std::string fu_getFileNameWithoutExtension(const std::string &fileName) {
  const auto dot = extensionDot(fileName);
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string fu_getExtension(const fs::path &path) {
  const std::string name = lastComponent(path);
  const auto dot = extensionDot(name);
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string fu_getReadableFileSizeBySize(std::uintmax_t bytes) {
  if (bytes < 1000)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes) / 1000.0;
  // 999 960 bytes would print as "1000.0 KB": move up while the rounded value reaches 1000.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr) + " " + units[unit];
}

fs::path FUName::addSuffix(const fs::path &path, const std::string &suffix, bool rename) {
  const std::string name = lastComponent(path);
  const auto dot = extensionDot(name);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);

  // A suffix names a file in this folder only: a slash or NUL in it must not reach the path.
  std::string safeSuffix = suffix;
  for (char &c : safeSuffix)
    if (c == '/' || c == '\0')
      c = '_';

  // Attempts of one numbering go name_1, name_2, ...: "_N" replaces the "_(N-1)" that the
  // previous attempt added. Any other ending (a size suffix "_1080") is kept.
  unsigned long n = 0;
  if (isNumbering(safeSuffix, n) && n >= 2) {
    std::string previous(1, '_');
    previous.append(std::to_string(n - 1));
    if (stem.size() > previous.size() &&
        stem.compare(stem.size() - previous.size(), previous.size(), previous) == 0)
      stem.erase(stem.size() - previous.size());
  }

  fs::path parent = path;
  while (!parent.empty() && parent.filename().empty() && parent.has_relative_path())
    parent = parent.parent_path();
  std::string newName = std::move(stem);
  newName.append(safeSuffix).append(ext);
  const fs::path result = parent.parent_path() / newName;
  if (!rename || result == path)
    return result;
  if (!renameNoReplace(path, result))
    return path;
  return result;
}

FURead fu_readRegularFile(const fs::path &path, std::uintmax_t maxBytes) {
  FURead out;
  auto fail = [&](FURead::Status status, std::string why) {
    out.status = status;
    out.error = std::move(why);
    out.data.clear();
    return out;
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    return fail(e == ENOENT ? FURead::Status::missing : FURead::Status::unreadable,
                std::strerror(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail(FURead::Status::unreadable, std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return fail(FURead::Status::notRegular,
                S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
  if (st.st_size < 0 || std::uintmax_t(st.st_size) > maxBytes)
    return fail(FURead::Status::tooLarge,
                "too large: " + fu_getReadableFileSizeBySize(std::uintmax_t(st.st_size)) +
                    " (the limit is " + fu_getReadableFileSizeBySize(maxBytes) + ")");
  out.data.resize(std::size_t(st.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == out.data.size()) {
      // The file may have grown since fstat: read on, within the limit.
      if (out.data.size() >= maxBytes && out.data.size() > 0) {
        char probe;
        const ssize_t r = ::pread(fd, &probe, 1, off_t(done));
        if (r > 0)
          return fail(FURead::Status::tooLarge, "too large: grew beyond the limit while read");
        break;
      }
      out.data.resize(std::min<std::uintmax_t>(maxBytes, std::max<std::size_t>(4096, done * 2)));
    }
    const ssize_t r = ::pread(fd, out.data.data() + done, out.data.size() - done, off_t(done));
    if (r < 0) {
      if (errno == EINTR)
        continue;
      return fail(FURead::Status::unreadable, std::strerror(errno));
    }
    if (r == 0)
      break;
    done += std::size_t(r);
  }
  out.data.resize(done);
  out.status = FURead::Status::ok;
  return out;
}

bool fu_isRegularOrAbsent(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return S_ISREG(st.st_mode);
  if (errno != ENOENT)
    return false;
  // A dangling link is absent to stat but would be written through: not a plain absence.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

fs::path fu_makeTempPathBeside(const fs::path &finalPath) {
  const fs::path folder = finalPath.parent_path();
  const std::string ext = fu_getExtension(finalPath);
  for (;;) {
    fs::path candidate =
        folder / (".tavolux-" + randomToken() + ".tmp" + (ext.empty() ? "" : "." + ext));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec)))
      return candidate;
  }
}

FUTempFile fu_createTempFileBeside(const fs::path &finalPath, bool allowUnnamed, unsigned mode) {
  FUTempFile file;
#ifdef O_TMPFILE
  if (allowUnnamed) {
    const fs::path folder = finalPath.has_parent_path() ? finalPath.parent_path() : ".";
    file.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
    if (file.fd >= 0)
      return file;
    // Unsupported here (EOPNOTSUPP, EISDIR from kernels without it...), or the folder is
    // unusable: the named scheme below finds out which.
  }
#endif
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    file.path = fu_makeTempPathBeside(finalPath);
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    if (file.fd < 0 && errno != EEXIST)
      break; // no such folder, no permission
  }
  if (file.fd < 0)
    file.path.clear();
  return file;
}

bool fu_publishFile(const fs::path &tmp, const fs::path &finalPath, bool exclusive) {
  return publish(tmp, finalPath, exclusive, false);
}

bool fu_writeFileAtomically(const fs::path &path, const std::string &data, bool exclusive) {
  std::error_code ec;
  if (exclusive && fs::exists(fs::symlink_status(path, ec)))
    return false; // early answer only; the publish step decides without a race
  const FUTempFile temp = fu_createTempFileBeside(path, false);
  if (temp.fd < 0)
    return false;
  const fs::path &tmp = temp.path;
  const int fd = temp.fd;

  // A replaced file keeps its permissions (a private settings file stays private).
  struct stat st {};
  if (!exclusive && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ::fchmod(fd, st.st_mode & 07777);

  bool ok = true;
  const char *p = data.data();
  std::size_t left = data.size();
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
    } else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  return publish(tmp, path, exclusive, true);
}
