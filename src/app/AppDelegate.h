// SPDX-License-Identifier: Apache-2.0
// The application shell: the main window with its menus and commands, the files given on the
// command line, and what happens at start. Commands hand over to the session, the intake of
// the source image panel, or the windows of other panels.
#pragma once

#include "kits/common/ArgPaths.h"
#include "kits/common/FileUtils.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class TavoluxMainVC;

class AppDelegate : public QObject {
  Q_OBJECT

public:
  explicit AppDelegate(QObject *parent = nullptr);
  ~AppDelegate() override;

  QMainWindow *mainWindow() const { return window_; }
  TavoluxMainVC *mainVC() const { return mainVC_; }

  // --- Menu items ---
  QAction *mnuOpen = nullptr;
  QAction *mnuExport = nullptr;
  QAction *mnuPreferences = nullptr;
  QAction *mnuNextFormat = nullptr;
  QAction *mnuPreviousFormat = nullptr;
  QAction *mnuAbout = nullptr;
  QAction *mnuQuit = nullptr;
  // Help: the manual, and every key of the window.
  QAction *mnuManual = nullptr;
  QAction *mnuShortcuts = nullptr;
  // File > Open Recent: the photos opened last, kept across starts (newest first).
  QMenu *mnuOpenRecent = nullptr;
  static constexpr const char *kRecentFilesKey = "Tavolux.recentFiles";
  static constexpr int kRecentFilesCount = 10;
  static std::vector<fs::path> recentFiles();
  // The file first, without a repeat; the oldest go past the count.
  static void addRecentFile(const fs::path &file);
  static void clearRecentFiles();
  // Crop editing in the preview: undo and redo of moves and zooms, back to the automatic
  // placement, and the composition guides.
  QAction *mnuUndo = nullptr;
  QAction *mnuRedo = nullptr;
  QAction *mnuResetCrop = nullptr;
  QAction *mnuResetAllCrops = nullptr;
  QAction *mnuGuides = nullptr;
  // The View menu, for the toggles of what the window shows.
  QMenu *viewMenu = nullptr;
  // View > Region Outlines: the analysed regions over the photo, and their key.
  QAction *mnuRegionOutlines = nullptr;
  QAction *mnuAllRegions = nullptr; // View > All Regions: also those the crop did not use

  // Export stays disabled until the first image opened on its own.
  void applicationDidFinishLaunching();
  // Whether a file may be opened with the application: its extension is an accepted one.
  static bool applicationOpenFile(const fs::path &file);
  // Files handed to the application (command line, file manager): one opens, several run as
  // a batch; none does nothing.
  void applicationOpenURLs(const std::vector<fs::path> &urls);
  // The files named on the command line (the parser's positional arguments), with the exact
  // bytes given, made absolute.
  static std::vector<fs::path> filesFromArguments(const ArgPaths &args,
                                                  const QStringList &positional);

  void mnuOpenPressed();
  void mnuExportPressed();
  void mnuPreferencesPressed();
  void mnuAboutSelected();
  void mnuNextFormatPressed();
  void mnupreviousFormatPressed();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

  // Before a batch: when the photo in hand has crops adjusted and not exported, the user
  // chooses to export them first, to drop them, or not to start the batch.
  void confirmBatch(std::function<void()> start);

private:
  void buildMenus();
  void buildCropMenus(QMenu *edit, QMenu *view);
  void buildOutlineMenu(QMenu *view);
  void rebuildRecentMenu();
  // Reset Crop and Reset All Crops: only with a photo open (and, for the first, a size shown).
  void refreshCropItems();
  // "photo.jpg — Tavolux" while an image is open, "Tavolux" otherwise.
  void showOpenedFileInTitle();
  void refreshPreferencesItem();
  // The main window (or the dialog still open over it) takes the keyboard focus when no window
  // of ours has it.
  void takeFocusBack();

  QPointer<QMainWindow> window_;
  TavoluxMainVC *mainVC_ = nullptr;
};
