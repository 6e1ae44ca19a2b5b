// SPDX-License-Identifier: Apache-2.0
// The review of a batch before its export (when the settings ask for one): the photos are
// opened one after the other in the main window, where every crop can be adjusted as for a
// single photo; the review shows the current photo's crops side by side, and "Export All"
// writes the whole batch with the adjusted crops. It is a small window beside the main one,
// not modal: the main window is where the crops are adjusted.
#pragma once

#include "kits/common/QVNotify.h"
#include "session/FCIntake.h"
#include "session/FCSession.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QHBoxLayout;
class QScrollArea;

class FCBatchReviewVC : public QDialog {
  Q_OBJECT

public:
  // open: shows one file in the main window (the intake's single-image run), and calls
  // refused with the reason when the file does not open; exportAll: the reviewed batch run.
  using Refused = std::function<void(const std::string &why)>;
  using Open = std::function<void(const fs::path &url, Refused refused)>;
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
  // The crops adjusted so far, by file: only those the user moved or zoomed away from the
  // automatic placement.
  const FCBatchAdjustments &adjustments() const { return adjustments_; }
  // The files that did not open, with the reason; Next and Previous pass over them.
  const std::map<fs::path, std::string> &brokenFiles() const { return broken_; }
  // "Photo 2 of 5: beach.jpg"
  static QString positionText(int index, int count, const fs::path &url);

  void btnPreviousPressed();
  void btnNextPressed();
  void btnExportAllPressed();

private:
  void showPhoto(int index);
  // The photo in the main window's crops as the user left them, when it is one of the review's
  // and its crops kept earlier have been put back.
  void keepAdjustments();
  // A photo of the review has been analysed in the main window: its crops adjusted earlier
  // are put back before they are shown.
  void photoAnalysed();
  void photoRefused(const fs::path &url, const std::string &why);
  // The next photo from index in direction step (+1, -1) that has not failed to open; -1 when
  // there is none.
  int neighbour(int index, int step) const;
  void refreshButtons();
  void refreshCrops();

  std::vector<fs::path> urls_;
  Open open_;
  ExportAll exportAll_;
  int index_ = -1;
  FCBatchAdjustments adjustments_;
  std::map<fs::path, std::string> broken_;
  // The session of the photo on show once its kept crops are back on its targets: only then
  // do its targets say what the user left.
  std::weak_ptr<FCSession> shown_;
  QHBoxLayout *cropRow_ = nullptr;
  QTimer refresh_;
  std::vector<std::unique_ptr<QVNotify::Subscription>> subscriptions_;
};
