// SPDX-License-Identifier: Apache-2.0
// The target list panel.
#include "ui/targets/FCTargetListVC.h"

#include "kits/common/QVNotify.h"
#include "kits/common/XMain.h"
#include "kits/widgets/QVAlert.h"
#include "kits/widgets/QVTableView.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "session/FCSession.h"
#include "ui/FCSelection.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QString kCellId = QStringLiteral("FCTargetListCell");
}

FCTargetListVC::FCTargetListVC(QWidget *parent) : QWidget(parent) {
  setObjectName("FCTargetListVC");
  // Narrower, a row's title and buttons would run into each other.
  setMinimumWidth(kLeastWidth);

  srcSearch = new QLineEdit(this);
  srcSearch->setObjectName("srcSearch");
  srcSearch->setPlaceholderText(tr("Search"));
  srcSearch->setClearButtonEnabled(true);
  tblTargetList = new QVTableView(this);
  tblTargetList->setObjectName("tblTargetList");
  tblTargetList->setMinimumHeight(120);
  // Said in the list itself: an empty table alone looks like a list that failed to load.
  lblNoMatch = new QLabel(tblTargetList->viewport());
  lblNoMatch->setObjectName("lblNoMatch");
  lblNoMatch->setAlignment(Qt::AlignCenter);
  lblNoMatch->setWordWrap(true);
  lblNoMatch->setTextFormat(Qt::PlainText);
  lblNoMatch->setStyleSheet("color: palette(mid); padding: 12px;");
  lblNoMatch->hide();
  tblTargetList->viewport()->installEventFilter(this);
  btnNew = new QPushButton(tr("New Size…"), this);
  btnNew->setObjectName("btnNew");
  btnNew->setToolTip(tr("Add a target size of your own"));

  auto *top = new QHBoxLayout;
  top->addWidget(srcSearch, 1);
  top->addWidget(btnNew);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  layout->addLayout(top);
  layout->addWidget(tblTargetList, 1);
  // The buttons inside the rows come after the table in Tab order; the new-size button last.
  QWidget::setTabOrder(srcSearch, tblTargetList);

  connect(btnNew, &QPushButton::clicked, this, &FCTargetListVC::btnNewPressed);
  connect(srcSearch, &QLineEdit::textChanged, this, &FCTargetListVC::controlTextDidChange);
  connect(tblTargetList, &QVTableView::selectionDidChange, this,
          &FCTargetListVC::tableViewSelectionDidChange);
  tblTargetList->installEventFilter(this);

  // The view has loaded: table, list, observation.
  tblTargetList->registerCell(kCellId, [] { return new FCTargetListCell; });
  tblTargetList->setDataSource([this] { return static_cast<int>(filteredList().size()); },
                               [this](int row) { return viewForRow(row); });
  QVTargetSizeList::load();
  QPointer<FCTargetListVC> self(this);
  QVNotify::observe(FCNotification::kTargetListChanged, [self] {
    // Never inside the notification: a post may come from the middle of a session update.
    XMain::execute(true, [self] {
      if (self)
        self->reloadData();
    });
  });
  // The current size may change alone (the menu's next format, the reselection after an
  // analysis): the highlight follows it.
  QVNotify::observe(FCNotification::kTargetListSelected, [self] {
    XMain::execute(true, [self] {
      if (self)
        self->showCurrentRow();
    });
  });
  reloadData();
}

std::vector<QVTargetSizePtr> FCTargetListVC::filteredList() const {
  const auto &all = QVTargetSizeList::list;
  if (searchedString.empty())
    return all;
  std::vector<QVTargetSizePtr> found;
  std::copy_if(all.begin(), all.end(), std::back_inserter(found),
               [this](const QVTargetSizePtr &s) { return s && s->matchesSearch(searchedString); });
  return found;
}

FCTargetListCell *FCTargetListVC::cellAt(int row) const {
  return qobject_cast<FCTargetListCell *>(tblTargetList->cellWidget(row, 0));
}

QWidget *FCTargetListVC::viewForRow(int row) {
  const auto list = filteredList();
  auto *cell = qobject_cast<FCTargetListCell *>(tblTargetList->getCell(kCellId));
  if (!cell || row < 0 || row >= static_cast<int>(list.size())) {
    delete cell;
    return nullptr;
  }
  cell->targetSize = list[std::size_t(row)];
  cell->delegate = this;
  cell->updateCell();
  return cell;
}

void FCTargetListVC::reloadData() {
  tblTargetList->reloadData();
  showCurrentRow();
  // Wide enough for every row's title and buttons: a title is never cut, however narrow the
  // window (up to a bound, past which the photo needs the room more).
  int widest = 0;
  for (int row = 0; row < tblTargetList->rowCount(); ++row)
    if (const FCTargetListCell *cell = cellAt(row))
      widest = std::max(widest, cell->minimumSizeHint().width());
  const int chrome = layout()->contentsMargins().left() + layout()->contentsMargins().right() +
                     2 * tblTargetList->frameWidth() +
                     tblTargetList->verticalScrollBar()->sizeHint().width();
  setMinimumWidth(std::clamp(widest + chrome, kLeastWidth, kMostWidth));
  const bool none = !searchedString.empty() && tblTargetList->rowCount() == 0;
  lblNoMatch->setText(none ? tr("No size matches “%1”").arg(QString::fromStdString(searchedString))
                           : QString());
  lblNoMatch->setGeometry(tblTargetList->viewport()->rect());
  lblNoMatch->setVisible(none);
}

int FCTargetListVC::currentSizeRow() const {
  const auto &current = FCSession::currentTargetId();
  if (!current)
    return -1;
  const auto list = filteredList();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] && list[i]->id == *current)
      return int(i);
  return -1;
}

void FCTargetListVC::showCurrentRow() {
  tblTargetList->showRowSelected(currentSizeRow());
}

void FCTargetListVC::controlTextDidChange() {
  searchedString = srcSearch->text().toStdString();
  reloadData();
}

void FCTargetListVC::tableViewSelectionDidChange() {
  const int row = tblTargetList->selectedRow();
  const auto list = filteredList();
  if (row < 0 || row >= static_cast<int>(list.size()))
    return;
  // A row is looked at; its check box ticks it.
  fcMakeCurrent(list[std::size_t(row)]->id);
}

void FCTargetListVC::btnNewPressed() {
  FCTargetSizeVC::openEditor(this);
}

std::string FCTargetListVC::removalHeading(const QVTargetSize &targetSize) {
  if (targetSize.title.empty())
    return "Remove this size?";
  return "Remove the size \u201c" + targetSize.title + "\u201d?";
}

void FCTargetListVC::removeTargetSize(const QVTargetSizePtr &targetSize) {
  if (!targetSize)
    return;
  // The heading names what goes: the size, not the settings.
  if (QVAlert::twoButtons(removalHeading(*targetSize),
                          "Do you really want to remove " + targetSize->title + "?", "Cancel",
                          "Remove", QVAlert::Cancel::first))
    return;
  // Written at once: a removal that waited for the next save came back after a restart.
  QVTargetSizeList::remove(targetSize->id);
  reloadData();
  // With an image open its target goes too, so the size is neither shown nor exported.
  fcTargetSizesChanged();
}

void FCTargetListVC::editTargetSize(const QVTargetSizePtr &targetSize) {
  FCTargetSizeVC::openEditor(this, targetSize, this);
}

void FCTargetListVC::targetSizeSaved(const QVTargetSizePtr &targetSize) {
  const std::size_t before = QVTargetSizeList::list.size();
  QVTargetSizeList::save(targetSize);
  const bool added = QVTargetSizeList::list.size() != before;
  if (added) {
    // A new size sits at the end of the list: show the whole list so it can be seen.
    searchedString.clear();
    srcSearch->clear();
  }
  reloadData();
  // With an image open a new size gets its target at once, placed on the regions found.
  fcTargetSizesChanged();
  // Whoever makes a size means to use it.
  if (added && targetSize)
    fcTickNewSize(targetSize->id);
}

QVTargetSizePtr FCTargetListVC::sizeAtCurrentRow() const {
  const int row = tblTargetList->currentRow();
  const auto list = filteredList();
  if (row < 0 || row >= static_cast<int>(list.size()))
    return nullptr;
  return list[std::size_t(row)];
}

bool FCTargetListVC::eventFilter(QObject *watched, QEvent *event) {
  if (watched == tblTargetList->viewport() && event->type() == QEvent::Resize)
    lblNoMatch->setGeometry(tblTargetList->viewport()->rect());
  if (watched == tblTargetList && event->type() == QEvent::KeyPress) {
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Delete) {
      if (const auto size = sizeAtCurrentRow())
        removeTargetSize(size);
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (const auto size = sizeAtCurrentRow())
        editTargetSize(size);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
