// SPDX-License-Identifier: Apache-2.0
// Rounded rectangle button.
#include "kits/widgets/QVRoundedRectButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

// Paints a push button entirely from the palette, without the platform style's button drawing. The
// selected state picks the base fill, and being pressed or hovered then darkens or lightens it.
// QPushButton still handles clicks, keys and focus; setSelected only changes the look and requests
// a repaint.
QVRoundedRectButton::QVRoundedRectButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void QVRoundedRectButton::setSelected(bool selected) {
  if (selected_ == selected)
    return;
  selected_ = selected;
  update();
}

QSize QVRoundedRectButton::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + 20, fm.height() + 12};
}

void QVRoundedRectButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette &pal = palette();
  // Inset by one so that the one-wide border, centred on this edge, is not cut off by the widget's
  // bounds.
  const QRectF r = QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0);
  // Half the height caps the radius on low buttons: a widget 14 high leaves 12 here and gets
  // radius 6, not 8.
  const double radius = std::min(8.0, r.height() * 0.5);
  QColor fill = selected_ ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button);
  if (isDown())
    fill = fill.darker(115);
  else if (underMouse() && isEnabled())
    fill = fill.lighter(108);
  p.setPen(QPen(selected_ ? fill.darker(120) : pal.color(QPalette::Mid), 1.0));
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
  if (hasFocus()) {
    // Keyboard users need to see which tab they are on.
    p.setPen(QPen(pal.color(QPalette::Highlight).darker(140), 2.0, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(2.0, 2.0, -2.0, -2.0), radius, radius);
  }
  p.setPen(selected_ ? pal.color(QPalette::HighlightedText)
                     : pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
  // At the width from sizeHint the text fits, as 20 is added there and only 8 taken off here;
  // narrower buttons end in an ellipsis.
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
             fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, width() - 8)));
}
