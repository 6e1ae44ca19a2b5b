// SPDX-License-Identifier: Apache-2.0
// Text search for the target list: Unicode-aware case folding through QString, and room for
// one slip of the keyboard in longer words.
#include "QVSearch.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <utility>

namespace {

// Terms this long may match a word one edit away ("portrait" finds "Potrait"); shorter ones
// would match too much ("cat" would find "car").
constexpr qsizetype kTolerantLength = 5;

// Whether a and b are at most one insertion, deletion, substitution or swap of neighbours
// apart.
bool withinOneEdit(const QString &a, const QString &b) {
  const qsizetype la = a.size(), lb = b.size();
  if (std::abs(la - lb) > 1)
    return false;
  qsizetype i = 0;
  while (i < std::min(la, lb) && a[i] == b[i])
    ++i;
  if (i == la && i == lb)
    return true;
  if (la == lb) {
    if (a.mid(i + 1) == b.mid(i + 1))
      return true; // substitution
    return i + 1 < la && a[i] == b[i + 1] && a[i + 1] == b[i] && a.mid(i + 2) == b.mid(i + 2);
  }
  return la < lb ? a.mid(i) == b.mid(i + 1) : a.mid(i + 1) == b.mid(i);
}

// Whether term is one slip from word or from its beginning: a word still being typed
// ("portra") finds "Potrait" as the whole word does.
bool withinOneEditOfStart(const QString &term, const QString &word) {
  for (qsizetype n = term.size() - 1; n <= term.size() + 1; ++n)
    if (n > 0 && n <= word.size() && withinOneEdit(term, word.left(n)))
      return true;
  return false;
}

// Words that stored titles spell wrongly and that lists keep as they are ("Instagram Story
// Potrait" is a built-in title): searched for in their right spelling too, so every beginning
// of the word finds them.
QString withRightSpellings(const QString &folded) {
  static const std::pair<QString, QString> kRight[] = {
      {QStringLiteral("potrait"), QStringLiteral("portrait")},
  };
  QString text = folded;
  for (const auto &[wrong, right] : kRight)
    if (folded.contains(wrong))
      text += u' ' + right;
  return text;
}

bool termMatches(const QString &term, const QString &text) {
  if (text.contains(term, Qt::CaseInsensitive))
    return true;
  const QString folded = term.toCaseFolded();
  const QString corrected = withRightSpellings(text.toCaseFolded());
  if (corrected.contains(folded))
    return true;
  if (term.size() < kTolerantLength)
    return false;
  static const QRegularExpression separators(QStringLiteral("[^\\w]+"));
  const QStringList words = corrected.split(separators, Qt::SkipEmptyParts);
  return std::any_of(words.begin(), words.end(),
                     [&folded](const QString &word) { return withinOneEditOfStart(folded, word); });
}

} // namespace

bool QVSearch::find(const std::string &searchText, const std::vector<std::string> &texts) {
  const QStringList terms =
      QString::fromStdString(searchText).simplified().split(u' ', Qt::SkipEmptyParts);
  if (terms.isEmpty())
    return true;
  QStringList haystack;
  haystack.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string &t : texts)
    haystack.append(QString::fromStdString(t));
  for (const QString &term : terms) {
    const bool found = std::any_of(haystack.begin(), haystack.end(), [&term](const QString &text) {
      return termMatches(term, text);
    });
    if (!found)
      return false;
  }
  return true;
}
