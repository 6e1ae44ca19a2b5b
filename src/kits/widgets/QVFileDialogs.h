// SPDX-License-Identifier: Apache-2.0
// File dialogs: choosing files to open, choosing a folder.
#pragma once

#include <QFileDialog>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVFileDialogs {
public:
  using FilesCallback = std::function<void(const std::vector<std::filesystem::path> &files)>;

  // Opens a window-modal dialog over the main window for choosing one or more existing files
  // whose extension is one of extensions (either case), starting in defaultPath; folders may
  // be chosen too (Open with a folder selected hands the folder on). The caller
  // returns at once; callback runs on the main thread with the chosen files when the user
  // confirms, and not at all on cancel. message is shown in the dialog. Returns the dialog
  // (it deletes itself when closed).
  static QFileDialog *openMultiple(const std::string &title, const std::string &message,
                                   const std::vector<std::string> &extensions,
                                   const std::filesystem::path &defaultPath,
                                   FilesCallback callback);

  // The name filter for extensions: "Images (*.jpg *.JPG *.png *.PNG)".
  static QString nameFilter(const std::vector<std::string> &extensions);
};

// Asks for a folder (modal); none when cancelled.
std::optional<std::filesystem::path>
fu_selectFolderUrl(const std::string &title, const std::string &message,
                   const std::optional<std::filesystem::path> &defaultUrl);
