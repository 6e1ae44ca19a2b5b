// SPDX-License-Identifier: Apache-2.0
// File paths from a command line, byte for byte. Qt decodes arguments as UTF-8 and replaces
// the bytes of a file name in another encoding (Latin-1 names on old disks, for example), so
// such an argument is handed to the option parser as a placeholder and turned back into its
// exact bytes afterwards. Also: the accepted files inside a folder given or dropped as input.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class ArgPaths {
public:
  ArgPaths(int argc, char **argv);
  // The arguments for QCommandLineParser (program name first).
  const QStringList &forParser() const { return forParser_; }
  // The exact bytes behind a parsed value or positional argument.
  std::string raw(const QString &parsed) const;
  // A positional argument as a path, with its exact bytes.
  std::filesystem::path path(const QString &parsed) const { return raw(parsed); }

  static bool isValidUtf8(const std::string &bytes);

  // The regular files in folder (and below it when recursive) that accept takes, sorted by
  // their bytes; folders that cannot be read are skipped. *error (when given) is set when
  // the folder itself cannot be read.
  static std::vector<std::filesystem::path>
  filesInFolder(const std::filesystem::path &folder,
                const std::function<bool(const std::filesystem::path &)> &accept,
                bool recursive = false, std::string *error = nullptr);

private:
  std::vector<std::string> raw_;
  QStringList forParser_;
};
