// SPDX-License-Identifier: Apache-2.0
// The main window's content: the five panels in resizable splitters. The target bar runs
// across the top of the window; under it the work area (source image and cropped preview side
// by side) and, on the right, the target list and the Export button.
#pragma once

#include <QLabel>
#include <QSplitter>
#include <QWidget>

class FCSourceImageVC;
class FCCroppedImageVC;
class FCTargetBarVC;
class FCTargetListVC;
class FCMainButtonsVC;

class TavoluxMainVC : public QWidget {
  Q_OBJECT

public:
  explicit TavoluxMainVC(QWidget *parent = nullptr);

  FCSourceImageVC *sourceImageVC = nullptr;
  FCCroppedImageVC *croppedImageVC = nullptr;
  FCTargetBarVC *targetBarVC = nullptr;
  FCTargetListVC *targetListVC = nullptr;
  FCMainButtonsVC *mainButtonsVC = nullptr;
  // Under the source image: which colour outlines which kind of region.
  QLabel *lblRegionLegend = nullptr;

  // The key's text: each kind in its outline colour.
  static QString regionLegendText();

  QSplitter *splMain = nullptr;   // work area | side column
  QSplitter *splWork = nullptr;   // target bar over both
  QSplitter *splImages = nullptr; // source image | cropped preview
  QSplitter *splSide = nullptr;   // target list over the main buttons

  // The name prefix of the application's progress animation images.
  static constexpr const char *kProgressImagePrefix = "TX_Progress_";

protected:
  // Each time the window appears every progress sheet is given the application's animation.
  void showEvent(QShowEvent *event) override;
};
