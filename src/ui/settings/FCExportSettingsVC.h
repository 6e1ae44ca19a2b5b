// SPDX-License-Identifier: Apache-2.0
// The Export pane of the settings window: where crops go (beside the source, into a subfolder
// beside it, or into a chosen folder), the file type, the JPEG quality and what happens when a
// crop's file name is taken. Radios and the slider change the current settings at once; the
// subfolder name is taken, and the settings written, when the pane disappears.
#pragma once

#include "kits/widgets/QVViewController.h"
#include "model/FCSettings.h"

#include <memory>

class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QVCheckButton;
class QVTextField;
class ih_slider;

class FCExportSettingsVC : public QVViewController {
  Q_OBJECT

public:
  explicit FCExportSettingsVC(QWidget *parent = nullptr);
  ~FCExportSettingsVC() override;

  // The text the folder field shows: the folder's whole path, "" for none.
  static QString folderFieldText(const std::optional<fs::path> &folder);
  // Where the folder chooser opens: the destination folder when it exists, else the user's
  // pictures folder (home when there is none).
  static fs::path chooserStartFolder(const std::optional<fs::path> &folder);

  QRadioButton *radDestinationSameAsSource = nullptr;
  QRadioButton *radDestinationSubfolder = nullptr;
  QRadioButton *radDestinationFolder = nullptr;
  QVTextField *fldSubfolder = nullptr;
  QVTextField *fldDestinationFolder = nullptr;
  QPushButton *btnSelectDestinationFolder = nullptr;
  QRadioButton *radFileTypePNG = nullptr;
  QRadioButton *radFileTypeJpeg = nullptr;
  QRadioButton *radFileTypeTIFF = nullptr;
  QLabel *lblQualityTitle = nullptr;
  QSlider *sldQuality = nullptr; // enabled for JPEG only
  QLabel *lblQuality = nullptr;
  // "When a file exists": add a number (tag 0, the default) or replace it (tag 1).
  QRadioButton *radExistingAddNumber = nullptr;
  QRadioButton *radExistingReplace = nullptr;
  // "Review before a batch export": off by default.
  QVCheckButton *chkReviewBatch = nullptr;
  std::unique_ptr<ih_slider> sliderQuality;
  FCSettings *settings = nullptr;

  void radDestinationPressed(int tag);
  void radFileTypePressed(int tag);
  void radExistingPressed(int tag);
  void btnSelectDestinationFolderPressed();
  void sldQualityUpdated();

protected:
  void viewDidLoad() override;
  void viewDidDisappear() override;

private:
  void fill();
  void chooseFolder();
};
