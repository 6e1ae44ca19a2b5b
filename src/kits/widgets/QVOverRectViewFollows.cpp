// SPDX-License-Identifier: Apache-2.0
// Overlay following another widget's position.
#include "kits/widgets/QVOverRectViewFollows.h"

QVOverRectViewFollows::QVOverRectViewFollows(QWidget *parent)
    : QVOverRectViewFollows(QRect(0, 0, 10, 10), parent) {}

QVOverRectViewFollows::QVOverRectViewFollows(const QRect &frame, QWidget *parent)
    : QVOverRectView(frame, parent) {}

QVOverRectViewFollows::~QVOverRectViewFollows() {
  if (followTimer_)
    followTimer_->stop();
}

void QVOverRectViewFollows::follow(QWidget *item) {
  if (followTimer_)
    followTimer_->stop();
  followTimer_ = std::make_unique<QVTimer>(0.0);
  itemToFollow_ = item;
  followTimer_->loop("", 0.25, 0.0, false, [this] { followTick(); });
}

void QVOverRectViewFollows::followTick() {
  QWidget *item = itemToFollow_;
  if (!item)
    return;
  const QRect inWindow(item->mapTo(item->window(), QPoint(0, 0)), item->size());
  QWidget *p = parentWidget();
  if (p && p->window() == item->window()) {
    // In the parent's own coordinates, so the overlay lies exactly on the item whatever the
    // parent's place in the window.
    setGeometry(QRect(p->mapFrom(item->window(), inWindow.topLeft()), inWindow.size()));
  } else {
    setGeometry(inWindow);
  }
}
