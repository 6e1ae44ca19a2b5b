// SPDX-License-Identifier: Apache-2.0
// The manual and keyboard shortcuts windows.
#include "app/FCHelpVC.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Builds two modeless help windows on demand and brings forward the one already open instead of
// making a second. Each show function tests its guarded pointer, fills and stores a new dialog
// when that is null, then raises it. Closing a dialog deletes it, which resets the pointer, so the
// next request starts afresh. The shortcut rows come from a recursive walk of the menus, followed
// by a fixed list for the preview.
QPointer<FCHelpVC> g_manual;
QPointer<FCHelpVC> g_shortcuts;

// A menu title without its mnemonic ("&File" -> "File").
QString plain(QString text) {
  // Escaped ampersands wait as \x01 while the mnemonic marks are removed: "Save && E&xit" becomes
  // "Save \x01 E&xit", then "Save \x01 Exit", then "Save & Exit".
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace("\x01", "&");
  return text;
}

void collect(QMenu *menu, const QString &path, std::vector<FCHelpVC::Shortcut> &out) {
  for (QAction *a : menu->actions()) {
    if (a->isSeparator())
      continue;
    const QString name = path + QStringLiteral(" › ") + plain(a->text());
    // An action that opens a submenu only lends its name to the path; it gets no row, even if it
    // has keys of its own.
    if (a->menu()) {
      collect(a->menu(), name, out);
      continue;
    }
    QStringList keys;
    for (const QKeySequence &k : a->shortcuts())
      keys << k.toString(QKeySequence::NativeText);
    if (!keys.isEmpty())
      out.push_back({name, keys.join(QStringLiteral(", "))});
  }
}

void bringForward(QDialog *d) {
  d->show();
  // show() does nothing for a window that is already visible but covered, so it is also raised and
  // given the focus.
  d->raise();
  d->activateWindow();
}

} // namespace

FCHelpVC::FCHelpVC(QWidget *parent) : QDialog(parent) {
  // Without this, closing would only hide the dialog, and the next request would show its old rows
  // again.
  setAttribute(Qt::WA_DeleteOnClose);
  // Beside the main window and not modal: read while working.
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

QString FCHelpVC::manualText() {
  QFile f(QStringLiteral(":/manual/README.md"));
  if (!f.open(QIODevice::ReadOnly))
    return tr("The manual is not part of this build. See `man tavolux`.");
  return QString::fromUtf8(f.readAll());
}

FCHelpVC *FCHelpVC::showManual(QWidget *parent) {
  // parent counts only when the window is built; a later call with another parent leaves the open
  // window where it is.
  if (!g_manual) {
    auto *vc = new FCHelpVC(parent);
    vc->setObjectName("FCManualVC");
    vc->setWindowTitle(tr("Tavolux Manual"));
    vc->txtManual = new QTextBrowser(vc);
    vc->txtManual->setObjectName("txtManual");
    vc->txtManual->setOpenExternalLinks(true);
    vc->txtManual->setMarkdown(manualText());
    auto *layout = new QVBoxLayout(vc);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vc->txtManual);
    vc->resize(760, 680);
    g_manual = vc;
  }
  bringForward(g_manual);
  return g_manual;
}

std::vector<FCHelpVC::Shortcut> FCHelpVC::menuShortcuts(QMenuBar *bar) {
  std::vector<Shortcut> out;
  // With no menu bar, showShortcuts still lists the preview's rows.
  if (!bar)
    return out;
  for (QAction *a : bar->actions())
    if (a->menu())
      collect(a->menu(), plain(a->text()), out);
  return out;
}

std::vector<FCHelpVC::Shortcut> FCHelpVC::previewShortcuts() {
  return {
      {tr("Move the crop (preview clicked first)"), tr("Arrow keys")},
      {tr("Move the crop ten times as far"), tr("Shift+Arrow keys")},
      {tr("Move the crop"), tr("Drag in the preview, or drag the crop's frame on the photo")},
      {tr("Zoom about the pointer"), tr("Ctrl+Mouse wheel, or a pinch")},
  };
}

FCHelpVC *FCHelpVC::showShortcuts(QMenuBar *bar, QWidget *parent) {
  if (!g_shortcuts) {
    auto *vc = new FCHelpVC(parent);
    vc->setObjectName("FCShortcutsVC");
    vc->setWindowTitle(tr("Keyboard Shortcuts"));
    // The menus are read once per window, so a shortcut changed while it is open appears only
    // after closing and reopening it.
    std::vector<Shortcut> rows = menuShortcuts(bar);
    for (const Shortcut &s : previewShortcuts())
      rows.push_back(s);
    vc->tblShortcuts = new QTableWidget(int(rows.size()), 2, vc);
    vc->tblShortcuts->setObjectName("tblShortcuts");
    vc->tblShortcuts->setHorizontalHeaderLabels({tr("Command"), tr("Keys")});
    vc->tblShortcuts->verticalHeader()->hide();
    vc->tblShortcuts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vc->tblShortcuts->setSelectionBehavior(QAbstractItemView::SelectRows);
    vc->tblShortcuts->setWordWrap(false);
    for (int i = 0; i < int(rows.size()); ++i) {
      // The table takes ownership of its items.
      vc->tblShortcuts->setItem(i, 0, new QTableWidgetItem(rows[std::size_t(i)].command));
      vc->tblShortcuts->setItem(i, 1, new QTableWidgetItem(rows[std::size_t(i)].keys));
    }
    vc->tblShortcuts->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    vc->tblShortcuts->horizontalHeader()->setStretchLastSection(true);
    vc->tblShortcuts->resizeRowsToContents();
    auto *layout = new QVBoxLayout(vc);
    layout->addWidget(vc->tblShortcuts);
    vc->resize(620, 520);
    g_shortcuts = vc;
  }
  bringForward(g_shortcuts);
  return g_shortcuts;
}
