// SPDX-License-Identifier: Apache-2.0
// The settings window.
#include "ui/settings/FCSettingsVC.h"

#include "kits/common/QVNotify.h"
#include "kits/widgets/QVTabView.h"
#include "kits/widgets/QVWindows.h"
#include "model/FCNotifications.h"
#include "ui/settings/FCAnalysisSettingsVC.h"
#include "ui/settings/FCExportSettingsVC.h"
#include "ui/settings/FCFaceLandmarksSettingsVC.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

FCSettingsVC::FCSettingsVC(QWidget *parent) : QDialog(parent) {
  setObjectName("FCSettingsVC");
  setWindowTitle(tr("Settings"));
  tabView = new QVTabView(this);
  // The panes are made with the window, so the fixed-size sheet is sized for the largest.
  tabView->addTab("Analysis", 100, "FCAnalysisSettingsVC", [] { return new FCAnalysisSettingsVC; });
  tabView->addTab("Face Landmarks", 160, "FCFaceLandmarksSettingsVC",
                  [] { return new FCFaceLandmarksSettingsVC; });
  tabView->addTab("Export", 90, "FCExportSettingsVC", [] { return new FCExportSettingsVC; });

  btnOk = new QPushButton(tr("OK"), this);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &FCSettingsVC::btnOkPressed);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(tabView, 1);
  layout->addLayout(buttons);

  // Closing hides the panes first (the Analysis and Export panes save then); the post comes
  // after, so the preview reads the settings as they were written.
  connect(this, &QDialog::finished, this,
          [] { QVNotify::notify(FCNotification::kTargetListSelected); });
}

bool FCSettingsVC::exists() {
  return true;
}

FCSettingsVC *FCSettingsVC::showSheet(QWidget *mainWindow) {
  return QVWindows::sheet<FCSettingsVC>(new FCSettingsVC, mainWindow, true, {});
}

void FCSettingsVC::btnOkPressed() {
  ih_close(this);
}
