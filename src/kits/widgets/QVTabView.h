// SPDX-License-Identifier: Apache-2.0
// Panes under a row of tabs: one pane shown at a time, chosen by clicking its tab (or with
// Ctrl+Tab / Ctrl+Shift+Tab). Panes are made when their tab is added, so the view is sized for
// the largest from the start; they are shown only when their tab is chosen, so a pane's own
// show and hide events mark its appearing and disappearing. The first tab added is chosen.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QStackedWidget;
class QVTabBarView;

class QVTabView : public QWidget {
  Q_OBJECT

public:
  using PaneFactory = std::function<QWidget *()>;

  explicit QVTabView(QWidget *parent = nullptr);

  // Adds a tab titled title, width points wide, whose pane factory makes; the pane's object
  // name becomes identifier.
  void addTab(const QString &title, int width, const QString &identifier, PaneFactory factory);

  int count() const { return static_cast<int>(panes_.size()); }
  int currentIndex() const;
  void setCurrentIndex(int index);
  QWidget *pane(int index) const;
  // The pane with that identifier, or none.
  QWidget *pane(const QString &identifier) const;
  QVTabBarView *tabBar() const { return tabBar_; }

private:
  QVTabBarView *tabBar_ = nullptr;
  QStackedWidget *stack_ = nullptr;
  std::vector<QWidget *> panes_;
};
