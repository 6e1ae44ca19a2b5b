// SPDX-License-Identifier: Apache-2.0
// Tabbed panes.
#include "kits/widgets/QVTabView.h"

#include "kits/widgets/QVTabBarView.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

// Keeps a tab bar and a widget stack in step: pane i in panes_ and in the stack belongs to tab i.
// Clicks and the two shortcuts both end in setCurrentIndex, which switches the stack first and
// then the tab's selected flag. The stack holds the current index; nothing else stores it.
QVTabView::QVTabView(QWidget *parent) : QWidget(parent) {
  setObjectName("QVTabView");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *tabsRow = new QHBoxLayout;
  tabBar_ = new QVTabBarView(this);
  tabBar_->setFixedHeight(30);
  tabsRow->addStretch(1);
  tabsRow->addWidget(tabBar_);
  tabsRow->addStretch(1);
  layout->addLayout(tabsRow);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_, 1);

  auto *next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  next->setContext(Qt::WidgetWithChildrenShortcut);
  connect(next, &QShortcut::activated, this, [this] {
    if (count() > 0)
      setCurrentIndex((currentIndex() + 1) % count());
  });
  // With Shift held, Qt reports the Tab key as Key_Backtab.
  auto *previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
  previous->setContext(Qt::WidgetWithChildrenShortcut);
  connect(previous, &QShortcut::activated, this, [this] {
    if (count() > 0)
      setCurrentIndex((currentIndex() + count() - 1) % count());
  });
}

void QVTabView::addTab(const QString &title, int width, const QString &identifier,
                       PaneFactory factory) {
  QWidget *pane = factory ? factory() : nullptr;
  if (!pane)
    pane = new QWidget;
  pane->setObjectName(identifier);
  const int index = count();
  panes_.push_back(pane);
  // Must precede the currentIndex() test below: the stack makes its first widget current, so tab 0
  // is added as selected and later ones are not.
  stack_->addWidget(pane);
  tabBar_->addTab(
      title, index, index == currentIndex(), index,
      [this](const std::any &attached) {
        // The attached object is the tab's index, stored as an int; the cast must name that same
        // type.
        if (const int *i = std::any_cast<int>(&attached))
          setCurrentIndex(*i);
      },
      width);
  // The bar is as wide as its tabs, so it centres above the panes.
  int total = 8;
  for (int i = 0; i < tabBar_->count(); ++i)
    total += tabBar_->tabWidth(i) + 4;
  // Two tabs of 80 and 100 give 8 + 84 + 104 = 196.
  tabBar_->setFixedWidth(total);
}

int QVTabView::currentIndex() const {
  return stack_->currentIndex();
}

void QVTabView::setCurrentIndex(int index) {
  // Also covers the empty view, where no index is valid.
  if (index < 0 || index >= count())
    return;
  stack_->setCurrentIndex(index); // hides the previous pane, shows this one
  tabBar_->setSelectedIndex(index);
}

QWidget *QVTabView::pane(int index) const {
  return index >= 0 && index < count() ? panes_[std::size_t(index)] : nullptr;
}

QWidget *QVTabView::pane(const QString &identifier) const {
  for (QWidget *p : panes_)
    if (p->objectName() == identifier)
      return p;
  return nullptr;
}
