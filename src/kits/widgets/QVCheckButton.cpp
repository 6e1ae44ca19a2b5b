// SPDX-License-Identifier: Apache-2.0
// Check box with a change handler; check helpers.
#include "kits/widgets/QVCheckButton.h"

#include <QSignalBlocker>

QVCheckButton::QVCheckButton(const QString &text, QWidget *parent) : QCheckBox(text, parent) {
  // clicked is the user's change only: programmatic states never reach the handler.
  connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
    if (handler_)
      handler_(checked);
  });
}

void QVCheckButton::setup(bool state, ChangeHandler handler) {
  handler_ = std::move(handler);
  ih_setCheck(this, state);
}

void ih_setCheck(QAbstractButton *checkBtn, bool selected) {
  if (!checkBtn)
    return;
  const QSignalBlocker block(checkBtn);
  const bool exclusive = checkBtn->autoExclusive();
  checkBtn->setAutoExclusive(false);
  checkBtn->setChecked(selected);
  checkBtn->setAutoExclusive(exclusive);
}

bool ih_getCheck(const QAbstractButton *checkBtn) {
  return checkBtn && checkBtn->isChecked();
}
