// SPDX-License-Identifier: Apache-2.0
// Menus and commands of the main window.
#include "app/AppDelegate.h"

#include "app/FCBatchReviewVC.h"
#include "app/FCExportReportVC.h"
#include "app/FCHelpVC.h"
#include "app/FCMainButtonsVC.h"
#include "app/TavoluxMainVC.h"
#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/common/XMain.h"
#include "kits/widgets/QVAboutVC.h"
#include "kits/widgets/QVFileDialogs.h"
#include "kits/widgets/QVWindows.h"
#include "model/FCNotifications.h"
#include "session/FCIntake.h"
#include "session/FCSession.h"
#include "ui/FCSelection.h"
#include "ui/FCSourceImageVC.h"
#include "ui/settings/FCSettingsVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUndoStack>
#include <QWindow>

// Builds the main window and its menus, then turns commands, files from outside and session
// notifications into calls on the panels inside that window. The constructor creates the central
// view first, hooks the source panel's intake to the batch review, the confirmation and the
// report, and fills the menus last, since they read state from the panels.
// applicationDidFinishLaunching needs those menu items to exist; it starts listening for new
// images and finished batches, which drive the Export item, the crop items, the title and the
// recent list. Opened files end up in the source panel's openFiles, whether they come from a
// dialog, the recent list or the command line.
AppDelegate::AppDelegate(QObject *parent) : QObject(parent) {
  window_ = new QMainWindow;
  window_->setObjectName("TavoluxMainWindow");
  window_->setWindowTitle("Tavolux");
  // Closing hides the window and leaves the object alive; the destructor deletes it.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  mainVC_ = new TavoluxMainVC(window_);
  window_->setCentralWidget(mainVC_);
  // Roomy, but never larger than the screen it opens on.
  QSize size(1480, 900);
  if (const QScreen *screen = window_->screen()) {
    // The available area leaves out task bars and docks. Integer percentages cap each side on its
    // own: 1366x728 available gives 1256x655, while 1920x1040 allows 1766x936 and keeps the full
    // 1480x900.
    const QSize avail = screen->availableGeometry().size();
    size = size.boundedTo(QSize(avail.width() * 92 / 100, avail.height() * 90 / 100));
  }
  window_->resize(size);
  window_->installEventFilter(this);
  // Dialogs and sheets closing anywhere: the focus comes back to the window (below).
  qApp->installEventFilter(this);
  QVWindows::setMainWindow(window_);
  // Before any image: the drop area says how else to open one, and a click there does.
  mainVC_->sourceImageVC->drgDragArea->setHint(
      tr("or click here, or press Ctrl+O, to choose them"));
  mainVC_->sourceImageVC->drgDragArea->setClickHandler([this] { mnuOpenPressed(); });
  // A batch is reviewed first when the settings ask for it.
  QPointer<FCSourceImageVC> source(mainVC_->sourceImageVC);
  // Returning true means the review window has taken the files over; false means no review was
  // started here. The settings are read at each call, so a change applies to the next batch.
  mainVC_->sourceImageVC->intake().reviewBatch = [source](const std::vector<fs::path> &urls) {
    if (!source || !FCSettings::current().export_->reviewBeforeBatchExport)
      return false;
    // The review outlives this call and answers later through one of two callbacks: a single file
    // to open on its own, or the list of files with their adjustments. Each tests the panel
    // pointer again, because the panel may be gone by then.
    FCBatchReviewVC::start(
        urls,
        [source](const fs::path &url, FCBatchReviewVC::Refused refused) {
          if (source)
            source->openFiles({url}, std::move(refused));
        },
        [source](const std::vector<fs::path> &files, FCBatchAdjustments adjustments) {
          if (source)
            source->intake().processReviewedBatch(files, std::move(adjustments));
        });
    return true;
  };
  mainVC_->sourceImageVC->confirmBatch = [this](std::function<void()> start) {
    confirmBatch(std::move(start));
  };
  // A batch ends with the same report as an export from the window.
  mainVC_->sourceImageVC->intake().onBatchReport = [](const FCBatchReport &report) {
    FCExportReportVC::showReport(report);
  };
  // Comes after the central view is in place: the crop and outline menus take their initial check
  // marks, undo stack and connections from its panels.
  buildMenus();
}

// The window has no parent, so it is deleted here unless something else already did, in which case
// the guarded pointer is null. Both filters come off first, because destroying the window sends
// events that would otherwise reach eventFilter during teardown.
AppDelegate::~AppDelegate() {
  if (window_) {
    window_->removeEventFilter(this);
    qApp->removeEventFilter(this);
    delete window_.data();
  }
}

// Creates the menu bar in display order and keeps the actions in members, so that later code can
// enable or check them. Preferences has to be in the Edit menu before buildCropMenus runs, because
// that method inserts its items above the first one it finds there.
void AppDelegate::buildMenus() {
  QMenuBar *bar = window_->menuBar();
  QMenu *file = bar->addMenu("&File");
  mnuOpen = file->addAction("&Open...", this, [this] { mnuOpenPressed(); });
  mnuOpen->setShortcut(QKeySequence("Ctrl+O"));
  mnuOpenRecent = file->addMenu("Open &Recent");
  mnuOpenRecent->setObjectName("mnuOpenRecent");
  // Rebuilt whenever it is about to open, so newly opened photos appear and the check for missing
  // files is current.
  connect(mnuOpenRecent, &QMenu::aboutToShow, this, [this] { rebuildRecentMenu(); });
  rebuildRecentMenu();
  mnuExport = file->addAction("&Export", this, [this] { mnuExportPressed(); });
  mnuExport->setShortcut(QKeySequence("Ctrl+E"));
  file->addSeparator();
  mnuQuit = file->addAction("&Quit", this, [] { QApplication::quit(); });
  mnuQuit->setShortcut(QKeySequence("Ctrl+Q"));
  // On macOS the role moves the item into the application menu; on other platforms it stays where
  // it was added. The roles of Preferences and About work the same way.
  mnuQuit->setMenuRole(QAction::QuitRole);

  QMenu *edit = bar->addMenu("&Edit");
  mnuPreferences = edit->addAction("&Preferences...", this, [this] { mnuPreferencesPressed(); });
  mnuPreferences->setShortcut(QKeySequence("Ctrl+,"));
  mnuPreferences->setMenuRole(QAction::PreferencesRole);
  connect(edit, &QMenu::aboutToShow, this, [this] { refreshPreferencesItem(); });
  refreshPreferencesItem();

  viewMenu = bar->addMenu("&View");
  buildCropMenus(edit, viewMenu);
  buildOutlineMenu(viewMenu);

  QMenu *format = bar->addMenu("F&ormat");
  mnuNextFormat = format->addAction("&Next Format", this, [this] { mnuNextFormatPressed(); });
  mnuNextFormat->setShortcut(QKeySequence("Ctrl+]"));
  mnuPreviousFormat =
      format->addAction("&Previous Format", this, [this] { mnupreviousFormatPressed(); });
  mnuPreviousFormat->setShortcut(QKeySequence("Ctrl+["));

  QMenu *help = bar->addMenu("&Help");
  mnuManual = help->addAction("Tavolux &Manual", this, [this] { FCHelpVC::showManual(window_); });
  mnuManual->setShortcut(QKeySequence::HelpContents);
  mnuShortcuts = help->addAction("&Keyboard Shortcuts", this,
                                 [this] { FCHelpVC::showShortcuts(window_->menuBar(), window_); });
  mnuShortcuts->setShortcut(QKeySequence("Ctrl+?"));
  help->addSeparator();
  mnuAbout = help->addAction("&About Tavolux", this, [this] { mnuAboutSelected(); });
  mnuAbout->setMenuRole(QAction::AboutRole);

  // The default context ties a shortcut to the window that holds the menu. With the application
  // context the keys also work while another window of the application is active. The crop and
  // outline builders do the same for their own items.
  for (QAction *a : {mnuOpen, mnuExport, mnuPreferences, mnuNextFormat, mnuPreviousFormat, mnuAbout,
                     mnuQuit, mnuManual, mnuShortcuts})
    a->setShortcutContext(Qt::ApplicationShortcut);
  mnuManual->setObjectName("mnuManual");
  mnuShortcuts->setObjectName("mnuShortcuts");
  mnuOpen->setObjectName("mnuOpen");
  mnuExport->setObjectName("mnuExport");
  mnuPreferences->setObjectName("mnuPreferences");
  mnuNextFormat->setObjectName("mnuNextFormat");
  mnuPreviousFormat->setObjectName("mnuPreviousFormat");
  mnuAbout->setObjectName("mnuAbout");
  mnuQuit->setObjectName("mnuQuit");
}

void AppDelegate::buildCropMenus(QMenu *edit, QMenu *view) {
  FCCroppedImageVC *preview = mainVC_->croppedImageVC;
  // This is Preferences, the insertion point for everything below. Each insertion lands directly
  // above it, so the calls read in final order: Undo, Redo, separator, Reset Crop, Reset All
  // Crops, separator, Preferences.
  QAction *first = edit->actions().value(0);
  // Actions made by the undo stack enable and disable themselves and add the name of the current
  // command to their text, which is why refreshCropItems leaves them alone.
  mnuUndo = preview->undoStack()->createUndoAction(this, "&Undo");
  mnuUndo->setShortcut(QKeySequence("Ctrl+Z"));
  mnuRedo = preview->undoStack()->createRedoAction(this, "&Redo");
  mnuRedo->setShortcut(QKeySequence("Ctrl+Shift+Z"));
  mnuResetCrop = new QAction("Reset &Crop", this);
  connect(mnuResetCrop, &QAction::triggered, preview, &FCCroppedImageVC::resetCrop);
  mnuResetAllCrops = new QAction("Reset &All Crops", this);
  connect(mnuResetAllCrops, &QAction::triggered, preview, &FCCroppedImageVC::resetAllCrops);
  // Above Preferences, as editors order their Edit menus.
  edit->insertActions(first, {mnuUndo, mnuRedo});
  edit->insertSeparator(first);
  edit->insertActions(first, {mnuResetCrop, mnuResetAllCrops});
  edit->insertSeparator(first);

  mnuGuides = view->addAction("Composition &Guides");
  mnuGuides->setCheckable(true);
  // Set before the signal is connected, so taking over the preview's state does not call back into
  // the preview.
  mnuGuides->setChecked(preview->guidesVisible());
  mnuGuides->setShortcut(QKeySequence("Ctrl+G"));
  connect(mnuGuides, &QAction::toggled, preview, &FCCroppedImageVC::setGuidesVisible);

  for (QAction *a : {mnuUndo, mnuRedo, mnuResetCrop, mnuResetAllCrops, mnuGuides})
    a->setShortcutContext(Qt::ApplicationShortcut);
  // Nothing to reset before a photo, or after a batch.
  connect(edit, &QMenu::aboutToShow, this, [this] { refreshCropItems(); });
  refreshCropItems();
  mnuUndo->setObjectName("mnuUndo");
  mnuRedo->setObjectName("mnuRedo");
  mnuResetCrop->setObjectName("mnuResetCrop");
  mnuResetAllCrops->setObjectName("mnuResetAllCrops");
  mnuGuides->setObjectName("mnuGuides");
}

void AppDelegate::buildOutlineMenu(QMenu *view) {
  mnuRegionOutlines = view->addAction("&Region Outlines");
  mnuRegionOutlines->setObjectName("mnuRegionOutlines");
  mnuRegionOutlines->setCheckable(true);
  // The check mark must be set before the connection below. That handler uses mnuAllRegions, which
  // is created further down and is still null here.
  mnuRegionOutlines->setChecked(mainVC_->sourceImageVC->regionOutlinesVisible());
  mnuRegionOutlines->setShortcut(QKeySequence("Ctrl+R"));
  mnuRegionOutlines->setShortcutContext(Qt::ApplicationShortcut);
  mnuRegionOutlines->setToolTip(tr("Outline what the analysis found, with its key"));
  connect(mnuRegionOutlines, &QAction::toggled, this, [this](bool on) {
    mainVC_->sourceImageVC->setRegionOutlinesVisible(on);
    mainVC_->lblRegionLegend->setVisible(on);
    // Without outlines the choice between used and all regions has no effect, so the item is
    // greyed. It keeps its check mark, and the earlier choice is back when outlines are switched
    // on again.
    mnuAllRegions->setEnabled(on);
  });
  // By default only the regions that placed the crop are outlined (a crowd has dozens more).
  mnuAllRegions = view->addAction("&All Regions");
  mnuAllRegions->setObjectName("mnuAllRegions");
  mnuAllRegions->setCheckable(true);
  mnuAllRegions->setChecked(mainVC_->sourceImageVC->allRegionsVisible());
  mnuAllRegions->setShortcut(QKeySequence("Ctrl+Shift+R"));
  mnuAllRegions->setShortcutContext(Qt::ApplicationShortcut);
  mnuAllRegions->setToolTip(tr("Outline every region found, also those the crop did not use"));
  connect(mnuAllRegions, &QAction::toggled, mainVC_->sourceImageVC,
          &FCSourceImageVC::setAllRegionsVisible);
}

// Runs when the menus are built, when Edit opens, and after a new image, a change of the selected
// size or a finished batch. The current target is asked for only when a source image is open.
void AppDelegate::refreshCropItems() {
  const FCSessionPtr session = FCSession::current();
  const bool open = session && session->sourceImage;
  mnuResetAllCrops->setEnabled(open);
  mnuResetCrop->setEnabled(open && FCSession::currentTarget() != nullptr);
}

std::vector<fs::path> AppDelegate::recentFiles() {
  // Kept percent-encoded: a path is bytes, which need not be UTF-8.
  std::vector<fs::path> files;
  // Decoding reverses addRecentFile: "/photos/a%20b.jpg" becomes "/photos/a b.jpg". Empty entries
  // are skipped and the stored order, newest first, is kept.
  for (const std::string &s : prefs_getStringList(kRecentFilesKey))
    if (!s.empty())
      files.emplace_back(
          QByteArray::fromPercentEncoding(QByteArray::fromStdString(s)).toStdString());
  return files;
}

// Reads the stored list, changes it and writes it back whole. With A, B, C stored, adding B gives
// B, A, C; with ten stored, adding a new one drops the last. Paths are compared as written,
// without looking at the disk, so two spellings of one file count as two entries.
void AppDelegate::addRecentFile(const fs::path &file) {
  std::vector<fs::path> files = recentFiles();
  std::erase(files, file);
  files.insert(files.begin(), file);
  if (files.size() > std::size_t(kRecentFilesCount))
    files.resize(std::size_t(kRecentFilesCount));
  std::vector<std::string> stored;
  // The slash is exempt from encoding, so folders stay readable in the stored text; other special
  // or non-ASCII bytes become %XX.
  for (const fs::path &f : files)
    stored.push_back(QByteArray::fromStdString(f.string()).toPercentEncoding("/").toStdString());
  prefs_setStringList(kRecentFilesKey, stored);
}

void AppDelegate::clearRecentFiles() {
  prefs_setStringList(kRecentFilesKey, {});
}

// Throws the old entries away and creates them anew from the stored list. An empty list yields one
// greyed placeholder, and Clear Menu is greyed with it.
void AppDelegate::rebuildRecentMenu() {
  mnuOpenRecent->clear();
  const std::vector<fs::path> files = recentFiles();
  if (files.empty()) {
    mnuOpenRecent->addAction(tr("No Recent Photos"))->setEnabled(false);
  }
  // Counts the entries for their keyboard digits: the first nine read like "&1  photo.jpg", and
  // the tenth shows its bare name, since a single digit cannot stand for it.
  int n = 0;
  for (const fs::path &file : files) {
    // The decoded strings are for display. The entry opens the original path, whose bytes may not
    // survive a conversion to text and back.
    const QString path = QFile::decodeName(QByteArray::fromStdString(file.string()));
    const QString name = QFile::decodeName(QByteArray::fromStdString(file.filename().string()));
    std::error_code ec;
    // The overload with an error code reports a missing or unreachable path as false, where the
    // other one could throw while the menu is opening.
    const bool present = fs::is_regular_file(file, ec);
    // Numbered for the keyboard; a photo moved or deleted (or on a drive not mounted) stays
    // listed, greyed, until the menu is cleared.
    QString text = (++n < 10 ? QStringLiteral("&%1  ").arg(n) : QString()) + name;
    if (!present)
      text += tr("  (not found)");
    // The path is captured by value, because the list it comes from is gone once this method
    // returns.
    QAction *a = mnuOpenRecent->addAction(text, this, [this, file] {
      if (FCSourceImageVC *source = mainVC_->sourceImageVC)
        source->openFiles({file});
    });
    a->setToolTip(path);
    a->setStatusTip(path);
    a->setEnabled(present);
  }
  mnuOpenRecent->addSeparator();
  QAction *clear = mnuOpenRecent->addAction(tr("&Clear Menu"), this, [this] {
    clearRecentFiles();
    rebuildRecentMenu();
  });
  clear->setObjectName("mnuClearRecent");
  clear->setEnabled(!files.empty());
}

void AppDelegate::showOpenedFileInTitle() {
  // The file being worked on, as every document window says it; none after a batch.
  const FCSessionPtr session = FCSession::current();
  // Without a session, or with one whose source path is empty, the name is empty and the title
  // falls back to the bare application name.
  const QString name = session ? QFile::decodeName(QByteArray::fromStdString(
                                     session->sourceImageURL.filename().string()))
                               : QString();
  window_->setWindowTitle(name.isEmpty() ? QStringLiteral("Tavolux")
                                         : QStringLiteral("%1 — Tavolux").arg(name));
}

void AppDelegate::refreshPreferencesItem() {
  mnuPreferences->setEnabled(FCSettingsVC::exists());
}

void AppDelegate::applicationDidFinishLaunching() {
  mnuExport->setEnabled(false);
  // The observers below hold this guarded pointer instead of the object itself, since a
  // notification or its posted work may arrive after the object is destroyed. Each one tests it
  // again at the moment it runs.
  QPointer<AppDelegate> self(this);
  // Posted from the thread that loads the image.
  QVNotify::observe(FCNotification::kNewImage, [self] {
    // Menu items and the window title belong to the GUI thread, so the notification handler
    // touches none of them itself and passes the work on.
    XMain::execute([self] {
      if (self && self->mnuExport)
        self->mnuExport->setEnabled(true);
      if (self && self->window_)
        self->showOpenedFileInTitle();
      // A photo opened on its own (a batch's are not announced) is a recent one.
      if (const FCSessionPtr session = FCSession::current(); self && session)
        addRecentFile(session->sourceImageURL);
      if (self)
        self->refreshCropItems();
    });
  });
  for (const char *keyword : {FCNotification::kTargetListSelected, FCNotification::kBatchCompleted})
    QVNotify::observe(keyword, [self] {
      // The selected size decides whether Reset Crop is available, and a finished batch takes the
      // open photo away, so both events lead to the same refresh.
      XMain::execute(true, [self] {
        if (self)
          self->refreshCropItems();
      });
    });
  // A batch leaves no image open: nothing to export until the next one, as for the button.
  QVNotify::observe(FCNotification::kBatchCompleted, [self] {
    XMain::execute(true, [self] {
      if (self && self->mnuExport)
        self->mnuExport->setEnabled(false);
      if (self && self->window_)
        self->showOpenedFileInTitle();
    });
  });
}

// Closing the main window quits the application, whatever other window is still open.
bool AppDelegate::eventFilter(QObject *watched, QEvent *event) {
  // The quit is queued, so the close event is dealt with completely before the event loop is told
  // to end.
  if (watched == window_ && event->type() == QEvent::Close)
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  // Without a window manager (or with a minimal one) nobody hands the focus back when one of
  // our dialogs closes, and the menus' shortcuts would do nothing until a click.
  if (event->type() == QEvent::Hide && watched != window_)
    if (auto *w = qobject_cast<QWidget *>(watched);
        w && w->isWindow() && (w->windowType() & Qt::Popup) != Qt::Popup)
      QTimer::singleShot(0, this, [this] { takeFocusBack(); });
  // The base class returns false, so events are only observed here and still reach their
  // receivers.
  return QObject::eventFilter(watched, event);
}

// Called from a zero timer after another top-level window hides, once pending focus changes have
// had a chance to settle. The filter's test on the popup bits skips menus and drop-down lists, and
// also tool windows, tooltips and splash screens, whose type values contain the same bits.
void AppDelegate::takeFocusBack() {
  if (!window_ || !window_->isVisible() || window_->isMinimized())
    return;
  // A window that is just going away may still be reported as the focus window, so it counts only
  // while visible.
  if (const QWindow *focus = QGuiApplication::focusWindow(); focus && focus->isVisible())
    return; // another of our windows has it
  // A dialog still open over the window keeps the turn.
  QWidget *target = QApplication::activeModalWidget();
  (target ? target : window_.data())->activateWindow();
}

bool AppDelegate::applicationOpenFile(const fs::path &file) {
  // The same test as the drop area and the open dialog ("IMG_0042.JPG" is a jpg too).
  return FCIntake::isAcceptedFile(file);
}

void AppDelegate::applicationOpenURLs(const std::vector<fs::path> &urls) {
  if (urls.empty())
    return;
  if (FCSourceImageVC *source = FCSourceImageVC::shared())
    source->openFiles(urls);
}

std::vector<fs::path> AppDelegate::filesFromArguments(const ArgPaths &args,
                                                      const QStringList &positional) {
  std::vector<fs::path> files;
  for (const QString &arg : positional) {
    const fs::path path = args.path(arg);
    std::error_code ec;
    // Recent files are kept across starts, when the working directory may differ, so a relative
    // name would no longer lead to the photo. Started in /home/u, "a.jpg" becomes "/home/u/a.jpg".
    // If that fails the path stays as given, so the result has one entry per argument, in order.
    const fs::path absolute = fs::absolute(path, ec);
    files.push_back(ec ? path : absolute);
  }
  return files;
}

// Calls start at once when nothing would be lost. Otherwise it returns with the question still
// open, and start runs later or not at all, so a caller must not expect the batch to be running
// when this returns.
void AppDelegate::confirmBatch(std::function<void()> start) {
  const FCSessionPtr session = FCSession::current();
  // The adjustments since the photo opened (or was last exported whole) are the undo steps
  // since the clean state; undone ones are none.
  if (!session || mainVC_->croppedImageVC->undoStack()->isClean()) {
    start();
    return;
  }
  const QString name =
      QFile::decodeName(QByteArray::fromStdString(session->sourceImageURL.filename().string()));
  auto *box = new QMessageBox(QMessageBox::Warning, "Tavolux",
                              tr("Export the crops you adjusted in “%1” first?").arg(name),
                              QMessageBox::NoButton, window_);
  box->setObjectName("unexportedCrops");
  box->setInformativeText(tr("The batch leaves no photo open: the crops you moved or zoomed in "
                             "this photo and did not export would be lost."));
  QPushButton *exportThem = box->addButton(tr("Export Them"), QMessageBox::AcceptRole);
  QPushButton *dropThem = box->addButton(tr("Drop Them"), QMessageBox::DestructiveRole);
  QPushButton *cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(exportThem);
  box->setEscapeButton(cancel);
  // The box is shown with open(), which does not block, so it has to live on after this method and
  // delete itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // The callback is copied into the handler because the parameter is gone by the time the user
  // answers. Cancel, which is also the Escape key, matches neither branch, so the batch does not
  // start and the adjustments stay.
  connect(box, &QMessageBox::finished, this, [box, exportThem, dropThem, start] {
    QAbstractButton *chosen = box->clickedButton();
    if (chosen == dropThem) {
      start();
    } else if (chosen == exportThem) {
      // The batch follows once the export's report is closed, when every crop was written;
      // otherwise the adjustments are still the only copy, and the batch waits for the user.
      if (FCMainButtonsVC *buttons = FCMainButtonsVC::shared())
        buttons->exportAllSizes([start](bool allWritten) {
          if (allWritten)
            start();
        });
    }
  });
  box->open();
}

void AppDelegate::mnuOpenPressed() {
  // Also reached by a click on the drop area. The panel is looked up when the files have been
  // chosen, not when the dialog opens.
  QVFileDialogs::openMultiple("Open Image", "Select the Image to Analyze and Process",
                              FCIntake::acceptedExtensions(), fu_getDocumentsFolderURL(),
                              [](const std::vector<fs::path> &files) {
                                if (FCSourceImageVC *source = FCSourceImageVC::shared())
                                  source->openFiles(files);
                              });
}

void AppDelegate::mnuExportPressed() {
  if (FCMainButtonsVC *buttons = FCMainButtonsVC::shared())
    buttons->exportAllSizes();
}

void AppDelegate::mnuPreferencesPressed() {
  // Ctrl+, works without the Edit menu being opened, so the item's enabled state may be older than
  // the present situation; the condition is therefore tested again.
  if (FCSettingsVC::exists())
    FCSettingsVC::showSheet(window_);
}

void AppDelegate::mnuAboutSelected() {
  QVAboutVC::show("TX_About", QVAboutVC::bundledAboutText(), {""});
}

void AppDelegate::mnuNextFormatPressed() {
  // Both format commands share one function; the flag picks the direction, true for forward and
  // false for back.
  fcShowNextSize(true);
}

void AppDelegate::mnupreviousFormatPressed() {
  fcShowNextSize(false);
}
