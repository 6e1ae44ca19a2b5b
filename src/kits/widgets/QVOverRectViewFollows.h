// SPDX-License-Identifier: Apache-2.0
// An overlay that keeps its frame on top of another widget, re-reading that widget's position
// four times a second (after layout changes, scrolling, window resizes).
#pragma once

#include "kits/common/QVTimer.h"
#include "kits/widgets/QVOverRectView.h"

#include <QPointer>
#include <memory>

class QVOverRectViewFollows : public QVOverRectView {
  Q_OBJECT

public:
  // Frame (0, 0, 10, 10), nothing followed.
  explicit QVOverRectViewFollows(QWidget *parent = nullptr);
  QVOverRectViewFollows(const QRect &frame, QWidget *parent = nullptr);
  ~QVOverRectViewFollows() override;

  // Starts following item, replacing any earlier one. The first move happens at the first tick
  // (0.25 s later). The item's rectangle is mapped into this overlay's parent coordinates
  // (window coordinates for a top-level overlay).
  void follow(QWidget *item);

  QWidget *itemToFollow() const { return itemToFollow_; }
  // One tick of the following: moves onto the item now (nothing when there is none).
  void followTick();

private:
  QPointer<QWidget> itemToFollow_;
  std::unique_ptr<QVTimer> followTimer_;
};
