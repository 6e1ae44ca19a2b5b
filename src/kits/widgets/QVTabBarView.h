// SPDX-License-Identifier: Apache-2.0
// A horizontal row of tabs, each a rounded button of a given width with a title, a selected
// flag and an attached object that its action receives when the tab is clicked. Tabs that do
// not fit scroll sideways (mouse wheel, or keyboard focus moving onto them); no scroll bar is
// shown, but an arrow at each end that has more tabs beyond it says so (and scrolls there when
// clicked). The selected tab is kept in view whenever the bar or its row changes size, so it is
// visible once laid out, not only where it would have been before. The bar never changes its tabs'
// selected flags on its own: whoever built the bar decides, in the action, what a click means
// (setSelectedIndex, or a rebuild).
#pragma once

#include <QRect>
#include <QWidget>
#include <any>
#include <functional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVRoundedRectButton;

class QVTabBarView : public QWidget {
  Q_OBJECT

public:
  using Action = std::function<void(const std::any &attachedObject)>;

  explicit QVTabBarView(QWidget *parent = nullptr);
  // Placed at frame inside parent (for bars that their owner positions by hand).
  QVTabBarView(const QRect &frame, QWidget *parent);

  // Inserts a tab at index (clamped to 0...count). width is in points; the tab keeps it.
  void addTab(const QString &title, int index, bool selected, std::any attachedObject,
              Action action, int width);

  int count() const { return static_cast<int>(tabs_.size()); }
  QVRoundedRectButton *tabButton(int index) const;
  QString tabTitle(int index) const;
  int tabWidth(int index) const;
  bool isTabSelected(int index) const;
  // The first selected tab, or -1.
  int selectedIndex() const;
  // Selects exactly that tab (-1: none) and scrolls it into view.
  void setSelectedIndex(int index);
  // What a click does: the tab's action with its attached object.
  void clickTab(int index);
  // Whether tabs lie beyond the left or the right edge (the arrows there are shown).
  bool hasMoreBefore() const;
  bool hasMoreAfter() const;
  QWidget *moreBeforeCue() const { return moreBefore_; }
  QWidget *moreAfterCue() const { return moreAfter_; }
  QScrollArea *scrollArea() const { return scrollArea_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct Tab {
    QVRoundedRectButton *button = nullptr;
    std::any attachedObject;
    Action action;
  };
  void build();
  void revealSelected();
  void updateCues();

  QScrollArea *scrollArea_ = nullptr;
  QWidget *content_ = nullptr;
  QHBoxLayout *row_ = nullptr;
  std::vector<Tab> tabs_;
  QWidget *moreBefore_ = nullptr;
  QWidget *moreAfter_ = nullptr;
};
