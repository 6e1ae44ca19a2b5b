// SPDX-License-Identifier: Apache-2.0
// Row of tabs.
#include "kits/widgets/QVTabBarView.h"

#include "kits/widgets/QVRoundedRectButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>

namespace {
// Scrolls the bar so a tab that receives keyboard focus is visible.
class FocusFollower : public QObject {
public:
  // The button passed as parent owns the filter, so it goes away with its tab and needs no cleanup
  // of its own.
  FocusFollower(QScrollArea *area, QObject *parent) : QObject(parent), area_(area) {}

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    // The event is only observed: returning false lets the tab handle its focus change as usual.
    if (event->type() == QEvent::FocusIn)
      if (auto *w = qobject_cast<QWidget *>(watched))
        area_->ensureWidgetVisible(w, 8, 0);
    return false;
  }

private:
  QScrollArea *area_;
};
} // namespace

QVTabBarView::QVTabBarView(QWidget *parent) : QWidget(parent) {
  build();
}

QVTabBarView::QVTabBarView(const QRect &frame, QWidget *parent) : QWidget(parent) {
  build();
  setGeometry(frame);
}

// Both constructors run this once, before anything else, because the other methods use
// scrollArea_, row_ and the two cues without null checks.
void QVTabBarView::build() {
  setObjectName("QVTabBarView");
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content fills the viewport but is not squeezed below its minimum width, so fixed-width
  // tabs that do not fit give the hidden scroll bar a range to move in.
  scrollArea_->setWidgetResizable(true);
  scrollArea_->setFocusPolicy(Qt::NoFocus);
  scrollArea_->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  row_ = new QHBoxLayout(content_);
  row_->setContentsMargins(4, 0, 4, 0);
  row_->setSpacing(4);
  // Takes up spare width so that tabs pack to the left. addTab inserts at positions up to count(),
  // which are all before it.
  row_->addStretch(1);
  scrollArea_->setWidget(content_);
  // Both are watched: the viewport for wheel turns and a changed visible width, the content for a
  // changed row width.
  scrollArea_->viewport()->installEventFilter(this);
  content_->installEventFilter(this);
  outer->addWidget(scrollArea_);

  // The cues: an arrow over each end, shown while tabs lie beyond it.
  const auto makeCue = [this](const QString &arrow, int direction) {
    // The cue is a child of the bar and in no layout, so it floats over the row and stays put
    // while the tabs scroll.
    auto *cue = new QToolButton(this);
    cue->setText(arrow);
    cue->setAutoRaise(true);
    cue->setFocusPolicy(Qt::NoFocus);
    cue->setToolTip(direction < 0 ? tr("More formats to the left")
                                  : tr("More formats to the right"));
    cue->setStyleSheet(
        QStringLiteral("QToolButton { background: palette(window); border: 1px solid palette(mid);"
                       " border-radius: 4px; font-weight: bold; padding: 0 3px; }"));
    cue->hide();
    connect(cue, &QToolButton::clicked, this, [this, direction] {
      QScrollBar *bar = scrollArea_->horizontalScrollBar();
      // Half a viewport per click, but at least 40: a viewport of 300 moves by 150, one of 60 by
      // 40. The scroll bar clamps the result to its range.
      bar->setValue(bar->value() + direction * std::max(40, scrollArea_->viewport()->width() / 2));
    });
    return cue;
  };
  moreBefore_ = makeCue(QStringLiteral("‹"), -1);
  moreBefore_->setObjectName("moreBefore");
  moreAfter_ = makeCue(QStringLiteral("›"), 1);
  moreAfter_->setObjectName("moreAfter");
  QScrollBar *bar = scrollArea_->horizontalScrollBar();
  // Connected only now, since updateCues uses both cues.
  connect(bar, &QScrollBar::valueChanged, this, [this] { updateCues(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { updateCues(); });
}

bool QVTabBarView::hasMoreBefore() const {
  const QScrollBar *bar = scrollArea_->horizontalScrollBar();
  return bar->value() > bar->minimum();
}

bool QVTabBarView::hasMoreAfter() const {
  const QScrollBar *bar = scrollArea_->horizontalScrollBar();
  return bar->value() < bar->maximum();
}

// Places the cues by hand, as no layout does it. It runs on scrolling, on a changed scroll range
// and at the end of revealSelected, which follows resizes.
void QVTabBarView::updateCues() {
  const int h = std::max(0, height());
  // At most 22 wide, and no more than a quarter of a narrow bar: a width of 200 gives 22, a width
  // of 60 gives 15.
  const int w = std::min(22, std::max(0, width() / 4));
  moreBefore_->setGeometry(0, 0, w, h);
  moreAfter_->setGeometry(std::max(0, width() - w), 0, w, h);
  moreBefore_->setVisible(hasMoreBefore());
  moreAfter_->setVisible(hasMoreAfter());
  moreBefore_->raise();
  moreAfter_->raise();
}

// With no tab selected, selectedIndex() is -1 and tabButton returns null: nothing scrolls, but the
// cues are still brought up to date.
void QVTabBarView::revealSelected() {
  // Clear of the cues, so the selected tab is never under an arrow.
  if (auto *b = tabButton(selectedIndex()))
    scrollArea_->ensureWidgetVisible(b, 28, 0);
  updateCues();
}

void QVTabBarView::addTab(const QString &title, int index, bool selected, std::any attachedObject,
                          Action action, int width) {
  index = std::clamp(index, 0, count());
  auto *button = new QVRoundedRectButton(title, content_);
  button->setFixedWidth(std::max(0, width));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  // Other tabs keep their flags, so two tabs added as selected both stay so and selectedIndex()
  // reports the first.
  button->setSelected(selected);
  button->installEventFilter(new FocusFollower(scrollArea_, button));
  // The handler finds its tab by button, not by a stored index, because later inserts shift
  // positions: a tab added at 0 sits at 1 once another is added at 0.
  connect(button, &QAbstractButton::clicked, this, [this, button] {
    const auto it = std::find_if(tabs_.begin(), tabs_.end(),
                                 [button](const Tab &t) { return t.button == button; });
    if (it != tabs_.end())
      clickTab(static_cast<int>(it - tabs_.begin()));
  });
  // tabs_ and row_ take the same index, which keeps a tab's number equal to its place on screen.
  tabs_.insert(tabs_.begin() + index, Tab{button, std::move(attachedObject), std::move(action)});
  row_->insertWidget(index, button); // the stretch stays last
  // Keyboard order follows the visual order.
  for (int i = 1; i < count(); ++i)
    QWidget::setTabOrder(tabs_[std::size_t(i - 1)].button, tabs_[std::size_t(i)].button);
  if (selected)
    revealSelected();
}

QVRoundedRectButton *QVTabBarView::tabButton(int index) const {
  return index >= 0 && index < count() ? tabs_[std::size_t(index)].button : nullptr;
}

QString QVTabBarView::tabTitle(int index) const {
  const auto *b = tabButton(index);
  return b ? b->text() : QString();
}

int QVTabBarView::tabWidth(int index) const {
  const auto *b = tabButton(index);
  // addTab fixed the width, so the minimum is the requested width even before the row is laid out.
  return b ? b->minimumWidth() : 0;
}

bool QVTabBarView::isTabSelected(int index) const {
  const auto *b = tabButton(index);
  return b && b->selected();
}

int QVTabBarView::selectedIndex() const {
  for (int i = 0; i < count(); ++i)
    if (isTabSelected(i))
      return i;
  return -1;
}

void QVTabBarView::setSelectedIndex(int index) {
  // An index that matches no tab, such as -1, clears every flag.
  for (int i = 0; i < count(); ++i)
    tabs_[std::size_t(i)].button->setSelected(i == index);
  revealSelected();
}

void QVTabBarView::clickTab(int index) {
  if (index < 0 || index >= count())
    return;
  // Copies: the action may rebuild or destroy this bar.
  const Action action = tabs_[std::size_t(index)].action;
  // After the action has run no member may be touched, since this bar may be gone.
  const std::any attached = tabs_[std::size_t(index)].attachedObject;
  if (action)
    action(attached);
}

bool QVTabBarView::eventFilter(QObject *watched, QEvent *event) {
  // Before the row is laid out every tab sits at 0: the selected one is brought into view
  // again once the sizes are real.
  if ((watched == content_ || watched == scrollArea_->viewport()) &&
      event->type() == QEvent::Resize)
    QMetaObject::invokeMethod(
        this, [this] { revealSelected(); }, Qt::QueuedConnection);
  if (watched == scrollArea_->viewport() && event->type() == QEvent::Wheel) {
    // A vertical wheel scrolls the row sideways: there is nothing to scroll vertically.
    const QPoint d = static_cast<QWheelEvent *>(event)->angleDelta();
    QScrollBar *bar = scrollArea_->horizontalScrollBar();
    // A horizontal delta takes precedence over a vertical one. With d = (0, -120) the value grows
    // by 60, moving the view to the right.
    bar->setValue(bar->value() - (d.x() != 0 ? d.x() : d.y()) / 2);
    // Consumed here, so the scroll area does not handle the same wheel turn again.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
