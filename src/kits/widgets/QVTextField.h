// SPDX-License-Identifier: Apache-2.0
// A one-line text field that speaks UTF-8 std::string.
#pragma once

#include <QLineEdit>
#include <string>

class QVTextField : public QLineEdit {
  Q_OBJECT

public:
  explicit QVTextField(QWidget *parent = nullptr) : QLineEdit(parent) {}

  std::string stringValue() const { return text().toStdString(); }
  // Shows the beginning of a long text, not its end.
  void setStringValue(const std::string &value) {
    setText(QString::fromStdString(value));
    setCursorPosition(0);
  }
};
