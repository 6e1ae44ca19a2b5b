// SPDX-License-Identifier: Apache-2.0
// The report after an export from the window: how many crops were written to which folder,
// a button that opens that folder in the file manager, and each crop that failed with its
// reason. It is a window-modal sheet over the main window that does not block the caller.
#pragma once

#include "session/FCIntake.h"
#include "session/FCSession.h"

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

class FCExportReportVC : public QDialog {
  Q_OBJECT

public:
  // folder: where the crops went (the report's files say so too, when any was written).
  FCExportReportVC(const FCExportReport &report, const fs::path &folder, QWidget *parent = nullptr);

  // The report of a batch: the crops of every file, the files skipped with their reason, and
  // whether the user stopped it.
  explicit FCExportReportVC(const FCBatchReport &report, QWidget *parent = nullptr);

  // Opens the report over the main window; it deletes itself when closed.
  static FCExportReportVC *showReport(const FCExportReport &report, const fs::path &folder);
  static FCExportReportVC *showReport(const FCBatchReport &report);

  // "3 crops written to Exports", "1 crop written to ...", "No crops written".
  static QString summaryText(const FCExportReport &report, const fs::path &folder);
  // One line per failed crop: "Square (photo_square.jpg): destination not writable: ...".
  static QStringList failureLines(const FCExportReport &report);
  // The folder the crops went to: that of the first file written, else the given one.
  static fs::path reportFolder(const FCExportReport &report, const fs::path &fallback);
  // A batch: "12 crops of 4 photos written to Exports", then what was skipped or not done.
  static QString summaryText(const FCBatchReport &report, const fs::path &folder);
  // One line per skipped file ("notes.txt: not an image ...") and per failed crop
  // ("photo.jpg, Square: destination not writable: ..."), then the files a cancel left.
  static QStringList failureLines(const FCBatchReport &report);
  static fs::path reportFolder(const FCBatchReport &report);
  // The crops written smaller than their size asks for: "Poster: photo smaller than ...".
  static QStringList noticeLines(const FCExportReport &report);
  static QStringList noticeLines(const FCBatchReport &report);

  // What opening the folder calls; QDesktopServices::openUrl unless replaced (tests).
  static std::function<bool(const QUrl &)> &openUrl();

  QLabel *lblSummary = nullptr;
  QLabel *lblFolder = nullptr;
  QListWidget *tblFailures = nullptr;
  QListWidget *tblNotices = nullptr;
  QPushButton *btnOpenFolder = nullptr;
  QPushButton *btnOk = nullptr;

  void btnOpenFolderPressed();

private:
  FCExportReportVC(const QString &summary, const fs::path &folder, const QStringList &failures,
                   const QStringList &notices, QWidget *parent);
  fs::path folder_;
};
