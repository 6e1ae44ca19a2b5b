// SPDX-License-Identifier: Apache-2.0
// Rounded text badge.
#include "kits/widgets/QVTag.h"

#include "kits/common/XMain.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

QVTag::QVTag(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  // A layout keeps the badge's place while it hides, so neighbours do not jump.
  QSizePolicy policy = sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  setSizePolicy(policy);
  // Hidden from the start: the text is empty. Not via refresh() alone, which would let the
  // badge flash visible until the queued rebuild runs.
  rebuildTag();
}

void QVTag::refresh() {
  QPointer<QVTag> self(this);
  XMain::execute([self] {
    if (self)
      self->rebuildTag();
  });
}

void QVTag::setText(const QString &text) {
  QPointer<QVTag> self(this);
  XMain::execute([self, text] {
    if (!self)
      return;
    self->text_ = text;
    self->refresh();
    self->update();
  });
}

void QVTag::setFontSize(double size) {
  fontSize_ = size;
  refresh();
  update();
}

void QVTag::setFill(bool fill) {
  fill_ = fill;
  refresh();
  update();
}

void QVTag::setRadius(double radius) {
  radius_ = radius;
  refresh();
  update();
}

void QVTag::setBorder(double border) {
  border_ = border;
  refresh();
  update();
}

void QVTag::setColor(const QColor &color) {
  color_ = color;
  refresh();
  update();
}

void QVTag::setTextColor(const QColor &color) {
  textColor_ = color;
  refresh();
  update();
}

void QVTag::setAutoHide(bool autoHide) {
  autoHide_ = autoHide;
  refresh();
  update();
}

void QVTag::rebuildTag() {
  delete labelView_.data();
  auto *label = new QLabel(text_, this);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setTextFormat(Qt::PlainText);
  QFont f = font();
  f.setPointSizeF(std::max(1.0, fontSize_));
  label->setFont(f);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, textColor_);
  label->setPalette(pal);
  label->setAutoFillBackground(false);
  labelView_ = label;
  centreLabel();
  label->show();
  updateGeometry();
  setVisible(!(autoHide_ && text_.isEmpty()));
  update();
}

int QVTag::padding() const {
  return static_cast<int>(std::ceil(radius_ + border_)) + 4;
}

void QVTag::centreLabel() {
  if (!labelView_)
    return;
  // The label keeps its natural size and sits centred. A text wider than the badge loses its
  // middle, not its ends and never part of a number (elidedText); the whole text is the
  // tooltip.
  const int available = std::max(0, width() - 2 * padding());
  const QFontMetrics fm(labelView_->font());
  const QString shown = elidedText(text_, fm, available);
  if (labelView_->text() != shown)
    labelView_->setText(shown);
  setToolTip(text_);
  const QSize s = labelView_->sizeHint();
  const int w = std::min(s.width(), std::max(available, 0));
  labelView_->setGeometry((width() - w) / 2, (height() - s.height()) / 2, w, s.height());
}

bool QVTag::isElided() const {
  return labelView_ && labelView_->text() != text_;
}

void QVTag::resizeEvent(QResizeEvent *) {
  centreLabel();
}

QSize QVTag::sizeHint() const {
  QFont f = font();
  f.setPointSizeF(std::max(1.0, fontSize_));
  const QFontMetrics fm(f);
  return QSize(fm.horizontalAdvance(text_) + 2 * padding() + 1, fm.height() + 6);
}

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

bool hasDigit(const QString &t) {
  return std::any_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
}

// "photo.jpeg" as stem and extension; none for a text with spaces or no extension.
std::optional<std::pair<QString, QString>> fileNameParts(const QString &text) {
  static const QRegularExpression name(QStringLiteral("^(\\S+?)(\\.[A-Za-z0-9]{1,5})$"));
  const QRegularExpressionMatch m = name.match(text);
  if (!m.hasMatch())
    return std::nullopt;
  return std::make_pair(m.captured(1), m.captured(2));
}

// The longest run of words without a digit ("Cropped Image Size:"), as [first, last); an
// empty run when there is none worth shortening (a "×" or "px" between numbers stays).
std::pair<qsizetype, qsizetype> longestWordRun(const QStringList &words, const QFontMetrics &fm) {
  constexpr qsizetype kShortest = 4; // characters
  std::pair<qsizetype, qsizetype> best{0, 0};
  int bestWidth = -1;
  for (qsizetype a = 0; a < words.size();) {
    if (hasDigit(words[a])) {
      ++a;
      continue;
    }
    qsizetype b = a;
    while (b < words.size() && !hasDigit(words[b]))
      ++b;
    const QString run = words.mid(a, b - a).join(u' ');
    const int w = fm.horizontalAdvance(run);
    if (run.size() >= kShortest && w > bestWidth) {
      bestWidth = w;
      best = {a, b};
    }
    a = b;
  }
  return best;
}

QString joinAround(const QStringList &words, std::pair<qsizetype, qsizetype> run,
                   const QString &middle) {
  QStringList parts = words.mid(0, run.first);
  parts << middle;
  parts << words.mid(run.second);
  return parts.join(u' ');
}

// The words without those of the middle, as few left out as fit: the first and the last word
// stay longest. Only "…" when not even those two fit.
QString wholeWordsAroundMiddle(const QStringList &words, const QFontMetrics &fm, int width) {
  const qsizetype n = words.size();
  for (qsizetype dropped = 1; dropped < n - 1; ++dropped) {
    // The dropped words sit in the middle, one more on the left when they do not split evenly.
    const qsizetype first = (n - dropped) / 2 + (n - dropped) % 2;
    const QString shown = joinAround(words, {first, first + dropped}, kEllipsis);
    if (fm.horizontalAdvance(shown) <= width)
      return shown;
  }
  return kEllipsis;
}

} // namespace

QString QVTag::elidedText(const QString &text, const QFontMetrics &fm, int width) {
  if (fm.horizontalAdvance(text) <= width)
    return text;
  // A file name loses the middle of its stem; its extension stays.
  if (const auto parts = fileNameParts(text)) {
    const int room = width - fm.horizontalAdvance(parts->second);
    if (room > fm.horizontalAdvance(kEllipsis))
      return fm.elidedText(parts->first, Qt::ElideMiddle, room) + parts->second;
    return fm.elidedText(text, Qt::ElideMiddle, width);
  }
  if (!hasDigit(text))
    return fm.elidedText(text, Qt::ElideMiddle, width);
  // Numbers stay whole ("320 × 213 px", "[2.35:1]"): the words between them give way, the
  // longest run of them first.
  const QStringList words = text.split(u' ');
  const auto run = longestWordRun(words, fm);
  if (run.second > run.first) {
    const QString runText = words.mid(run.first, run.second - run.first).join(u' ');
    const int fixed = fm.horizontalAdvance(joinAround(words, run, QString()));
    const int room = width - fixed;
    if (room >= fm.horizontalAdvance(kEllipsis))
      return joinAround(words, run, fm.elidedText(runText, Qt::ElideMiddle, room));
  }
  // Too narrow even so: whole words of both ends around "…", the middle ones given up first,
  // so the text never loses its end ("4608 × … [2.33:1]").
  return wholeWordsAroundMiddle(words, fm, width);
}

QSize QVTag::minimumSizeHint() const {
  // What elidedText can still show whole: a few characters and "…" (with the extension of a
  // file name), or every number of a text that holds some. A layout may squeeze the badge
  // that far.
  QFont f = font();
  f.setPointSizeF(std::max(1.0, fontSize_));
  const QFontMetrics fm(f);
  int least = fm.horizontalAdvance(QStringLiteral("ab…yz"));
  if (const auto parts = fileNameParts(text_)) {
    // A few letters of each end and the extension (the window's title names the file whole).
    least += fm.horizontalAdvance(parts->second);
  } else if (hasDigit(text_)) {
    const QStringList words = text_.split(u' ');
    const auto run = longestWordRun(words, fm);
    // Without words to shorten, words of the middle may go whole ("4608 × … [2.33:1]"), never
    // the end of the text nor a part of a number.
    QString shortest = text_;
    if (run.second > run.first)
      shortest = joinAround(words, run, kEllipsis);
    else if (words.size() > 2)
      shortest = joinAround(words, {1, words.size() - 1}, kEllipsis);
    least = fm.horizontalAdvance(shortest);
  }
  return QSize(std::min(sizeHint().width(), least + 2 * padding()), fm.height() + 6);
}

void QVTag::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double h = border_ * 0.5;
  const QRectF r = QRectF(rect()).adjusted(h, h, -h, -h);
  const double rad = std::clamp(radius_, 0.0, std::min(r.width(), r.height()) * 0.5);
  QPainterPath path;
  path.addRoundedRect(r, rad, rad);
  if (fill_)
    p.fillPath(path, color_);
  if (border_ > 0.0) {
    p.setPen(QPen(color_, border_));
    p.drawPath(path);
  }
}
