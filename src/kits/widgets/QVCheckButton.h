// SPDX-License-Identifier: Apache-2.0
// A check box that reports each change of its state to one handler, plus the two helpers that
// set and read the state of any check box or radio button.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <functional>

class QVCheckButton : public QCheckBox {
  Q_OBJECT

public:
  using ChangeHandler = std::function<void(bool state)>;

  explicit QVCheckButton(const QString &text = QString(), QWidget *parent = nullptr);

  // Shows state (without calling any handler) and makes handler the one receiver of the
  // user's changes; a later setup replaces both.
  void setup(bool state, ChangeHandler handler);

private:
  ChangeHandler handler_;
};

// Turns a check box or radio button on or off without emitting clicked. A radio button of an
// exclusive group can be turned off too, so a form can show "none of these".
void ih_setCheck(QAbstractButton *checkBtn, bool selected);
bool ih_getCheck(const QAbstractButton *checkBtn);
