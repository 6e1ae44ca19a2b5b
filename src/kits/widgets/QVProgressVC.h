// SPDX-License-Identifier: Apache-2.0
// The progress sheet: a window-modal dialog over the main window with a title, a busy
// animation (the progress images "<prefix>00000", "<prefix>00001", ...) and a status line.
// One sheet at a time, process-wide. The user cannot close it: the run that opened it does.
// A run that can stop early offers a cancel handler: the sheet then has a Cancel button, and
// Cancel or Escape calls the handler once (the run closes the sheet when it has stopped).
//
// setStatus and hide may be called from any thread (they are handed to the main thread);
// hide is harmless when no sheet is shown. showAsModal is for the main thread.
#pragma once

#include "kits/widgets/QVFrameAnimation.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

class QVProgressVC : public QDialog {
  Q_OBJECT

public:
  // Shows the sheet (or, when one is up, retitles it). appearedCallback runs on the main
  // thread after the sheet has been shown. An empty progressImagePrefix takes the common one
  // (QVProgressCommon::commonProgressImagePrefix()); a prefix without images shows an
  // indeterminate bar instead.
  static void showAsModal(const std::string &windowTitle, const std::string &title,
                          const std::string &status, const std::string &progressImagePrefix,
                          const std::function<void()> &appearedCallback);
  // Replaces the status line.
  static void setStatus(const std::string &status);
  // (This static hide hides QWidget::hide in this class.)
  // Closes the sheet, then runs completion on the main thread (also when none was shown).
  static void hide(const std::function<void()> &completion = {});
  // Offers a way to stop the run of the sheet shown: a Cancel button (and Escape) that call
  // cancel once, on the main thread; none takes the offer back. The offer ends with the sheet.
  static void setCancelHandler(std::function<void()> cancel);
  // The sheet shown, or none.
  static QVProgressVC *shared();

  static std::string commonProgressImagePrefix();
  static void setCommonProgressImagePrefix(const std::string &prefix);

  QString titleText() const;
  QString statusText() const;
  QPushButton *cancelButton() const { return btnCancel_; }
  // Cancel or Escape: calls the handler once and says that the run is stopping.
  void cancelPressed();
  int frameCount() const { return animation_.frameCount(); }
  int currentFrame() const { return animation_.currentFrame(); }

  void reject() override;

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  explicit QVProgressVC(QWidget *parent);
  void configure(const QString &windowTitle, const QString &title, const QString &status,
                 const QString &prefix);
  void showFrame();

  QLabel *lblTitle_ = nullptr;
  QLabel *imgAnimation_ = nullptr;
  QProgressBar *barBusy_ = nullptr;
  QLabel *lblStatus_ = nullptr;
  QPushButton *btnCancel_ = nullptr;
  std::function<void()> cancel_;
  QVFrameAnimation animation_;
  bool closing_ = false;
};
