// SPDX-License-Identifier: Apache-2.0
// The export report sheet.
#include "app/FCExportReportVC.h"

#include "kits/widgets/QVWindows.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

QString pathText(const fs::path &p) {
  // Shown as the file manager would show it; the bytes of a name in another encoding are
  // replaced only on screen.
  return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

// A crop counts as written only with a file and no error. reportFolder, fileLines and takenCount
// apply the same test, which keeps the summary, the list and the numbers in agreement.
std::size_t writtenCount(const FCExportReport &report) {
  std::size_t n = 0;
  for (const FCExportItem &item : report.items)
    if (item.file && item.error.empty())
      ++n;
  return n;
}

// Falls back from the item's own title to that of its target's size and last to the size id, so a
// failure line can still name the crop when the titles are missing.
QString itemTitle(const FCExportItem &item) {
  if (!item.title.empty())
    return QString::fromStdString(item.title);
  if (item.target && item.target->targetSize)
    return QString::fromStdString(item.target->targetSize->title);
  return QString::fromStdString(item.sizeId);
}

} // namespace

// Returns a reference to one static function object, so assigning to the result replaces the
// opener for the whole process until it is assigned again. It must not be left empty, as calling
// an empty std::function throws.
std::function<bool(const QUrl &)> &FCExportReportVC::openUrl() {
  static std::function<bool(const QUrl &)> open = [](const QUrl &url) {
    return QDesktopServices::openUrl(url);
  };
  return open;
}

// When crops went to several folders, the first one written decides. Failed items are passed over
// even if they carry a file.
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
  // The last part of the path is enough here, as the sheet shows the full path below. A path
  // ending in a slash, or the root, has an empty filename: "/home/Exports" gives "Exports", but
  // "/" is shown whole.
  const QString name = pathText(folder.filename().empty() ? folder : folder.filename());
  if (n == 1)
    return tr("1 crop written to %1").arg(name);
  return tr("%1 crops written to %2").arg(n).arg(name);
}

namespace {

// What failed (a size, a file), and why.
using Failure = std::pair<QString, QString>;

// One line per distinct cause, in the order the causes first came: "Square, Video 16:9 and
// 9 more: destination not writable: ...". A read-only folder fails every crop for the same
// reason, and the same line eleven times hides the one thing to read.
QStringList oneLinePerCause(const std::vector<Failure> &failures) {
  // A vector searched in order rather than a map, because a map would sort the causes by their
  // text and lose the order in which they came.
  std::vector<std::pair<QString, QStringList>> causes;
  for (const auto &[who, why] : failures) {
    auto it = std::find_if(causes.begin(), causes.end(),
                           [&why](const auto &c) { return c.first == why; });
    if (it == causes.end())
      causes.emplace_back(why, QStringList{who});
    else
      it->second << who;
  }
  // Up to three names are written out. Three failures with one cause list all three; four give
  // three names "and 1 more", eleven give three "and 8 more".
  constexpr int kNamed = 3;
  QStringList lines;
  for (const auto &[why, whos] : causes) {
    QString names = whos.mid(0, kNamed).join(", ");
    if (whos.size() > kNamed)
      names = FCExportReportVC::tr("%1 and %2 more").arg(names).arg(whos.size() - kNamed);
    // Both texts go into one arg call, which fills the placeholders in a single pass, so a "%2"
    // within a name is not replaced by the cause.
    lines << FCExportReportVC::tr("%1: %2").arg(names, why);
  }
  return lines;
}

// Pairs each failed crop with its cause. Without a file the crop's title stands alone, as for a
// single export; with one it becomes "photo.jpg, Square", so that crops of different photos can be
// told apart.
std::vector<Failure> failuresOf(const FCExportReport &report, const QString &file = {}) {
  std::vector<Failure> out;
  for (const FCExportItem &item : report.items)
    if (!item.error.empty())
      out.emplace_back(file.isEmpty() ? itemTitle(item)
                                      : FCExportReportVC::tr("%1, %2").arg(file, itemTitle(item)),
                       QString::fromStdString(item.error));
  return out;
}

} // namespace

// Failures are collected first and grouped afterwards, so crops that share a cause share a line
// and there can be fewer lines than failed crops.
QStringList FCExportReportVC::failureLines(const FCExportReport &report) {
  return oneLinePerCause(failuresOf(report));
}

// Asks each photo's report in turn with an empty fallback, so an empty answer means to go on to
// the next. If no photo yields a folder the result is empty, and the sheet then disables Open
// Folder.
fs::path FCExportReportVC::reportFolder(const FCBatchReport &report) {
  for (const FCBatchFileReport &f : report.files)
    if (const fs::path folder = reportFolder(f.exported, {}); !folder.empty())
      return folder;
  return {};
}

QString FCExportReportVC::summaryText(const FCBatchReport &report, const fs::path &folder) {
  const std::size_t crops = report.writtenCount();
  // Only photos with at least one written crop are counted. If 5 photos were processed and one
  // failed entirely, the text says "of 4 photos".
  std::size_t photos = 0;
  for (const FCBatchFileReport &f : report.files)
    if (writtenCount(f.exported) > 0)
      ++photos;
  QString text;
  if (crops == 0)
    text = tr("No crops written");
  else
    text = tr("%1 %2 of %3 %4 written to %5")
               .arg(crops)
               .arg(crops == 1 ? tr("crop") : tr("crops"))
               .arg(photos)
               .arg(photos == 1 ? tr("photo") : tr("photos"))
               .arg(pathText(folder.filename().empty() ? folder : folder.filename()));
  // Added to either wording, so a batch stopped before its first crop reads "No crops written
  // (cancelled)".
  if (report.cancelled)
    text += tr(" (cancelled)");
  return text;
}

// Gathers the failures of all photos before grouping them, so a full disk or a read-only folder
// gives one line for the batch rather than one per photo.
QStringList FCExportReportVC::failureLines(const FCBatchReport &report) {
  std::vector<Failure> failures;
  for (const FCBatchFileReport &f : report.files) {
    const QString file = pathText(f.url.filename());
    // A photo without crop items failed as a whole or has nothing to report, so its own error is
    // used, if there is one. As soon as there are items, their errors are listed instead.
    if (f.exported.items.empty()) {
      if (!f.error.empty())
        failures.emplace_back(file, QString::fromStdString(f.error));
      continue;
    }
    for (const Failure &failure : failuresOf(f.exported, file))
      failures.push_back(failure);
  }
  QStringList lines = oneLinePerCause(failures);
  // The photos the batch never reached have no entry in files: a count of 10 with 6 entries leaves
  // 4. The size is cast to int so that the subtraction is signed.
  const int left = report.count - int(report.files.size());
  if (report.cancelled && left > 0)
    lines << (left == 1 ? tr("1 photo not processed: the batch was cancelled")
                        : tr("%1 photos not processed: the batch was cancelled").arg(left));
  return lines;
}

// A crop that failed is left out even if it has a notice, because it is already listed with its
// error and nothing was written smaller.
QStringList FCExportReportVC::noticeLines(const FCExportReport &report) {
  QStringList lines;
  for (const FCExportItem &item : report.items)
    if (item.error.empty() && !item.notice.empty())
      lines << tr("%1: %2").arg(itemTitle(item), QString::fromStdString(item.notice));
  return lines;
}

// Puts the photo's name before the finished line of the single report, as in "photo.jpg, Poster:
// ...".
QStringList FCExportReportVC::noticeLines(const FCBatchReport &report) {
  QStringList lines;
  for (const FCBatchFileReport &f : report.files)
    for (const QString &line : noticeLines(f.exported))
      lines << tr("%1, %2").arg(pathText(f.url.filename()), line);
  return lines;
}

// Only written crops get a line, so the number of lines equals the count in the summary of a
// single export.
QStringList FCExportReportVC::fileLines(const FCExportReport &report) {
  QStringList lines;
  for (const FCExportItem &item : report.items) {
    if (!item.file || !item.error.empty())
      continue;
    const QString name = pathText(item.file->filename());
    // A taken name is tested before a replaced file, so an item marked with both is described as
    // taken.
    if (item.takenName)
      lines << tr("%1 (%2 was taken)").arg(name, pathText(item.takenName->filename()));
    else if (item.replaced)
      lines << tr("%1 (replaced the older file)").arg(name);
    else
      lines << name;
  }
  return lines;
}

// The lines of each photo are appended in batch order, without the photo's name in front.
QStringList FCExportReportVC::fileLines(const FCBatchReport &report) {
  QStringList lines;
  for (const FCBatchFileReport &f : report.files)
    lines << fileLines(f.exported);
  return lines;
}

// Uses the conditions of the "was taken" lines in fileLines, so the number announced matches the
// lines found in the list.
int FCExportReportVC::takenCount(const FCExportReport &report) {
  return int(std::count_if(report.items.begin(), report.items.end(), [](const FCExportItem &i) {
    return i.file && i.error.empty() && i.takenName;
  }));
}

int FCExportReportVC::takenCount(const FCBatchReport &report) {
  int n = 0;
  for (const FCBatchFileReport &f : report.files)
    n += takenCount(f.exported);
  return n;
}

// Zero or less gives an empty text, and the constructor hides the label on the same condition.
QString FCExportReportVC::takenText(int taken) {
  if (taken <= 0)
    return {};
  const QString how = tr("To replace older files instead, choose “Replace it” under “When a "
                         "file exists” in Settings > Export.");
  if (taken == 1)
    return tr("1 name was taken: that crop got a number (_1, _2, …). %1").arg(how);
  return tr("%1 names were taken: those crops got a number (_1, _2, …). %2").arg(taken).arg(how);
}

// Every text is prepared here and the private constructor only lays them out. The folder is
// resolved through reportFolder for the summary and for the button alike, so both mean the place
// the files really went to, even if another folder was passed in.
FCExportReportVC::FCExportReportVC(const FCExportReport &report, const fs::path &folder,
                                   QWidget *parent)
    : FCExportReportVC(Texts{summaryText(report, reportFolder(report, folder)), fileLines(report),
                             takenCount(report), failureLines(report), noticeLines(report)},
                       reportFolder(report, folder), parent) {}

// A batch has no fallback folder: if nothing was written, the folder is empty.
FCExportReportVC::FCExportReportVC(const FCBatchReport &report, QWidget *parent)
    : FCExportReportVC(Texts{summaryText(report, reportFolder(report)), fileLines(report),
                             takenCount(report), failureLines(report), noticeLines(report)},
                       reportFolder(report), parent) {}

// Shared by both kinds of report. Sections without lines are created all the same and hidden, so
// the member pointers are set whatever the report contains.
FCExportReportVC::FCExportReportVC(const Texts &texts, const fs::path &folder, QWidget *parent)
    : QDialog(parent), folder_(folder) {
  setObjectName("FCExportReportVC");
  setWindowTitle(tr("Export"));

  lblSummary = new QLabel(texts.summary, this);
  lblSummary->setObjectName("lblSummary");
  QFont bold = lblSummary->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  lblSummary->setFont(bold);

  lblFolder = new QLabel(pathText(folder_), this);
  lblFolder->setObjectName("lblFolder");
  lblFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblFolder->setWordWrap(false); // a path wrapped at its "/" reads as several
  lblFolder->setToolTip(pathText(folder_));

  lblTaken = new QLabel(takenText(texts.taken), this);
  lblTaken->setObjectName("lblTaken");
  lblTaken->setWordWrap(true);
  lblTaken->setVisible(texts.taken > 0);

  btnFiles = new QToolButton(this);
  btnFiles->setObjectName("btnFiles");
  btnFiles->setText(tr("Files written (%1)").arg(texts.files.size()));
  btnFiles->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btnFiles->setAutoRaise(true);
  btnFiles->setCheckable(true);
  btnFiles->setArrowType(Qt::RightArrow);
  btnFiles->setVisible(!texts.files.isEmpty());
  // Starts hidden and is shown only through btnFiles. Long names are cut in the middle, which
  // keeps their start and ending visible, and the tooltip holds the whole line.
  tblFiles = new QListWidget(this);
  tblFiles->setObjectName("tblFiles");
  tblFiles->addItems(texts.files);
  tblFiles->setWordWrap(false);
  tblFiles->setTextElideMode(Qt::ElideMiddle);
  for (int i = 0; i < tblFiles->count(); ++i)
    tblFiles->item(i)->setToolTip(tblFiles->item(i)->text());
  tblFiles->setMinimumHeight(90);
  tblFiles->hide();
  // Has to be connected before the setChecked(true) at the end of the constructor, which relies on
  // this slot to unfold the list and turn the arrow.
  connect(btnFiles, &QToolButton::toggled, this, &FCExportReportVC::btnFilesToggled);

  auto *failuresTitle = new QLabel(tr("Not written:"), this);
  tblFailures = new QListWidget(this);
  tblFailures->setObjectName("tblFailures");
  tblFailures->addItems(texts.failures);
  // An empty list asks for no height; one with entries keeps at least 90 pixels when the sheet is
  // made small.
  tblFailures->setMinimumHeight(texts.failures.isEmpty() ? 0 : 90);
  // Whole lines: the paths they end with are not cut or wrapped; the sheet widens to them.
  tblFailures->setWordWrap(false);
  tblFailures->setTextElideMode(Qt::ElideNone);
  for (int i = 0; i < tblFailures->count(); ++i)
    tblFailures->item(i)->setToolTip(tblFailures->item(i)->text());
  failuresTitle->setVisible(!texts.failures.isEmpty());
  tblFailures->setVisible(!texts.failures.isEmpty());
  auto *noticesTitle = new QLabel(tr("Written smaller than asked:"), this);
  tblNotices = new QListWidget(this);
  tblNotices->setObjectName("tblNotices");
  tblNotices->addItems(texts.notices);
  tblNotices->setMinimumHeight(texts.notices.isEmpty() ? 0 : 60);
  tblNotices->setWordWrap(false);
  tblNotices->setTextElideMode(Qt::ElideNone);
  noticesTitle->setVisible(!texts.notices.isEmpty());
  tblNotices->setVisible(!texts.notices.isEmpty());

  btnOpenFolder = new QPushButton(tr("Open Folder"), this);
  btnOpenFolder->setObjectName("btnOpenFolder");
  btnOpenFolder->setEnabled(!folder_.empty());
  // Only OK answers Enter: a push button in a dialog otherwise takes Enter while it has the
  // focus, and Open Folder comes first in the focus chain.
  btnOpenFolder->setAutoDefault(false);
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
  layout->addWidget(lblTaken);
  layout->addWidget(btnFiles, 0, Qt::AlignLeft);
  layout->addWidget(tblFiles, 1);
  layout->addWidget(failuresTitle);
  layout->addWidget(tblFailures, 1);
  layout->addWidget(noticesTitle);
  layout->addWidget(tblNotices, 1);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  // Finds the longest text among the folder and all list lines, including the files list while it
  // is folded, so opening it does not call for a wider sheet.
  int widest = fontMetrics().horizontalAdvance(lblFolder->text());
  for (const QString &line : texts.failures + texts.notices + texts.files)
    widest = std::max(widest, fontMetrics().horizontalAdvance(line) + 24);
  // Used only when no screen is known. Otherwise the limit is nine tenths of the available width,
  // 1728 on a screen 1920 wide.
  int most = 1200;
  if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
    most = screen->availableGeometry().width() * 9 / 10;
  // With that limit of 1728, a widest text of 700 gives 760, one of 100 is raised to 420 and one
  // of 3000 is held at 1728. The inner max is needed because std::clamp requires the upper bound
  // not to be below the lower, which a very narrow screen would break.
  setMinimumWidth(std::clamp(widest + 60, 420, std::max(420, most)));
  // A taken name surprises: the list is open from the start to show which crop went where.
  if (texts.taken > 0)
    btnFiles->setChecked(true);
  btnOk->setFocus();
}

// Also runs during construction when a name was taken, before the sheet is on screen.
void FCExportReportVC::btnFilesToggled(bool open) {
  btnFiles->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  tblFiles->setVisible(open);
  // The sheet grows with the list and shrinks back without it.
  QPointer<FCExportReportVC> self(this);
  // Queued, so that the size is adjusted after control is back in the event loop and not in the
  // middle of the change of visibility. The guarded pointer covers a sheet closed in between.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self)
          self->adjustSize();
      },
      Qt::QueuedConnection);
}

// open() returns at once, so the caller goes on while the sheet is up. The returned pointer is
// valid only until the sheet is closed and must not be kept beyond that.
FCExportReportVC *FCExportReportVC::showReport(const FCExportReport &report,
                                               const fs::path &folder) {
  auto *vc = new FCExportReportVC(report, folder, QVWindows::mainWindow());
  vc->setAttribute(Qt::WA_DeleteOnClose);
  vc->setWindowModality(Qt::WindowModal);
  vc->open();
  return vc;
}

// Same lifetime as the single report above; the folder comes from the report alone.
FCExportReportVC *FCExportReportVC::showReport(const FCBatchReport &report) {
  auto *vc = new FCExportReportVC(report, QVWindows::mainWindow());
  vc->setAttribute(Qt::WA_DeleteOnClose);
  vc->setWindowModality(Qt::WindowModal);
  vc->open();
  return vc;
}

// The button is disabled without a folder, but the method is public and can be called directly, so
// it checks again.
void FCExportReportVC::btnOpenFolderPressed() {
  if (folder_.empty())
    return;
  const QString path = pathText(folder_);
  // True means the request was accepted and nothing more is to be done. The opener is fetched at
  // each press, so a replacement takes effect on sheets that are already open.
  if (openUrl()(
          QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder_.string())))))
    return;
  // No file manager answered (none installed, or none registered for folders): say so, with
  // the path to copy, rather than do nothing.
  auto *box = new QMessageBox(QMessageBox::Warning, tr("Open Folder"),
                              tr("No file manager could be started to show the folder."),
                              QMessageBox::Ok, this);
  box->setObjectName("openFolderFailed");
  box->setInformativeText(tr("The crops are in %1").arg(path));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}
