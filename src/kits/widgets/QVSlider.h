// SPDX-License-Identifier: Apache-2.0
// A horizontal integer slider with a value label. setup() places the slider, binds the label
// and names the one handler of the user's changes.
//
// The label shows the slider's value plus labelOffset, followed by labelSuffix ("80", or
// "80 px" with the suffix " px").
#pragma once

#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <functional>
#include <string>

class QVSlider : public QSlider {
  Q_OBJECT

public:
  using ChangeHandler = std::function<void(int value)>;

  explicit QVSlider(QWidget *parent = nullptr);

  // Moves the slider to value (clamped to its range) without calling any handler, and
  // replaces the label, the label settings and the handler.
  void setup(QLabel *label, int value, int labelOffset, const std::string &labelSuffix,
             ChangeHandler handler);

  QString labelText() const;

private:
  void updateLabel();

  QPointer<QLabel> label_;
  int labelOffset_ = 0;
  QString labelSuffix_;
  ChangeHandler handler_;
};
