// SPDX-License-Identifier: Apache-2.0
// Integer slider with a value label.
#include "kits/widgets/QVSlider.h"

#include <QSignalBlocker>

// Keeps a label in step with the slider and passes each value change on to one handler, both from
// a single valueChanged connection that setup supplies with its targets.
QVSlider::QVSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QSlider::valueChanged, this, [this](int value) {
    updateLabel();
    if (handler_)
      handler_(value);
  });
}

void QVSlider::setup(QLabel *label, int value, int labelOffset, const std::string &labelSuffix,
                     ChangeHandler handler) {
  label_ = label;
  labelOffset_ = labelOffset;
  labelSuffix_ = QString::fromStdString(labelSuffix);
  handler_ = std::move(handler);
  {
    // Blocking signals keeps the initial value from reaching the handler as if the user had moved
    // the slider. It also silences the label update, hence the direct updateLabel call afterwards.
    const QSignalBlocker block(this);
    setValue(value);
  }
  updateLabel();
}

QString QVSlider::labelText() const {
  // The offset affects only the text: value 3 with offset 1 reads 4, while the handler receives 3.
  return QString::number(value() + labelOffset_) + labelSuffix_;
}

void QVSlider::updateLabel() {
  if (label_)
    label_->setText(labelText());
}
