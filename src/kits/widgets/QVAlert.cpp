// Two-button question over QMessageBox.
#include "kits/widgets/QVAlert.h"

#include "kits/widgets/QVWindows.h"

#include <QMessageBox>
#include <QPushButton>

bool QVAlert::twoButtons(const std::string &message, const std::string &informativeText,
                         const std::string &button0Txt, const std::string &button1Txt) {
  QMessageBox box(QVWindows::mainWindow());
  box.setObjectName("QVAlert");
  box.setIcon(QMessageBox::Question);
  box.setText(QString::fromStdString(message));
  box.setInformativeText(QString::fromStdString(informativeText));
  QPushButton *first = box.addButton(QString::fromStdString(button0Txt), QMessageBox::AcceptRole);
  QPushButton *second = box.addButton(QString::fromStdString(button1Txt), QMessageBox::RejectRole);
  box.setDefaultButton(first);
  box.setEscapeButton(second);
  box.exec();
  return box.clickedButton() == first;
}
