// SPDX-License-Identifier: Apache-2.0
// View life-cycle hooks.
#include "kits/widgets/QVViewController.h"

#include <QHideEvent>
#include <QShowEvent>

// Each event goes to QWidget first, then to the hooks; viewLoaded_ is set before viewDidLoad runs,
// so a show nested inside it cannot load twice.
void QVViewController::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (event->spontaneous())
    return;
  if (!viewLoaded_) {
    viewLoaded_ = true;
    viewDidLoad();
    loaded();
  }
  viewWillAppear();
  willAppear();
}

void QVViewController::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous())
    viewDidDisappear();
}
