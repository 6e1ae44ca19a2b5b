// SPDX-License-Identifier: Apache-2.0
// The target bar: one tab for each selected target size, titled by its short ratio text (its
// title when it has none), 10 points per character plus 16 wide. The current target's tab is
// drawn selected; clicking a tab makes its size current and posts
// "FCSession.targetListSelected". The bar keeps no state of its own: it is rebuilt from the
// session when it is shown and after each "FCSession.targetListChanged", and refitted to the
// view's size (8 points above and below) every 0.1 s.
#pragma once

#include "kits/common/QVTimer.h"
#include "kits/widgets/QVTabBarView.h"
#include "model/QVTargetSize.h"

#include <QPointer>
#include <QWidget>
#include <any>

class QScrollArea;

class FCTargetBarVC : public QWidget {
  Q_OBJECT

public:
  explicit FCTargetBarVC(QWidget *parent = nullptr);

  // The title and width of the tab of a size: its short title; its title when the short one
  // is absent or blank; its ratio ("16:9") when both are.
  static QString tabTitle(const QVTargetSize &size);
  static int tabWidth(const QString &title);

  // The tab bar shown; none before the first rebuild.
  QVTabBarView *tabBar() const { return tabBar_; }
  QScrollArea *scrScrollView = nullptr;

  QSize sizeHint() const override;

protected:
  void showEvent(QShowEvent *event) override;

private:
  void rebuildTabBar();
  void tabSelected(const std::any &attachedObject);
  void fitTabBar();

  QPointer<QVTabBarView> tabBar_;
  QVTimer timer{0.0};
};
