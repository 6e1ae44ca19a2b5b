// SPDX-License-Identifier: Apache-2.0
// Windows of the application: the main window that sheets and dialogs attach to, sheets
// (window-modal dialogs), and bringing the application to the front.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

class QVWindows {
public:
  // The window that sheets, progress sheets and dialogs attach to. Set by the main window
  // when it is created; until then (and after it is destroyed) the active window, else the
  // first visible top-level window, else none.
  static void setMainWindow(QWidget *window);
  static QWidget *mainWindow();

  // Shows dialog as a sheet: window-modal over parent (the main window when none), opened
  // with open() so the caller returns at once. The sheet deletes itself when closed.
  // instantiatedCallback runs before it is shown (to hand it its data); appearedCallback runs
  // on the main thread once, after its first show. With disableResize the sheet keeps the
  // size its layout asks for. Returns dialog.
  static QDialog *sheet(QDialog *dialog, QWidget *parent = nullptr, bool disableResize = true,
                        const std::function<void(QDialog *)> &instantiatedCallback = {},
                        const std::function<void()> &appearedCallback = {});

  // The same for a dialog class of its own, the callback receiving it typed.
  template <class T>
  static T *sheet(T *dialog, QWidget *parent, bool disableResize,
                  const std::function<void(T *)> &instantiatedCallback,
                  const std::function<void()> &appearedCallback = {}) {
    sheet(
        static_cast<QDialog *>(dialog), parent, disableResize,
        [instantiatedCallback](QDialog *d) {
          if (instantiatedCallback)
            instantiatedCallback(static_cast<T *>(d));
        },
        appearedCallback);
    return dialog;
  }
};

// Raises the main window (restoring it when minimised) and asks for keyboard focus.
void ih_bringToForeground();
// Closes a window (a dialog is rejected).
void ih_close(QWidget *window);
