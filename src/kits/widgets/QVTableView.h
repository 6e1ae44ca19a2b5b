// SPDX-License-Identifier: Apache-2.0
// A one-column table whose rows are widgets ("cells") made from factories registered under an
// identifier, filled by a data source of two functions: the row count and the cell for a row.
//
// reloadData() asks the data source again and replaces every cell; the selected row stays
// selected when it still exists, and a reload never reports a selection change.
// selectionDidChange is emitted only for changes of the selection that the user (or code
// calling selectRow / clearSelection) makes. Tab moves the keyboard focus out of the table;
// arrow keys move the selection.
#pragma once

#include <QString>
#include <QTableWidget>
#include <functional>
#include <map>

class QVTableView : public QTableWidget {
  Q_OBJECT

public:
  using CellFactory = std::function<QWidget *()>;
  using RowCount = std::function<int()>;
  using ViewForRow = std::function<QWidget *(int row)>;

  explicit QVTableView(QWidget *parent = nullptr);

  void registerCell(const QString &identifier, CellFactory factory);
  // A new cell of that identifier; none when nothing is registered under it.
  QWidget *getCell(const QString &identifier) const;

  void setDataSource(RowCount rowCount, ViewForRow viewForRow);
  void reloadData();

  // The selected row, or -1.
  int selectedRow() const;
  // Selects row (-1: none) and makes it current, as code that shows a state does: no
  // selectionDidChange is emitted, and the row is scrolled into view.
  void showRowSelected(int row);

Q_SIGNALS:
  void selectionDidChange();

private:
  std::map<QString, CellFactory> factories_;
  RowCount rowCount_;
  ViewForRow viewForRow_;
  bool reloading_ = false;
};
