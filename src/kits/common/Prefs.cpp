// The preference store on QSettings. One QSettings per call: QSettings objects are reentrant,
// not thread-safe, and the calls come from worker threads too. A fresh QSettings rereads a
// file that another process (a CLI worker) changed; writes are synced at once for them.
#include "Prefs.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

QString qkey(const std::string &key) {
  return QString::fromStdString(key);
}

} // namespace

std::string prefs_getValueString(const std::string &key, const std::string &defaultValue,
                                 bool /*isEncrypted*/) {
  QSettings settings("Quarvel", "Tavolux");
  const QVariant v = settings.value(qkey(key));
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
  QSettings settings("Quarvel", "Tavolux");
  settings.setValue(qkey(key), QString::fromStdString(value));
  settings.sync();
}

std::vector<std::string> prefs_getStringList(const std::string &key) {
  QSettings settings("Quarvel", "Tavolux");
  const QVariant v = settings.value(qkey(key));
  std::vector<std::string> out;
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
  QSettings settings("Quarvel", "Tavolux");
  settings.setValue(qkey(key), l);
  settings.sync();
}
