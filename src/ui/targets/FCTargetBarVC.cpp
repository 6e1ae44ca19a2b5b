// SPDX-License-Identifier: Apache-2.0
// The target bar.
#include "ui/targets/FCTargetBarVC.h"

#include "kits/common/QVNotify.h"
#include "kits/common/XMain.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVTabBarView.h"
#include "model/FCNotifications.h"
#include "session/FCSession.h"
#include "ui/FCSelection.h"

#include <QScrollArea>
#include <QShowEvent>
#include <QTextBoundaryFinder>

FCTargetBarVC::FCTargetBarVC(QWidget *parent) : QWidget(parent) {
  setObjectName("FCTargetBarVC");
  setMinimumHeight(44);
  scrScrollView = new QScrollArea(this);
  scrScrollView->setFrameShape(QFrame::NoFrame);
  scrScrollView->setFocusPolicy(Qt::NoFocus);
  scrScrollView->setGeometry(rect());

  // The view has loaded.
  rebuildTabBar();
  scrScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPointer<FCTargetBarVC> self(this);
  // A change of the current size alone (the menu's next format, the reselection after an
  // analysis) must show in the bar as it does in the preview.
  for (const char *keyword :
       {FCNotification::kTargetListChanged, FCNotification::kTargetListSelected})
    QVNotify::observe(keyword, [self] {
      XMain::execute(true, [self] {
        if (self)
          self->rebuildTabBar();
      });
    });
}

QSize FCTargetBarVC::sizeHint() const {
  return {600, 50};
}

QString FCTargetBarVC::tabTitle(const QVTargetSize &size) {
  // A blank short title counts as none (the editor stores its empty field as one): an empty
  // tab cannot be told from another or read by a screen reader.
  const auto blank = [](const QString &t) { return t.trimmed().isEmpty(); };
  const QString shortTitle = QString::fromStdString(size.displayRatio.value_or(""));
  if (!blank(shortTitle))
    return shortTitle;
  const QString title = QString::fromStdString(size.title);
  if (!blank(title))
    return title;
  return QString::fromStdString(QVImageHelper::getReadableRatio(QSizeF(double(size.ratio), 1.0)));
}

int FCTargetBarVC::tabWidth(const QString &title) {
  // Characters as the user sees them: "é" written as e + combining accent counts once.
  int characters = 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
  while (finder.toNextBoundary() != -1)
    ++characters;
  return characters * 10 + 16;
}

void FCTargetBarVC::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!event->spontaneous())
    rebuildTabBar();
}

void FCTargetBarVC::rebuildTabBar() {
  if (tabBar_) {
    tabBar_->hide();
    tabBar_->deleteLater(); // it may be the sender of the click that led here
  }
  tabBar_ = new QVTabBarView(QRect(0, 8, width(), height() - 16), this);
  tabBar_->show();
  QPointer<FCTargetBarVC> self(this);
  timer.loop("", 0.1, 0.0, false, [self] {
    if (self)
      self->fitTabBar();
  });

  // The sizes shown ticked, photo or not: before the first photo of a first start, every size.
  const std::optional<std::string> &current = FCSession::currentTargetId();
  int index = 0;
  for (const QVTargetSizePtr &size : fcShownSizes()) {
    const QString title = tabTitle(*size);
    const bool selected = current && *current == size->id;
    tabBar_->addTab(
        title, index++, selected, size,
        [self](const std::any &attached) {
          if (self)
            self->tabSelected(attached);
        },
        tabWidth(title));
  }
}

void FCTargetBarVC::tabSelected(const std::any &attachedObject) {
  const auto *size = std::any_cast<QVTargetSizePtr>(&attachedObject);
  if (!size || !*size)
    return;
  // Only what is shown changes: a tab stands for a size already exported, and a click that
  // ticked it would turn "every size" into a selection of one.
  fcMakeCurrent((*size)->id);
}

void FCTargetBarVC::fitTabBar() {
  scrScrollView->setGeometry(rect());
  if (!tabBar_)
    return;
  tabBar_->setGeometry(0, 8, width(), height() - 16);
  tabBar_->updateGeometry();
}
