// Text search for the target list: Unicode-aware case folding through QString.
#include "QVSearch.h"

#include <QString>
#include <QStringList>

// Splits the search text into words and looks for each one separately, so "red car" matches the
// texts "Car" and "dark red": order does not matter, and different words may match in different
// texts.
bool QVSearch::find(const std::string &searchText, const std::vector<std::string> &texts) {
  const QStringList terms =
      QString::fromStdString(searchText).simplified().split(u' ', Qt::SkipEmptyParts);
  if (terms.isEmpty())
    return true;
  // Converted once here, because each term scans the texts again.
  QStringList haystack;
  haystack.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string &t : texts)
    haystack.append(QString::fromStdString(t));
  for (const QString &term : terms) {
    bool found = false;
    for (const QString &text : haystack)
      if (text.contains(term, Qt::CaseInsensitive)) {
        found = true;
        break;
      }
    if (!found)
      return false;
  }
  return true;
}
