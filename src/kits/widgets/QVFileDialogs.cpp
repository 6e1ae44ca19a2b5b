// SPDX-License-Identifier: Apache-2.0
// File and folder choosers over QFileDialog.
#include "kits/widgets/QVFileDialogs.h"

#include "kits/widgets/QVWindows.h"

#include <QGridLayout>
#include <QLabel>
#include <QStringList>

namespace {
// Qt's own file dialog has no message line: add one under its controls.
void addMessage(QFileDialog *dialog, const std::string &message) {
  if (message.empty())
    return;
  if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
    auto *label = new QLabel(QString::fromStdString(message), dialog);
    label->setObjectName("lblMessage");
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
  }
}
} // namespace

QString QVFileDialogs::nameFilter(const std::vector<std::string> &extensions) {
  // The file system is case-sensitive: list both spellings so "IMG_0001.JPG" shows.
  QStringList patterns;
  for (const std::string &e : extensions) {
    const QString ext = QString::fromStdString(e);
    for (const QString &v : {ext.toLower(), ext.toUpper()}) {
      const QString pattern = "*." + v;
      if (!patterns.contains(pattern))
        patterns << pattern;
    }
  }
  return QStringLiteral("Images (%1)").arg(patterns.join(' '));
}

QFileDialog *QVFileDialogs::openMultiple(const std::string &title, const std::string &message,
                                         const std::vector<std::string> &extensions,
                                         const std::filesystem::path &defaultPath,
                                         FilesCallback callback) {
  auto *dialog = new QFileDialog(QVWindows::mainWindow(), QString::fromStdString(title),
                                 QString::fromStdString(defaultPath.string()));
  dialog->setObjectName("QVFileDialogs.openMultiple");
  // Qt's own dialog: the same on every desktop, and it can show the message.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(nameFilter(extensions));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  addMessage(dialog, message);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                   [callback](const QStringList &selected) {
                     std::vector<std::filesystem::path> files;
                     for (const QString &s : selected)
                       files.emplace_back(s.toStdString());
                     if (callback && !files.empty())
                       callback(files);
                   });
  dialog->open();
  return dialog;
}

std::optional<std::filesystem::path>
fu_selectFolderUrl(const std::string &title, const std::string &message,
                   const std::optional<std::filesystem::path> &defaultUrl) {
  QFileDialog dialog(QVWindows::mainWindow(), QString::fromStdString(title),
                     defaultUrl ? QString::fromStdString(defaultUrl->string()) : QString());
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setObjectName("fu_selectFolderUrl");
  dialog.setWindowModality(Qt::WindowModal);
  addMessage(&dialog, message);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}
