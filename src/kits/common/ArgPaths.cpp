// SPDX-License-Identifier: Apache-2.0
// Placeholders are private-use characters followed by the argument's index: no argument a
// user types starts that way by accident.
#include "kits/common/ArgPaths.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Turns the command line into two lists of equal length: raw_ keeps the exact bytes and forParser_
// the text that Qt parses. An argument that Qt cannot decode goes to the parser as this prefix
// plus its argv index, and raw() uses that index to look the bytes up in raw_, so both lists need
// one entry per argument, in argv order. The folder listing at the end uses neither list.
const QString kPlaceholder = QStringLiteral("\uF8FF\uF8FEargv:");
}

bool ArgPaths::isValidUtf8(const std::string &bytes) {
  // Decoding replaces malformed bytes, so they do not survive the round trip: a lone E9 comes back
  // as EF BF BD.
  const QString decoded = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  const QByteArray back = decoded.toUtf8();
  return back.size() == qsizetype(bytes.size()) &&
         std::equal(bytes.begin(), bytes.end(), back.constBegin());
}

ArgPaths::ArgPaths(int argc, char **argv) {
  for (int i = 0; i < argc; ++i) {
    raw_.emplace_back(argv[i] ? argv[i] : "");
    const std::string &arg = raw_.back();
    if (isValidUtf8(arg)) {
      forParser_ << QString::fromUtf8(arg.data(), qsizetype(arg.size()));
      continue;
    }
    // "--out=<name>": only the value is replaced, so the option is still recognised.
    const std::size_t eq = arg.find('=');
    const std::string head = eq == std::string::npos ? std::string() : arg.substr(0, eq + 1);
    if (arg.rfind("--", 0) == 0 && !head.empty() && isValidUtf8(head)) {
      // arg refers to raw_.back() and holds only the value from here on; head was copied before.
      // With "--out=caf\xE9" as argument 2, raw_[2] becomes "caf\xE9" and the parser gets
      // "--out=", the prefix and "2".
      raw_.back() = arg.substr(eq + 1);
      forParser_ << QString::fromUtf8(head.data(), qsizetype(head.size())) + kPlaceholder +
                        QString::number(i);
    } else {
      forParser_ << kPlaceholder + QString::number(i);
    }
  }
}

std::string ArgPaths::raw(const QString &parsed) const {
  if (parsed.startsWith(kPlaceholder)) {
    bool ok = false;
    const int i = parsed.mid(kPlaceholder.size()).toInt(&ok);
    if (ok && i >= 0 && i < int(raw_.size()))
      return raw_[std::size_t(i)];
  }
  const QByteArray bytes = parsed.toUtf8();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::vector<fs::path> ArgPaths::filesInFolder(const fs::path &folder,
                                              const std::function<bool(const fs::path &)> &accept,
                                              bool recursive, std::string *error) {
  std::vector<fs::path> found;
  std::error_code ec;
  auto take = [&](const fs::directory_entry &entry) {
    std::error_code e;
    // Symbolic links to regular files count too; an entry whose status cannot be read is left out.
    if (entry.is_regular_file(e) && (!accept || accept(entry.path())))
      found.push_back(entry.path());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      take(*it);
  } else {
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
      take(*it);
  }
  if (ec && error)
    *error = ec.message();
  std::sort(found.begin(), found.end());
  return found;
}
