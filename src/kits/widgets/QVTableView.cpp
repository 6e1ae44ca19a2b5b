// SPDX-License-Identifier: Apache-2.0
// Table of widget cells.
#include "kits/widgets/QVTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <algorithm>

// Shows one widget per row and rebuilds them all from the data source on reloadData. Every
// selection change passes through one connection, which emits selectionDidChange unless reloading_
// is set; reloadData and showRowSelected set that flag around their own changes. setDataSource
// only stores the two functions, so reloadData has to follow for rows to appear.
QVTableView::QVTableView(QWidget *parent) : QTableWidget(parent) {
  setColumnCount(1);
  horizontalHeader()->setVisible(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  verticalHeader()->setVisible(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setShowGrid(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!reloading_)
      Q_EMIT selectionDidChange();
  });
}

void QVTableView::registerCell(const QString &identifier, CellFactory factory) {
  factories_[identifier] = std::move(factory);
}

QWidget *QVTableView::getCell(const QString &identifier) const {
  const auto it = factories_.find(identifier);
  // An empty factory counts as unregistered, because calling an empty std::function throws.
  return it != factories_.end() && it->second ? it->second() : nullptr;
}

void QVTableView::setDataSource(RowCount rowCount, ViewForRow viewForRow) {
  rowCount_ = std::move(rowCount);
  viewForRow_ = std::move(viewForRow);
}

int QVTableView::selectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void QVTableView::showRowSelected(int row) {
  // Restores the earlier value rather than false, so a call made from within a reload does not let
  // signals out early.
  const bool wasReloading = reloading_;
  reloading_ = true;
  if (row >= 0 && row < rowCount()) {
    selectRow(row);
    // NoUpdate moves the current cell, where arrow keys start, without altering the selection.
    selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
    scrollTo(model()->index(row, 0));
  } else {
    clearSelection();
  }
  reloading_ = wasReloading;
}

void QVTableView::reloadData() {
  reloading_ = true;
  // Both positions are read before clearContents and setRowCount, which can discard them.
  const int selected = selectedRow();
  const int current = currentRow();
  const int n = rowCount_ ? std::max(0, rowCount_()) : 0;
  clearContents();
  setRowCount(n);
  for (int row = 0; row < n; ++row) {
    QWidget *cell = viewForRow_ ? viewForRow_(row) : nullptr;
    if (!cell) {
      removeCellWidget(row, 0);
      continue;
    }
    // The table takes ownership of the cell and disposes of the one it replaces, so viewForRow_
    // must return a new widget each time.
    setCellWidget(row, 0, cell);
    // A widget without a size hint reports -1, in which case its minimum height decides.
    setRowHeight(row, std::max(cell->sizeHint().height(), cell->minimumHeight()));
  }
  // The items make rows selectable; the cells draw the content.
  for (int row = 0; row < n; ++row)
    if (!item(row, 0))
      setItem(row, 0, new QTableWidgetItem);
  if (selected >= 0 && selected < n)
    selectRow(selected);
  else
    clearSelection();
  // Comes after selectRow, which moves the current cell as well.
  if (current >= 0 && current < n)
    selectionModel()->setCurrentIndex(model()->index(current, 0), QItemSelectionModel::NoUpdate);
  reloading_ = false;
}
