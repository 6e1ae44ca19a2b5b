// SPDX-License-Identifier: Apache-2.0
// Two-button question over QMessageBox.
#include "kits/widgets/QVAlert.h"

#include "kits/widgets/QVWindows.h"

#include <QMessageBox>
#include <QPushButton>

bool QVAlert::twoButtons(const std::string &message, const std::string &informativeText,
                         const std::string &button0Txt, const std::string &button1Txt,
                         Cancel cancel) {
  QMessageBox box(QVWindows::mainWindow());
  box.setObjectName("QVAlert");
  box.setIcon(QMessageBox::Question);
  box.setText(QString::fromStdString(message));
  box.setInformativeText(QString::fromStdString(informativeText));
  const bool firstCancels = cancel == Cancel::first;
  // The roles tell the style which button is which; Escape and the close button follow the
  // escape button, which is always the cancel one.
  QPushButton *first =
      box.addButton(QString::fromStdString(button0Txt),
                    firstCancels ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
  QPushButton *second =
      box.addButton(QString::fromStdString(button1Txt),
                    firstCancels ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
  QPushButton *cancelButton = firstCancels ? first : second;
  box.setDefaultButton(cancelButton);
  box.setEscapeButton(cancelButton);
  box.exec();
  // No button clicked (the box was closed some other way) counts as the cancel button.
  const QAbstractButton *chosen = box.clickedButton() ? box.clickedButton() : cancelButton;
  return chosen == first;
}
