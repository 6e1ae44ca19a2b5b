#include "ui/targets/FCTargetBarVC.h"

FCTargetBarVC::FCTargetBarVC(QWidget *parent) : QWidget(parent) {
  setObjectName("FCTargetBarVC");
}
