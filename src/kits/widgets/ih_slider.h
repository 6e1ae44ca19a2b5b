// SPDX-License-Identifier: Apache-2.0
// Binds a QSlider and a QLabel to one value: the slider starts at the value, the label shows
// it, and every move of the slider updates value() and the label.
//
// The value is on the caller's scale (defaultValue's). A QSlider moves in whole steps, so one
// step is 10^-decimalDigits of the value: for a zoom of 1.0...10.0 with one decimal the layout
// gives the slider the range 10...100; for a quality of 0...100 with no decimals, 0...100.
// The label shows the value with decimalDigits decimals in the C locale. labelMultiplier says
// by how much the value already scales the quantity it stands for: 100 means the value is a
// percentage, and the label then reads "85 %"; 1 shows the plain number ("2.5").
//
// With a defaultKey the value is read from the preference store at creation (defaultValue
// when absent or unreadable) and written back at each change.
//
// Destroying the binder leaves the slider and the label alone (a new binder may take them).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include <QLabel>
#include <QSlider>

class ih_slider : public QObject {
  Q_OBJECT

public:
  ih_slider(QSlider *control, QLabel *label, const std::optional<std::string> &defaultKey,
            double defaultValue, int decimalDigits, double labelMultiplier);
  ~ih_slider() override;

  double value() const { return value_; }
  // Moves the slider (clamped to its range) and refreshes the label; no valueChanged signal.
  void setValue(double value);
  QString labelText() const;
  // Also called at each change, after the signal.
  void setChangeHandler(std::function<void(double)> handler) { handler_ = std::move(handler); }

  // The slider position for a value and back.
  int toPosition(double value) const;
  double fromPosition(int position) const;

Q_SIGNALS:
  void valueChanged(double value);

private:
  void sliderMoved(int position);
  void updateLabel();

  QPointer<QSlider> control_;
  QPointer<QLabel> label_;
  std::optional<std::string> defaultKey_;
  int decimalDigits_;
  double labelMultiplier_;
  double value_;
  bool settingValue_ = false;
  QMetaObject::Connection connection_;
  std::function<void(double)> handler_;
};
