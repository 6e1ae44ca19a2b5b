#include "ui/settings/FCSettingsVC.h"

bool FCSettingsVC::exists() { return false; }
void FCSettingsVC::showSheet(QWidget *) {}
