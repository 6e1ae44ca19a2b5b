// SPDX-License-Identifier: Apache-2.0
// The preference store on QSettings. One QSettings per call: QSettings objects are reentrant,
// not thread-safe, and the calls come from worker threads too. A fresh QSettings rereads a
// file that another process (a CLI worker) changed; writes are synced at once for them.
#include "Prefs.h"

#include "FileUtils.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

QString qkey(const std::string &key) {
  return QString::fromStdString(key);
}

// The one file of the store. QSettings given a file name reads that file only (no
// organisation or system-wide fallbacks, which are never written by us and could be anything).
QString storePath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (folder.isEmpty())
    folder = QDir::homePath() + "/.config";
  return folder + "/Quarvel/Tavolux.conf";
}

// A store that is a FIFO, device or folder would block QSettings (reading a FIFO waits for a
// writer forever) or be replaced by a write: such a store is left alone and reads as empty.
std::unique_ptr<QSettings> openStore() {
  const QString path = storePath();
  if (!fu_isRegularOrAbsent(fs::path(QFile::encodeName(path).toStdString()))) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      std::fprintf(stderr, "Tavolux: settings file %s is not a regular file; it is ignored\n",
                   QFile::encodeName(path).constData());
    return nullptr;
  }
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace

std::string prefs_getValueString(const std::string &key, const std::string &defaultValue,
                                 bool /*isEncrypted*/) {
  const auto settings = openStore();
  if (!settings)
    return defaultValue;
  const QVariant v = settings->value(qkey(key));
  if (!v.isValid())
    return defaultValue;
  if (v.typeId() == QMetaType::QStringList) {
    // A list read back from the file; a one-element list is indistinguishable from a string.
    const QStringList l = v.toStringList();
    return l.size() == 1 ? l.first().toStdString() : defaultValue;
  }
  if (!v.canConvert<QString>())
    return defaultValue;
  return v.toString().toStdString();
}

void prefs_setValueString(const std::string &key, const std::string &value, bool /*encrypt*/) {
  if (const auto settings = openStore()) {
    settings->setValue(qkey(key), QString::fromStdString(value));
    settings->sync();
  }
}

std::vector<std::string> prefs_getStringList(const std::string &key) {
  std::vector<std::string> out;
  const auto settings = openStore();
  if (!settings)
    return out;
  const QVariant v = settings->value(qkey(key));
  // QSettings hands a stored one-element list back as a plain string.
  if (v.typeId() != QMetaType::QStringList && v.typeId() != QMetaType::QString)
    return out;
  const QStringList l = v.toStringList();
  out.reserve(static_cast<std::size_t>(l.size()));
  for (const QString &s : l)
    out.push_back(s.toStdString());
  return out;
}

void prefs_setStringList(const std::string &key, const std::vector<std::string> &value) {
  QStringList l;
  l.reserve(static_cast<qsizetype>(value.size()));
  for (const std::string &s : value)
    l.append(QString::fromStdString(s));
  if (const auto settings = openStore()) {
    settings->setValue(qkey(key), l);
    settings->sync();
  }
}
