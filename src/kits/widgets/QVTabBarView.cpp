// Row of tabs.
#include "kits/widgets/QVTabBarView.h"

#include "kits/widgets/QVRoundedRectButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace {
// Scrolls the bar so a tab that receives keyboard focus is visible.
class FocusFollower : public QObject {
public:
  FocusFollower(QScrollArea *area, QObject *parent) : QObject(parent), area_(area) {}

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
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

void QVTabBarView::build() {
  setObjectName("QVTabBarView");
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea_->setWidgetResizable(true);
  scrollArea_->setFocusPolicy(Qt::NoFocus);
  scrollArea_->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  row_ = new QHBoxLayout(content_);
  row_->setContentsMargins(4, 0, 4, 0);
  row_->setSpacing(4);
  row_->addStretch(1);
  scrollArea_->setWidget(content_);
  scrollArea_->viewport()->installEventFilter(this);
  outer->addWidget(scrollArea_);
}

void QVTabBarView::addTab(const QString &title, int index, bool selected, std::any attachedObject,
                          Action action, int width) {
  index = std::clamp(index, 0, count());
  auto *button = new QVRoundedRectButton(title, content_);
  button->setFixedWidth(std::max(0, width));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  button->setSelected(selected);
  button->installEventFilter(new FocusFollower(scrollArea_, button));
  connect(button, &QAbstractButton::clicked, this, [this, button] {
    const auto it = std::find_if(tabs_.begin(), tabs_.end(),
                                 [button](const Tab &t) { return t.button == button; });
    if (it != tabs_.end())
      clickTab(static_cast<int>(it - tabs_.begin()));
  });
  tabs_.insert(tabs_.begin() + index, Tab{button, std::move(attachedObject), std::move(action)});
  row_->insertWidget(index, button); // the stretch stays last
  // Keyboard order follows the visual order.
  for (int i = 1; i < count(); ++i)
    QWidget::setTabOrder(tabs_[std::size_t(i - 1)].button, tabs_[std::size_t(i)].button);
  if (selected)
    scrollArea_->ensureWidgetVisible(button, 8, 0);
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
  for (int i = 0; i < count(); ++i)
    tabs_[std::size_t(i)].button->setSelected(i == index);
  if (auto *b = tabButton(index))
    scrollArea_->ensureWidgetVisible(b, 8, 0);
}

void QVTabBarView::clickTab(int index) {
  if (index < 0 || index >= count())
    return;
  // Copies: the action may rebuild or destroy this bar.
  const Action action = tabs_[std::size_t(index)].action;
  const std::any attached = tabs_[std::size_t(index)].attachedObject;
  if (action)
    action(attached);
}

bool QVTabBarView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == scrollArea_->viewport() && event->type() == QEvent::Wheel) {
    // A vertical wheel scrolls the row sideways: there is nothing to scroll vertically.
    const QPoint d = static_cast<QWheelEvent *>(event)->angleDelta();
    QScrollBar *bar = scrollArea_->horizontalScrollBar();
    bar->setValue(bar->value() - (d.x() != 0 ? d.x() : d.y()) / 2);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
