// SPDX-License-Identifier: Apache-2.0
// A stand-alone target button.
#include "ui/targets/FCTargetBarButtonVC.h"

#include "kits/common/QVNotify.h"
#include "kits/common/XMain.h"
#include "kits/widgets/QVRoundedRectButton.h"
#include "model/FCNotifications.h"
#include "session/FCSession.h"
#include "ui/FCSelection.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>

FCTargetBarButtonVC::FCTargetBarButtonVC(QWidget *parent) : QWidget(parent) {
  setObjectName("FCTargetBarButtonVC");
  btnButton = new QVRoundedRectButton(QString(), this);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(btnButton);
  connect(btnButton, &QPushButton::clicked, this, &FCTargetBarButtonVC::btnButtonPressed);

  // The view has loaded. A post from a worker thread must not touch the button there: the
  // update runs at once on the main thread and is handed to it from any other.
  QPointer<FCTargetBarButtonVC> self(this);
  const auto update = [self] {
    XMain::execute([self] {
      if (self)
        self->updateSelection();
    });
  };
  QVNotify::observe(FCNotification::kTargetListSelected, update);
  QVNotify::observe(FCNotification::kTargetListChanged, update);
}

void FCTargetBarButtonVC::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (event->spontaneous() || !target)
    return;
  updateSelection();
  btnButton->setText(QString::fromStdString(target->displayRatio.value_or("")));
}

void FCTargetBarButtonVC::btnButtonPressed() {
  if (!target)
    return;
  fcMakeCurrent(target->id);
}

void FCTargetBarButtonVC::updateSelection() {
  if (!target)
    return;
  // The same test as the bar's: the current target is of this size.
  const FCTargetPtr current = FCSession::currentTarget();
  btnButton->setSelected(current && current->targetSize->id == target->id);
}
