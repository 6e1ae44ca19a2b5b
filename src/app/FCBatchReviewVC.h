// SPDX-License-Identifier: Apache-2.0
// The review of a batch before its export (when the settings ask for one): the photos are
// opened one after the other in the main window, where every crop can be adjusted as for a
// single photo; the review shows the current photo's crops side by side, and "Export All"
// writes the whole batch with the adjusted crops. It is a small window beside the main one,
// not modal: the main window is where the crops are adjusted.
#pragma once

#include "kits/common/QVNotify.h"
#include "session/FCIntake.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QHBoxLayout;
class QScrollArea;

class FCBatchReviewVC : public QDialog {
  Q_OBJECT

public:
  // open: shows one file in the main window (the intake's single-image run); exportAll: the
  // reviewed batch run.
  using Open = std::function<void(const fs::path &url)>;
  using ExportAll = std::function<void(const std::vector<fs::path> &, FCBatchAdjustments)>;
  FCBatchReviewVC(std::vector<fs::path> urls, Open open, ExportAll exportAll,
                  QWidget *parent = nullptr);

  // Opens a review over the main window; it deletes itself when closed.
  static FCBatchReviewVC *start(std::vector<fs::path> urls, Open open, ExportAll exportAll);

  QLabel *lblPosition = nullptr;
  QWidget *crops = nullptr; // one picture per crop of the photo on show
  QPushButton *btnPrevious = nullptr;
  QPushButton *btnNext = nullptr;
  QPushButton *btnExportAll = nullptr;
  QPushButton *btnCancel = nullptr;

  int index() const { return index_; }
  const FCBatchAdjustments &adjustments() const { return adjustments_; }
  // "Photo 2 of 5: beach.jpg"
  static QString positionText(int index, int count, const fs::path &url);

  void btnPreviousPressed();
  void btnNextPressed();
  void btnExportAllPressed();

private:
  void showPhoto(int index);
  // The current photo's crops as the user left them.
  void keepAdjustments();
  void refreshCrops();

  std::vector<fs::path> urls_;
  Open open_;
  ExportAll exportAll_;
  int index_ = -1;
  FCBatchAdjustments adjustments_;
  QHBoxLayout *cropRow_ = nullptr;
  QTimer refresh_;
  std::vector<std::unique_ptr<QVNotify::Subscription>> subscriptions_;
};
