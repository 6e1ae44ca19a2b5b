// SPDX-License-Identifier: Apache-2.0
// The main window's layout.
#include "app/TavoluxMainVC.h"

#include "app/FCMainButtonsVC.h"
#include "kits/widgets/QVProgressVC.h"
#include "ui/FCSourceImageVC.h"
#include "ui/targets/FCTargetBarVC.h"
#include "ui/targets/FCTargetListVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QUndoStack>
#include <QVBoxLayout>

TavoluxMainVC::TavoluxMainVC(QWidget *parent) : QWidget(parent) {
  setObjectName("TavoluxMainVC");

  // The bar runs across the whole window, so that its tabs have the room of both columns.
  splWork = new QSplitter(Qt::Vertical, this);
  splMain = new QSplitter(Qt::Horizontal);
  splImages = new QSplitter(Qt::Horizontal, splMain);
  splSide = new QSplitter(Qt::Vertical, splMain);
  for (QSplitter *s : {splMain, splWork, splImages, splSide}) {
    s->setChildrenCollapsible(false);
    s->setHandleWidth(6);
  }

  targetBarVC = new FCTargetBarVC(splWork);
  targetBarVC->setMinimumHeight(44);
  splWork->addWidget(splMain);
  // The source image with the key of its outlines underneath.
  auto *sourceColumn = new QWidget(splImages);
  auto *sourceLayout = new QVBoxLayout(sourceColumn);
  sourceLayout->setContentsMargins(0, 0, 0, 0);
  sourceLayout->setSpacing(0);
  sourceImageVC = new FCSourceImageVC(sourceColumn);
  lblRegionLegend = new QLabel(regionLegendText(), sourceColumn);
  lblRegionLegend->setObjectName("lblRegionLegend");
  lblRegionLegend->setTextFormat(Qt::RichText);
  lblRegionLegend->setWordWrap(true);
  lblRegionLegend->setAlignment(Qt::AlignCenter);
  // Dark, as the outlines' halo: the light line colours read on it as they do on the photo.
  lblRegionLegend->setStyleSheet(
      "QLabel { background: #2e2e33; color: #f2f2f2; border-radius: 4px; padding: 3px 6px; "
      "margin: 0 8px 6px 8px; }");
  // The key says how many regions the crop left out, as they are drawn.
  connect(sourceImageVC, &FCSourceImageVC::outlinesDrawn, lblRegionLegend, [this] {
    lblRegionLegend->setText(FCSourceImageVC::legendText(sourceImageVC->hiddenRegionCount()));
  });
  lblRegionLegend->setToolTip(tr("The outlines over the photo: View > Region Outlines hides them"));
  sourceLayout->addWidget(sourceImageVC, 1);
  sourceLayout->addWidget(lblRegionLegend);
  croppedImageVC = new FCCroppedImageVC(splImages);
  // The crop's frame dragged on the photo moves the crop as a drag in the preview does.
  connect(sourceImageVC, &FCSourceImageVC::cropDragStarted, croppedImageVC,
          &FCCroppedImageVC::frameDragStarted);
  connect(sourceImageVC, &FCSourceImageVC::cropDragged, croppedImageVC,
          &FCCroppedImageVC::frameDraggedTo);
  connect(sourceImageVC, &FCSourceImageVC::cropDragEnded, croppedImageVC,
          &FCCroppedImageVC::frameDragEnded);
  targetListVC = new FCTargetListVC(splSide);
  mainButtonsVC = new FCMainButtonsVC(splSide);
  mainButtonsVC->setMaximumHeight(80);
  // Once every crop is written, the adjustments made so far are exported: nothing is left to
  // lose (a batch asks first only when something is).
  connect(mainButtonsVC, &FCMainButtonsVC::exportFinished, croppedImageVC, [this](bool all) {
    if (all)
      croppedImageVC->undoStack()->setClean();
  });

  splWork->setStretchFactor(0, 0);
  splWork->setStretchFactor(1, 1);
  splWork->setSizes({52, 900});
  splImages->setStretchFactor(0, 3);
  splImages->setStretchFactor(1, 2);
  splImages->setSizes({600, 440});
  splSide->setStretchFactor(0, 1);
  splSide->setStretchFactor(1, 0);
  // When the window narrows, the side column gives way too (down to what its rows need), so
  // the photo and the preview keep most of the room.
  splMain->setStretchFactor(0, 3);
  splMain->setStretchFactor(1, 1);
  splMain->setSizes({1060, 420});

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splWork);
}

QString TavoluxMainVC::regionLegendText() {
  return FCSourceImageVC::legendText();
}

void TavoluxMainVC::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // exportAllSizes reads this shared prefix when it opens its progress sheet.
  QVProgressVC::setCommonProgressImagePrefix(kProgressImagePrefix);
}
