// SPDX-License-Identifier: Apache-2.0
// File and folder choosers over QFileDialog.
#include "kits/widgets/QVFileDialogs.h"

#include "kits/widgets/QVWindows.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <algorithm>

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
// Open with a folder selected opens the folder (its images, as a drop of it does) instead of
// stepping into it; a double click still steps in, as in every file dialog.
class OpenFilesDialog : public QFileDialog {
public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList selected = selectedFiles();
    const bool folder = std::any_of(selected.begin(), selected.end(),
                                    [](const QString &path) { return QFileInfo(path).isDir(); });
    // Qt's dialog says the same (and goes nowhere) when what was typed does not exist.
    const bool allThere = std::all_of(selected.begin(), selected.end(),
                                      [](const QString &path) { return QFileInfo::exists(path); });
    // A folder typed in the name field (".." too) and Return: into it, as in every file dialog.
    // A folder selected in the list leaves the field empty (the dialog shows files only there).
    const auto *typed = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const bool typedFolder = typed && !typed->text().isEmpty() && selected.size() == 1;
    if (fileMode() != QFileDialog::ExistingFiles || !folder || !allThere || typedFolder) {
      QFileDialog::accept();
      return;
    }
    Q_EMIT filesSelected(selected);
    QDialog::accept();
  }
};

} // namespace

QString QVFileDialogs::nameFilter(const std::vector<std::string> &extensions) {
  // The file system is case-sensitive: list both spellings so "IMG_0001.JPG" shows.
  QStringList patterns;
  for (const std::string &e : extensions) {
    const QString ext = QString::fromStdString(e);
    for (const QString &v : {ext.toLower(), ext.toUpper()}) {
      const QString pattern = "*." + v;
      // Entries that differ only in case, or an extension without letters, would give the same
      // pattern twice: {"jpg", "JPG"} yields just *.jpg and *.JPG. The order of extensions is
      // kept.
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
  auto *dialog = new OpenFilesDialog(QVWindows::mainWindow(), QString::fromStdString(title),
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
  // exec() runs its own event loop and returns once the dialog is closed, so this one can live on
  // the stack and the folder is read before it is destroyed.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}
