// SPDX-License-Identifier: Apache-2.0
// Help > Tavolux Manual and Help > Keyboard Shortcuts: the manual (the README that ships
// with the program) in a window that can be read beside the main one, and every key of the
// menus and of the preview in a table. One window of each kind: asking again brings it
// forward.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QMenuBar;
class QTableWidget;
class QTextBrowser;

class FCHelpVC : public QDialog {
  Q_OBJECT

public:
  // The manual's Markdown text, compiled into the program.
  static QString manualText();
  // Opens (or brings forward) the manual window beside parent.
  static FCHelpVC *showManual(QWidget *parent);
  // Opens (or brings forward) the keyboard shortcuts window: the menus' keys, read from bar
  // (so the table always says what the menus do), then the preview's own keys.
  static FCHelpVC *showShortcuts(QMenuBar *bar, QWidget *parent);

  // "File › Open…" and its keys, for every menu item of bar with a shortcut, in menu order.
  struct Shortcut {
    QString command;
    QString keys;
  };
  static std::vector<Shortcut> menuShortcuts(QMenuBar *bar);
  // The keys that no menu item shows: arrows, wheel, drags.
  static std::vector<Shortcut> previewShortcuts();

  QTextBrowser *txtManual = nullptr;
  QTableWidget *tblShortcuts = nullptr;

private:
  explicit FCHelpVC(QWidget *parent);
};
