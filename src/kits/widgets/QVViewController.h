// SPDX-License-Identifier: Apache-2.0
// The base of the application's panels: the life-cycle hooks of a view, called from Qt's show
// and hide events.
//
// At the first show: viewDidLoad, then loaded. At every show (the first included):
// viewWillAppear, then willAppear. At every hide (a tab switch, the window closing):
// viewDidDisappear. Shows and hides that the window system causes on its own (minimising,
// restoring) are not appearances and call nothing.
#pragma once

#include <QWidget>

class QVViewController : public QWidget {
  Q_OBJECT

public:
  explicit QVViewController(QWidget *parent = nullptr) : QWidget(parent) {}

  bool isViewLoaded() const { return viewLoaded_; }

protected:
  virtual void viewDidLoad() {}
  virtual void loaded() {}
  virtual void viewWillAppear() {}
  virtual void willAppear() {}
  virtual void viewDidDisappear() {}

  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  bool viewLoaded_ = false;
};
