// SPDX-License-Identifier: Apache-2.0
#include "cli/CliInputs.h"

#include "session/FCIntake.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

namespace fs = std::filesystem;

struct Walk {
  bool recursive;
  CliInputs &into;
  std::vector<fs::path> found;
  std::vector<fs::path> enclosing; // the canonical folders from the given one down to here

  // A symbolic link inside a walked folder. Links to files are taken like files; links to
  // folders are never followed (one could lead back up, or out of the folder given).
  void link(const fs::path &entry) {
    std::error_code ec;
    const fs::file_status target = fs::status(entry, ec);
    if (ec.value() == ELOOP) {
      into.skipped.emplace_back(entry, "looping link");
      return;
    }
    if (ec || !fs::exists(target)) {
      // A dangling link matters where it would have been taken: an image name, or any name
      // while folders are walked.
      if (recursive || FCIntake::isAcceptedFile(entry))
        into.skipped.emplace_back(entry, "link to nothing");
      return;
    }
    if (fs::is_directory(target)) {
      if (!recursive)
        return; // sub-folders are not walked at all
      const fs::path real = fs::canonical(entry, ec);
      const bool loops =
          !ec && std::find(enclosing.begin(), enclosing.end(), real) != enclosing.end();
      into.skipped.emplace_back(entry, loops ? "looping link: leads back to an enclosing folder"
                                             : "symbolic link to a folder, not followed");
      return;
    }
    if (fs::is_regular_file(target) && FCIntake::isAcceptedFile(entry))
      found.push_back(entry);
  }

  // The entries of folder; false when the folder itself cannot be read (its reason in *why).
  bool folder(const fs::path &dir, std::string *why) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      *why = ec.message();
      return false;
    }
    enclosing.push_back(fs::canonical(dir, ec));
    std::vector<fs::path> below;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code e;
      const fs::file_status st = it->symlink_status(e);
      if (e)
        continue; // gone since it was listed
      if (fs::is_symlink(st))
        link(it->path());
      else if (fs::is_directory(st))
        below.push_back(it->path());
      else if (fs::is_regular_file(st) && FCIntake::isAcceptedFile(it->path()))
        found.push_back(it->path());
    }
    if (ec)
      into.skipped.emplace_back(dir, "folder not read to its end: " + ec.message());
    if (recursive) {
      std::sort(below.begin(), below.end());
      for (const fs::path &sub : below) {
        std::string subWhy;
        if (!folder(sub, &subWhy))
          into.skipped.emplace_back(sub, "unreadable folder: " + subWhy);
      }
    }
    enclosing.pop_back();
    return true;
  }
};

} // namespace

CliInputs cli_expandInputs(const std::vector<std::string> &inputs, bool recursive) {
  CliInputs result;
  for (const std::string &input : inputs) {
    const fs::path path(input);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
      result.bad.emplace_back(path,
                              "unreadable: " + (ec ? ec.message() : std::string("no such file")));
      continue;
    }
    if (!fs::is_directory(st)) {
      result.files.push_back(path);
      continue;
    }
    // A folder named on the command line is walked even when it is a link: the user chose it.
    Walk walk{recursive, result, {}, {}};
    std::string why;
    if (!walk.folder(path, &why)) {
      result.bad.emplace_back(path, "unreadable: " + why);
      continue;
    }
    std::sort(walk.found.begin(), walk.found.end());
    result.files.insert(result.files.end(), walk.found.begin(), walk.found.end());
  }
  return result;
}
