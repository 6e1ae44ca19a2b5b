// SPDX-License-Identifier: Apache-2.0
// A row of the target list.
#include "ui/targets/FCTargetListCell.h"

#include "kits/widgets/QVElidedLabel.h"
#include "kits/widgets/QVOverRectView.h"
#include "session/FCSession.h"
#include "ui/FCSelection.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// A dark square behind the ratio outline: the active outline is light grey and would vanish on
// a light background.
class RatioBackdrop : public QWidget {
public:
  // The fixed size leaves an even border of 5 around the 34 by 34 outline view placed at (5, 5) on
  // it.
  explicit RatioBackdrop(QWidget *parent) : QWidget(parent) { setFixedSize(44, 44); }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without a pen only the fill is drawn, so the square gets no border line.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(58, 58, 62));
    p.drawRoundedRect(QRectF(rect()), 6.0, 6.0);
  }
};
} // namespace

FCTargetListCell::FCTargetListCell(QWidget *parent) : QWidget(parent) {
  setObjectName("FCTargetListCell");
  auto *backdrop = new RatioBackdrop(this);
  imgRatioRectangle = new QVOverRectView(QRect(5, 5, 34, 34), backdrop);

  lblTitle = new QVElidedLabel(this);
  QFont bold = lblTitle->font();
  bold.setBold(true);
  lblTitle->setFont(bold);
  lblRatio = new QLabel(this);
  lblRatio->setStyleSheet("color: palette(mid);");
  // The title has the first claim on the row's width: the short ratio text stands beside it
  // when it fits whole, and is left out (never cut) when it does not, so that a narrow window
  // keeps its room for the photo.
  lblRatio->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblRatio->installEventFilter(this);
  lblDescription = new QVElidedLabel(this);
  QFont small = lblDescription->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  lblDescription->setFont(small);
  lblDescription->setStyleSheet("color: palette(dark);");
  lblNotice = new QVElidedLabel(this);
  lblNotice->setObjectName("lblNotice");
  lblNotice->setFont(small);
  lblNotice->setStyleSheet("color: #c0392b;");
  lblNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblNotice->hide();
  for (QLabel *l : std::initializer_list<QLabel *>{lblTitle, lblRatio, lblDescription, lblNotice})
    l->setTextFormat(Qt::PlainText);
  lblDescription->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  // Compact controls: the panel is narrow and the titles need the room.
  btnActivate = new QCheckBox(this);
  btnActivate->setToolTip(tr("Use this size for the bar and the export"));
  btnActivate->setAccessibleName(tr("Active"));
  btnActivate->setFocusPolicy(Qt::TabFocus);
  const auto makeButton = [this](const QString &text, const QString &tip) {
    auto *b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
  };
  btnSettings = makeButton(QStringLiteral("\u270E"), tr("Edit this size"));
  btnDelete = makeButton(QStringLiteral("\u2715"), tr("Remove this size"));
  connect(btnActivate, &QCheckBox::clicked, this, &FCTargetListCell::btnActivatePressed);
  connect(btnSettings, &QToolButton::clicked, this, &FCTargetListCell::btnSettingsPressed);
  connect(btnDelete, &QToolButton::clicked, this, &FCTargetListCell::btnDeletePressed);

  auto *titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(lblTitle);
  titleRow->addWidget(lblRatio, 1); // the rest of the row: shown when it holds the text
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addLayout(titleRow);
  texts->addWidget(lblDescription);
  texts->addWidget(lblNotice);

  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(6);
  layout->addWidget(backdrop);
  layout->addLayout(texts, 1);
  layout->addWidget(btnActivate);
  layout->addWidget(btnSettings);
  layout->addWidget(btnDelete);
}

QSize FCTargetListCell::sizeHint() const {
  // A notice takes a line of its own.
  return {360, lblNotice->isVisibleTo(this) ? 70 : 54};
}

// Returns a centred rectangle in a unit square whose longer side is 1. A ratio of 0.5 gives x
// 0.25, y 0, width 0.5, height 1; a ratio of 2 gives x 0, y 0.25, width 1, height 0.5.
QRectF FCTargetListCell::ratioRectangle(float ratio) {
  // Zero, negative, infinite and NaN ratios are drawn as a full square; they would otherwise give
  // an empty, negative or undefined side.
  if (!std::isfinite(ratio) || ratio <= 0.0f)
    ratio = 1.0f;
  double w = 1.0, h = 1.0;
  if (ratio < 1.0f)
    w = ratio;
  else
    h = 1.0 / static_cast<double>(ratio);
  return {0.5 - w * 0.5, 0.5 - h * 0.5, w, h};
}

double FCTargetListCell::ratioLineWidth(bool active) {
  return active ? 3.0 : 1.0;
}

QColor FCTargetListCell::ratioColor(bool active) {
  return active ? QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f)
                : QColor::fromRgbF(0.6f, 0.2f, 0.6f, 1.0f);
}

void FCTargetListCell::updateCell() {
  if (!targetSize)
    return;
  // Ticked when the export writes it, also when every size is written for want of a choice.
  const bool active = fcIsShownSelected(targetSize->id);
  imgRatioRectangle->drawNormalizedRect(ratioRectangle(targetSize->ratio), ratioLineWidth(active),
                                        0.0, ratioColor(active));
  lblTitle->setText(QString::fromStdString(targetSize->title));
  lblTitle->setToolTip(lblTitle->text());
  ratioText_ = QString::fromStdString(targetSize->displayRatio.value_or(""));
  fitRatio();
  lblDescription->setText(QString::fromStdString(targetSize->description));
  lblDescription->setToolTip(lblDescription->text());
  QString notice;
  if (FCSession::current())
    if (const FCTargetPtr target = FCSession::targetById(targetSize->id))
      notice = QString::fromStdString(target->smallerThanRequestedText());
  if (!notice.isEmpty())
    notice[0] = notice[0].toUpper();
  lblNotice->setText(notice);
  lblNotice->setToolTip(notice);
  lblNotice->setVisible(!notice.isEmpty());
  btnActivate->setChecked(active);
}

void FCTargetListCell::fitRatio() {
  const bool fits = lblRatio->width() >= lblRatio->fontMetrics().horizontalAdvance(ratioText_);
  const QString shown = fits ? ratioText_ : QString();
  if (lblRatio->text() != shown)
    lblRatio->setText(shown);
  lblRatio->setToolTip(ratioText_);
}

bool FCTargetListCell::eventFilter(QObject *watched, QEvent *event) {
  if (watched == lblRatio && event->type() == QEvent::Resize)
    fitRatio();
  return QWidget::eventFilter(watched, event);
}

// The click has already flipped the box by itself; the next updateCell sets it from the actual
// selection.
void FCTargetListCell::btnActivatePressed() {
  if (targetSize)
    fcToggleActivation(targetSize->id);
}

// Editing and removing are left to the delegate; without one, or without a size, the click does
// nothing.
void FCTargetListCell::btnSettingsPressed() {
  if (targetSize && delegate)
    delegate->editTargetSize(targetSize);
}

void FCTargetListCell::btnDeletePressed() {
  if (targetSize && delegate)
    delegate->removeTargetSize(targetSize);
}
