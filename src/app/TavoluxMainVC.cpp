// The main window's layout.
#include "app/TavoluxMainVC.h"

#include "app/FCMainButtonsVC.h"
#include "kits/widgets/QVProgressVC.h"
#include "ui/FCSourceImageVC.h"
#include "ui/targets/FCTargetBarVC.h"
#include "ui/targets/FCTargetListVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QVBoxLayout>

TavoluxMainVC::TavoluxMainVC(QWidget *parent) : QWidget(parent) {
  setObjectName("TavoluxMainVC");

  splMain = new QSplitter(Qt::Horizontal, this);
  splWork = new QSplitter(Qt::Vertical, splMain);
  splImages = new QSplitter(Qt::Horizontal);
  splSide = new QSplitter(Qt::Vertical, splMain);
  for (QSplitter *s : {splMain, splWork, splImages, splSide}) {
    s->setChildrenCollapsible(false);
    s->setHandleWidth(6);
  }

  // A QSplitter numbers its children in the order they join it, and a widget made with the
  // splitter as parent joins at once. The bar must therefore exist before splImages is added: it
  // becomes index 0 of splWork and the images index 1, which the stretch factors and sizes below
  // rely on.
  targetBarVC = new FCTargetBarVC(splWork);
  targetBarVC->setMinimumHeight(44);
  splWork->addWidget(splImages);
  sourceImageVC = new FCSourceImageVC(splImages);
  croppedImageVC = new FCCroppedImageVC(splImages);
  targetListVC = new FCTargetListVC(splSide);
  mainButtonsVC = new FCMainButtonsVC(splSide);
  mainButtonsVC->setMaximumHeight(80);

  // With factor 0 the bar keeps its height when the window grows and the images take the extra
  // room; splMain does the same for the side column's width.
  splWork->setStretchFactor(0, 0);
  splWork->setStretchFactor(1, 1);
  splWork->setSizes({52, 900});
  splImages->setStretchFactor(0, 3);
  splImages->setStretchFactor(1, 2);
  splImages->setSizes({600, 440});
  splSide->setStretchFactor(0, 1);
  splSide->setStretchFactor(1, 0);
  splMain->setStretchFactor(0, 1);
  splMain->setStretchFactor(1, 0);
  splMain->setSizes({1060, 420});

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splMain);
}

void TavoluxMainVC::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // exportAllSizes reads this shared prefix when it opens its progress sheet.
  QVProgressVC::setCommonProgressImagePrefix(kProgressImagePrefix);
}
