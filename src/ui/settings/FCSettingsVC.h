// SPDX-License-Identifier: Apache-2.0
// The settings window: a sheet with the panes "Analysis", "Face Landmarks" and "Export" and an
// OK button. The panes change the current settings directly, control by control; there is no
// Cancel. When the window closes, "FCSession.targetListSelected" is posted so the preview and
// the source outline show the current target's crop under the new weights at once.
#pragma once

#include <QDialog>

class QPushButton;
class QVTabView;

class FCSettingsVC : public QDialog {
  Q_OBJECT

public:
  explicit FCSettingsVC(QWidget *parent = nullptr);

  // Whether the settings window is built (the Preferences command is enabled when it is).
  static bool exists();
  // Opens a new settings window as a sheet over the given main window; returns it (it deletes
  // itself when closed).
  static FCSettingsVC *showSheet(QWidget *mainWindow);

  QVTabView *tabView = nullptr;
  QPushButton *btnOk = nullptr;

  void btnOkPressed();
};
