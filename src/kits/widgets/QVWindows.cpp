// SPDX-License-Identifier: Apache-2.0
// Main window registry, sheets, raising.
#include "kits/widgets/QVWindows.h"

#include "kits/common/XMain.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

namespace {
// Keeps one guarded pointer to the main window, the default parent of sheets and the window that
// gets raised. It turns null when that window is destroyed, and mainWindow() then falls back to a
// search. A sheet is fully prepared before open(): parent, modality, the caller's data, size, then
// the watcher for its first show.
QPointer<QWidget> g_mainWindow;

// Runs a callback once, after the watched dialog's first show has been processed.
class AppearedWatcher : public QObject {
public:
  AppearedWatcher(QDialog *dialog, std::function<void()> callback)
      : QObject(dialog), callback_(std::move(callback)) {
    dialog->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show && callback_) {
      // Taken out and cleared before anything runs, so a further Show event finds no callback.
      auto cb = std::move(callback_);
      callback_ = nullptr;
      watched->removeEventFilter(this);
      // Queued, so the sheet is on screen before the callback's work starts.
      XMain::execute(true, std::move(cb));
      // Deferred, because this object's own eventFilter is still running.
      deleteLater();
    }
    return false;
  }

private:
  std::function<void()> callback_;
};
} // namespace

void QVWindows::setMainWindow(QWidget *window) {
  g_mainWindow = window;
}

QWidget *QVWindows::mainWindow() {
  if (g_mainWindow)
    return g_mainWindow;
  // The active window may itself be a dialog; only the search below leaves dialogs out.
  if (QWidget *w = QApplication::activeWindow())
    return w;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && !qobject_cast<QDialog *>(w))
      return w;
  return nullptr;
}

QDialog *QVWindows::sheet(QDialog *dialog, QWidget *parent, bool disableResize,
                          const std::function<void(QDialog *)> &instantiatedCallback,
                          const std::function<void()> &appearedCallback) {
  if (!dialog)
    return nullptr;
  if (!parent)
    parent = mainWindow();
  // setParent replaces the window flags, so the present ones are passed again, with Qt::Dialog
  // keeping it a separate window.
  if (parent && dialog->parentWidget() != parent)
    dialog->setParent(parent, dialog->windowFlags() | Qt::Dialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  if (instantiatedCallback)
    instantiatedCallback(dialog);
  // Measured after instantiatedCallback, whose data can change the size hint. A hint of 300x80
  // with a minimum hint of 320x60 gives 320x80.
  if (disableResize) {
    dialog->adjustSize();
    dialog->setFixedSize(dialog->sizeHint().expandedTo(dialog->minimumSizeHint()));
  }
  if (appearedCallback)
    new AppearedWatcher(dialog, appearedCallback);
  dialog->open();
  return dialog;
}

void ih_bringToForeground() {
  QWidget *w = QVWindows::mainWindow();
  if (!w)
    return;
  if (w->isMinimized())
    w->showNormal();
  w->raise();
  w->activateWindow();
}

void ih_close(QWidget *window) {
  if (!window)
    return;
  if (auto *d = qobject_cast<QDialog *>(window))
    d->reject();
  else
    window->close();
}
