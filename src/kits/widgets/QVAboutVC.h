// SPDX-License-Identifier: Apache-2.0
// The about window: the application's animated picture above the about text. "%VERSION%" in
// the text is replaced by the application's version. One window at a time: showing it again
// brings the open one forward with the new text.
#pragma once

#include "kits/widgets/QVFrameAnimation.h"

#include <QDialog>
#include <string>
#include <vector>

class QLabel;

class QVAboutVC : public QDialog {
  Q_OBJECT

public:
  // (This static show hides QWidget::show in this class: use QDialog::show on an instance.)
  // videoResourceName: the prefix of the picture's frames ("TX_About" -> "TX_About_00000",
  // ...). aboutString: plain text, may hold "%VERSION%". titles: the first non-empty one
  // becomes the window title ("About <application name>" otherwise).
  static QVAboutVC *show(const std::string &videoResourceName, const std::string &aboutString,
                         const std::vector<std::string> &titles);
  // The about text that ships with the application (placeholder included).
  static std::string bundledAboutText();
  // The window shown, or none.
  static QVAboutVC *shared();

  QString aboutText() const;
  int frameCount() const { return animation_.frameCount(); }

private:
  explicit QVAboutVC(QWidget *parent);
  void configure(const QString &framePrefix, const QString &text, const QString &title);

  QLabel *imgPicture_ = nullptr;
  QLabel *lblAbout_ = nullptr;
  QVFrameAnimation animation_;
};
