// SPDX-License-Identifier: Apache-2.0
// The target list panel: a search field over a table with one row per target size of the
// list, in list order, filtered by the search text as the user types. Selecting a row (with the
// mouse or the arrow keys) makes its size current, and the highlighted row follows the current
// size wherever it changes; each row's check box ticks the size for the bar and the export,
// and its buttons edit and remove it; a button adds a new size.
//
// The panel loads the target size list when it is built and reloads its rows, on the next
// main-loop turn, whenever "FCSession.targetListChanged" is posted.
//
// Keyboard: Tab reaches the search field, the table, the rows' buttons and the new-size button;
// arrow keys move the row selection (and so the current size); Delete removes the current
// row's size after the same question as the remove button; Return opens the editor on it.
#pragma once

#include "ui/targets/FCTargetListCell.h"
#include "ui/targets/FCTargetSizeVC.h"

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVTableView;

class FCTargetListVC : public QWidget,
                       public FCTargetListCellDelegate,
                       public FCTargetSizeVCDelegate {
  Q_OBJECT

public:
  explicit FCTargetListVC(QWidget *parent = nullptr);

  // Outlets.
  QLineEdit *srcSearch = nullptr;
  QVTableView *tblTargetList = nullptr;
  QPushButton *btnNew = nullptr;
  // "No size matches …", over the table while a search finds nothing.
  QLabel *lblNoMatch = nullptr;

  // The search text last taken from the field.
  std::string searchedString;

  // The panel's least width lies between these, as its longest row asks.
  static constexpr int kLeastWidth = 300;
  static constexpr int kMostWidth = 460;

  // The sizes shown: the whole list for an empty search text, else those matching it.
  std::vector<QVTargetSizePtr> filteredList() const;
  // The cell shown in a row, or none.
  FCTargetListCell *cellAt(int row) const;
  // The row of the current size among those shown, or -1.
  int currentSizeRow() const;

  // Actions.
  void controlTextDidChange();
  void tableViewSelectionDidChange();
  void btnNewPressed();
  void reloadData();

  // The removal question's heading: "Remove the size “Square”?".
  static std::string removalHeading(const QVTargetSize &targetSize);

  // FCTargetListCellDelegate
  void removeTargetSize(const QVTargetSizePtr &targetSize) override;
  void editTargetSize(const QVTargetSizePtr &targetSize) override;
  // FCTargetSizeVCDelegate
  void targetSizeSaved(const QVTargetSizePtr &targetSize) override;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QWidget *viewForRow(int row);
  void showCurrentRow();
  QVTargetSizePtr sizeAtCurrentRow() const;
};
