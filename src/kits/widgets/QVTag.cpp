// Rounded text badge.
#include "kits/widgets/QVTag.h"

#include "kits/common/XMain.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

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
  // middle, not its ends (a file name's extension and a size's ratio stay readable); the
  // whole text is the tooltip.
  const int available = std::max(0, width() - 2 * padding());
  const QFontMetrics fm(labelView_->font());
  const QString shown = fm.horizontalAdvance(text_) <= available
                            ? text_
                            : fm.elidedText(text_, Qt::ElideMiddle, available);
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

QSize QVTag::minimumSizeHint() const {
  // Room for a few characters around the "…": a layout may squeeze the badge that far.
  QFont f = font();
  f.setPointSizeF(std::max(1.0, fontSize_));
  const QFontMetrics fm(f);
  const int few = fm.horizontalAdvance(QStringLiteral("ab…yz"));
  return QSize(std::min(sizeHint().width(), few + 2 * padding()), fm.height() + 6);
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
