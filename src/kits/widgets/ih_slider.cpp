// SPDX-License-Identifier: Apache-2.0
// Slider + label binder.
#include "kits/widgets/ih_slider.h"

#include "kits/common/Prefs.h"
#include "kits/common/StrUtils.h"

#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

// Keeps a number, a slider and a label in step along two paths. A value set from code goes through
// setValue, which changes only the slider and the label; a move of the slider goes through
// sliderMoved, which also stores the value, emits the signal and then calls the handler. The
// slider needs its range before construction, since the starting value is clamped to it.
ih_slider::ih_slider(QSlider *control, QLabel *label, const std::optional<std::string> &defaultKey,
                     double defaultValue, int decimalDigits, double labelMultiplier)
    : control_(control), label_(label), defaultKey_(defaultKey),
      decimalDigits_(std::clamp(decimalDigits, 0, 6)), labelMultiplier_(labelMultiplier),
      value_(defaultValue) {
  if (defaultKey_ && !defaultKey_->empty()) {
    double stored = 0.0;
    if (strUt_parseDouble(prefs_getValueString(*defaultKey_, ""), stored) && std::isfinite(stored))
      value_ = stored;
  }
  setValue(value_);
  if (control_)
    connection_ = QObject::connect(control_, &QSlider::valueChanged, this,
                                   [this](int position) { sliderMoved(position); });
}

ih_slider::~ih_slider() {
  QObject::disconnect(connection_);
}

int ih_slider::toPosition(double value) const {
  // With one decimal, 2.54 is 25.4 steps and rounds to position 25, which fromPosition reads back
  // as 2.5.
  const double steps = value * std::pow(10.0, decimalDigits_);
  if (!std::isfinite(steps))
    return 0;
  // The clamp keeps the rounded number within int.
  return static_cast<int>(std::lround(std::clamp(steps, -2.0e9, 2.0e9)));
}

double ih_slider::fromPosition(int position) const {
  return position / std::pow(10.0, decimalDigits_);
}

void ih_slider::setValue(double value) {
  value_ = value;
  // Without a slider the value stays as given, neither clamped nor rounded.
  if (control_) {
    // Otherwise this move would reach sliderMoved, which writes the preference and emits
    // valueChanged.
    const QSignalBlocker block(control_.data());
    control_->setValue(toPosition(value)); // clamped by the slider to its range
    // Keep the value on a step the slider can show, so value() and the label agree with it.
    value_ = fromPosition(control_->value());
  }
  updateLabel();
}

void ih_slider::sliderMoved(int position) {
  value_ = fromPosition(position);
  updateLabel();
  if (defaultKey_ && !defaultKey_->empty())
    prefs_setValueString(*defaultKey_,
                         QLocale::c().toString(value_, 'f', decimalDigits_).toStdString());
  Q_EMIT valueChanged(value_);
  if (handler_)
    handler_(value_);
}

QString ih_slider::labelText() const {
  QString text = QLocale::c().toString(value_, 'f', decimalDigits_);
  // The multiplier only selects the sign and never scales the number.
  if (labelMultiplier_ == 100.0)
    text += QStringLiteral(" %");
  return text;
}

void ih_slider::updateLabel() {
  if (label_)
    label_->setText(labelText());
}
