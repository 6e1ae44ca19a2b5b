// SPDX-License-Identifier: Apache-2.0
// A stand-alone button for one target size: pressing it makes the size current and posts
// "FCSession.targetListSelected"; it shows itself selected while its size is the current
// target's. Its title is the size's short ratio text, empty when the size has none.
#pragma once

#include "model/QVTargetSize.h"

#include <QWidget>

class QVRoundedRectButton;

class FCTargetBarButtonVC : public QWidget {
  Q_OBJECT

public:
  explicit FCTargetBarButtonVC(QWidget *parent = nullptr);

  QVRoundedRectButton *btnButton = nullptr;
  QVTargetSizePtr target;

  void btnButtonPressed();

protected:
  void showEvent(QShowEvent *event) override;

private:
  void updateSelection();
};
