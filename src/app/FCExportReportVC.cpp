// The export report sheet.
#include "app/FCExportReportVC.h"

#include "kits/widgets/QVWindows.h"

#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shows the outcome of an export in a window-modal sheet: how many crops were written, where, and
// one line for each failure. The constructor settles folder_ through reportFolder first, then
// derives the summary, the folder label and the button state from it. An item counts as written
// when it has a file and no error text; writtenCount and reportFolder must keep the same test, or
// the count and the folder shown would disagree.
QString pathText(const fs::path &p) {
  // Shown as the file manager would show it; the bytes of a name in another encoding are
  // replaced only on screen.
  return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

// An item with neither a file nor an error counts as neither written nor failed, so the two
// numbers need not add up to the size of the report.
std::size_t writtenCount(const FCExportReport &report) {
  std::size_t n = 0;
  for (const FCExportItem &item : report.items)
    if (item.file && item.error.empty())
      ++n;
  return n;
}

} // namespace

// Returns a reference to one shared function object, so assigning to it replaces the way folders
// are opened for every sheet.
std::function<bool(const QUrl &)> &FCExportReportVC::openUrl() {
  static std::function<bool(const QUrl &)> open = [](const QUrl &url) {
    return QDesktopServices::openUrl(url);
  };
  return open;
}

// The first written item decides, even if later ones went elsewhere; the fallback is used only
// when nothing was written.
fs::path FCExportReportVC::reportFolder(const FCExportReport &report, const fs::path &fallback) {
  for (const FCExportItem &item : report.items)
    if (item.file && item.error.empty())
      return item.file->parent_path();
  return fallback;
}

QString FCExportReportVC::summaryText(const FCExportReport &report, const fs::path &folder) {
  const std::size_t n = writtenCount(report);
  if (n == 0)
    return tr("No crops written");
  // A path such as "/" has no last component, so it is shown whole; /home/u/Crops is shown as
  // "Crops".
  const QString name = pathText(folder.filename().empty() ? folder : folder.filename());
  if (n == 1)
    return tr("1 crop written to %1").arg(name);
  return tr("%1 crops written to %2").arg(n).arg(name);
}

QStringList FCExportReportVC::failureLines(const FCExportReport &report) {
  QStringList lines;
  for (const FCExportItem &item : report.items) {
    if (item.error.empty())
      continue;
    const QString title = item.target && item.target->targetSize
                              ? QString::fromStdString(item.target->targetSize->title)
                              : QString::fromStdString(item.sizeId);
    // Both values go into a single arg call, so a "%2" inside a title is not taken for a
    // placeholder.
    lines << tr("%1: %2").arg(title, QString::fromStdString(item.error));
  }
  return lines;
}

FCExportReportVC::FCExportReportVC(const FCExportReport &report, const fs::path &folder,
                                   QWidget *parent)
    : QDialog(parent), folder_(reportFolder(report, folder)) {
  setObjectName("FCExportReportVC");
  setWindowTitle(tr("Export"));

  lblSummary = new QLabel(summaryText(report, folder_), this);
  lblSummary->setObjectName("lblSummary");
  QFont bold = lblSummary->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  lblSummary->setFont(bold);

  lblFolder = new QLabel(pathText(folder_), this);
  lblFolder->setObjectName("lblFolder");
  lblFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblFolder->setWordWrap(true);
  lblFolder->setToolTip(pathText(folder_));

  const QStringList failures = failureLines(report);
  // With no failures this reads "0 crops failed:", but the title and the list are then hidden
  // together below.
  auto *failuresTitle = new QLabel(
      failures.size() == 1 ? tr("1 crop failed:") : tr("%1 crops failed:").arg(failures.size()),
      this);
  tblFailures = new QListWidget(this);
  tblFailures->setObjectName("tblFailures");
  tblFailures->addItems(failures);
  tblFailures->setMinimumHeight(failures.isEmpty() ? 0 : 90);
  tblFailures->setWordWrap(true);
  failuresTitle->setVisible(!failures.isEmpty());
  tblFailures->setVisible(!failures.isEmpty());

  btnOpenFolder = new QPushButton(tr("Open Folder"), this);
  btnOpenFolder->setObjectName("btnOpenFolder");
  // The folder can be empty when nothing was written and the caller passed no folder.
  btnOpenFolder->setEnabled(!folder_.empty());
  btnOk = new QPushButton(tr("OK"), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  connect(btnOpenFolder, &QPushButton::clicked, this, &FCExportReportVC::btnOpenFolderPressed);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(btnOpenFolder);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 14);
  layout->addWidget(lblSummary);
  layout->addWidget(lblFolder);
  layout->addWidget(failuresTitle);
  layout->addWidget(tblFailures, 1);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  setMinimumWidth(420);
}

FCExportReportVC *FCExportReportVC::showReport(const FCExportReport &report,
                                               const fs::path &folder) {
  auto *vc = new FCExportReportVC(report, folder, QVWindows::mainWindow());
  // The sheet deletes itself once closed, so the returned pointer must not be used after that. The
  // call to open returns at once, without waiting for the user.
  vc->setAttribute(Qt::WA_DeleteOnClose);
  vc->setWindowModality(Qt::WindowModal);
  vc->open();
  return vc;
}

void FCExportReportVC::btnOpenFolderPressed() {
  if (!folder_.empty())
    openUrl()(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder_.string()))));
}
