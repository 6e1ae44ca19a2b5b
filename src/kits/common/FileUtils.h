// SPDX-License-Identifier: Apache-2.0
// Files and folders. Paths are std::filesystem::path so that names in any encoding survive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The user's per-user data folder ($XDG_DATA_HOME, by default ~/.local/share).
fs::path fu_getApplicationSupportFolderUrl(bool user = true);
// The user's documents folder (falls back to the home folder).
fs::path fu_getDocumentsFolderURL();
// base extended by the components; with andCreateParent, the folder that is to hold the
// result is created when missing (a failure to create it is left to the later write).
fs::path fu_append(const fs::path &base, const std::vector<std::string> &components,
                   bool andCreateParent);
// Creates the folder (and its parents) when missing; true when it exists afterwards. On false,
// why (when given) holds the system's reason.
bool fu_createFolder(const fs::path &folder, std::error_code *why = nullptr);
// Whether a regular file exists at path, at least minSizeInKB kilobytes (1000 bytes) large
// when given.
bool fu_fileExists(const fs::path &path, std::optional<double> minSizeInKB = std::nullopt);
std::optional<std::uintmax_t> fu_getFileSize(const fs::path &path);
// The last path component, optionally without its extension.
std::string fu_getFileNameFromURL(const fs::path &path, bool stripExtension);
// "beach.tar.jpg" -> "beach.tar"; a name without extension is returned unchanged.
std::string fu_getFileNameWithoutExtension(const std::string &fileName);
// The extension without the dot ("" when none), as written (no case change).
std::string fu_getExtension(const fs::path &path);
// "2.4 MB", "512 bytes", "1.0 KB": decimal units, one decimal from KB on.
std::string fu_getReadableFileSizeBySize(std::uintmax_t bytes);

class FUName {
public:
  // path with suffix added to the end of its file name, before the extension. A numbering
  // suffix "_N" replaces a previous numbering suffix "_M", so repeated attempts give
  // name_1, name_2, ... rather than name_1_2. With rename true the file on disk is renamed
  // too (returns the old path when that fails).
  static fs::path addSuffix(const fs::path &path, const std::string &suffix, bool rename);
};

// Reads a whole file, but only a regular one: a FIFO, device, socket or folder would block the
// reader or never end, so it is refused without being read (opened non-blocking, checked on
// the open descriptor, so a file swapped meanwhile cannot slip through). Files larger than
// maxBytes are refused before anything is allocated.
struct FURead {
  enum class Status { ok, missing, notRegular, tooLarge, unreadable };
  Status status = Status::unreadable;
  std::string data;  // the contents when ok
  std::string error; // a reason a user can act on, when not ok
  bool ok() const { return status == Status::ok; }
};
FURead fu_readRegularFile(const fs::path &path, std::uintmax_t maxBytes);
// Whether a path may be read as a file: true when it is a regular file (symbolic links
// followed) or does not exist at all (a later write creates it); false for a FIFO, device,
// socket, folder or dangling or looping link.
bool fu_isRegularOrAbsent(const fs::path &path);

// Writes data to path atomically: a temporary file in the same folder, then a rename. With
// exclusive, an existing file at path is never replaced (false is returned instead). No
// temporary file is left behind, whatever the outcome.
bool fu_writeFileAtomically(const fs::path &path, const std::string &data, bool exclusive = false);

// A unique, hidden, not yet existing path in the folder of finalPath, with finalPath's
// extension (encoders that choose their format by extension still work). The caller writes
// there and then publishes with fu_publishFile.
fs::path fu_makeTempPathBeside(const fs::path &finalPath);
// A new file for writing that nobody sees under finalPath's name before it is published: with
// allowUnnamed, an unnamed file in finalPath's folder (O_TMPFILE) where the file system has
// them; otherwise a hidden temporary name beside it (fu_makeTempPathBeside), created
// exclusively. fd is -1, with errno saying why, when neither can be made.
struct FUTempFile {
  int fd = -1;
  fs::path path; // the temporary name; empty for an unnamed file
};
FUTempFile fu_createTempFileBeside(const fs::path &finalPath, bool allowUnnamed,
                                   unsigned mode = 0666);
// Makes the finished temporary file tmp (in the same folder) appear as finalPath in one
// step, after flushing it to disk. With exclusive, fails when finalPath exists (decided by the
// file system, no race). tmp is gone afterwards whether this succeeds or not.
bool fu_publishFile(const fs::path &tmp, const fs::path &finalPath, bool exclusive);
