#include "ui/targets/FCTargetListVC.h"

FCTargetListVC::FCTargetListVC(QWidget *parent) : QWidget(parent) {
  setObjectName("FCTargetListVC");
}
