// SPDX-License-Identifier: Apache-2.0
// The report after an export from the window: how many crops were written to which folder,
// the files written (in a list that folds open, saying where a name was taken), a button that
// opens that folder in the file manager, and each crop that failed with its reason. It is a
// window-modal sheet over the main window that does not block the caller.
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
class QToolButton;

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

  // One line per file written, in order: "photo_16x9_1.jpg (photo_16x9.jpg was taken)",
  // "photo_16x9.jpg (replaced the older file)", or the plain name.
  static QStringList fileLines(const FCExportReport &report);
  static QStringList fileLines(const FCBatchReport &report);
  // How many crops were written under a number because their plain name was taken.
  static int takenCount(const FCExportReport &report);
  static int takenCount(const FCBatchReport &report);
  // "2 names were taken: those crops got a number ..."; empty when none was.
  static QString takenText(int taken);

  // What opening the folder calls; QDesktopServices::openUrl unless replaced (tests).
  static std::function<bool(const QUrl &)> &openUrl();

  QLabel *lblSummary = nullptr;
  QLabel *lblFolder = nullptr;
  // Said when names were taken, with where to choose replacing instead.
  QLabel *lblTaken = nullptr;
  // "Files written (3)": folds the list of files open and shut.
  QToolButton *btnFiles = nullptr;
  QListWidget *tblFiles = nullptr;
  QListWidget *tblFailures = nullptr;
  QListWidget *tblNotices = nullptr;
  QPushButton *btnOpenFolder = nullptr;
  QPushButton *btnOk = nullptr; // the default: Enter closes the report

  void btnOpenFolderPressed();
  void btnFilesToggled(bool open);

private:
  struct Texts {
    QString summary;
    QStringList files;
    int taken = 0;
    QStringList failures;
    QStringList notices;
  };
  FCExportReportVC(const Texts &texts, const fs::path &folder, QWidget *parent);
  fs::path folder_;
};
