// SPDX-License-Identifier: Apache-2.0
// One-line label elided in the middle.
#include "kits/widgets/QVElidedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

QVElidedLabel::QVElidedLabel(QWidget *parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

QVElidedLabel::QVElidedLabel(const QString &text, QWidget *parent) : QVElidedLabel(parent) {
  setText(text);
}

QString QVElidedLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize QVElidedLabel::minimumSizeHint() const {
  const QSize full = QLabel::minimumSizeHint();
  const int least = fontMetrics().horizontalAdvance(QStringLiteral("ab…yz"));
  const QMargins m = contentsMargins();
  return {std::min(full.width(), least + m.left() + m.right()), full.height()};
}

void QVElidedLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  style()->drawItemText(&p, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                        foregroundRole());
}

bool QVElidedLabel::event(QEvent *event) {
  // The whole text as the tooltip while it is cut, unless the label has a tooltip of its own.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto *help = static_cast<QHelpEvent *>(event);
    if (isElided())
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(event);
}
