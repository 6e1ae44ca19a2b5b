// SPDX-License-Identifier: Apache-2.0
// The target size editor: a sheet over the main window in which the user makes a new target
// size or changes one. It works on the shared size object itself: the mode and file type
// radios, the two check boxes and the two sliders change the size at once; the text fields
// reach it only on OK (applyFields). Cancel closes without reading the fields and without
// undoing what changed at once. No text is refused: what does not parse leaves its value
// unset or at its fallback.
#pragma once

#include "model/QVTargetSize.h"

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QVCheckButton;
class QVSlider;
class QVTextField;
class ih_slider;

// Receives the size the user confirmed with OK.
class FCTargetSizeVCDelegate {
public:
  virtual ~FCTargetSizeVCDelegate() = default;
  virtual void targetSizeSaved(const QVTargetSizePtr &targetSize) = 0;
};

class FCTargetSizeVC : public QDialog {
  Q_OBJECT

public:
  explicit FCTargetSizeVC(QWidget *parent = nullptr);
  ~FCTargetSizeVC() override;

  // Opens the editor as a sheet over presenting's window on targetSize, or on a new size
  // ("Title", ratio 1, short title "Ratio") when none is given. Without a delegate, presenting
  // is the delegate when it is one. Returns the editor (it deletes itself when closed).
  static FCTargetSizeVC *openEditor(QWidget *presenting, QVTargetSizePtr targetSize = nullptr,
                                    FCTargetSizeVCDelegate *delegate = nullptr);

  // Integers: an optional sign followed by decimal digits only; anything else is not set.
  static std::optional<int> parseInteger(const std::string &text);
  // A ratio as people write it: a decimal number in the C locale ("1.5"), or width and height
  // as "16:9" or "16/9"; blanks around the parts are allowed. None when the text is none of
  // these or gives no positive finite ratio (zero, negative, NaN and infinity would give empty
  // or invalid crops).
  static std::optional<float> parseRatio(const std::string &text);
  // Whether the ratio field is marked as refused (shown with a red frame and a hint).
  bool isRatioMarkedInvalid() const;
  // Whether OK refused the field's text (an empty title, a resolution without its pixels).
  static bool isMarkedInvalid(const QLineEdit *field);
  // The file suffix a size gets when its suffix field is left empty: its title in lower case,
  // each run of other characters than letters and digits one "-" ("Banner of Mine" gives
  // "banner-of-mine").
  static std::string suggestedSuffix(const std::string &title);

  QVTargetSizePtr targetSize;
  FCTargetSizeVCDelegate *delegate() const;
  void setDelegate(FCTargetSizeVCDelegate *delegate);

  // Outlets.
  QVTextField *fldTitle = nullptr;
  QVTextField *fldShortTitle = nullptr;
  QRadioButton *radModeRatio = nullptr;
  QVTextField *fldRatio = nullptr;
  QRadioButton *radModeResolution = nullptr;
  QVTextField *fldResolutionWidth = nullptr;
  QLabel *lblResolutionX = nullptr;
  QVTextField *fldResolutionHeight = nullptr;
  QVTextField *fldBoundToWidth = nullptr;
  QVTextField *fldBoundToHeight = nullptr;
  QVCheckButton *chkAutoCloseUp = nullptr;
  QVSlider *sldSize = nullptr;
  QLabel *lblACUSize = nullptr;
  QVTextField *fldDescription = nullptr;
  QVTextField *fldFileSuffix = nullptr;
  QVCheckButton *chkOverrideExport = nullptr;
  QRadioButton *radFileTypePNG = nullptr;
  QRadioButton *radFileTypeJpeg = nullptr;
  QRadioButton *radFileTypeTIFF = nullptr;
  QSlider *sldQuality = nullptr;
  QLabel *lblFileType = nullptr;
  QLabel *lblQuality = nullptr;
  QLabel *lblQualityQuality = nullptr;
  QLabel *lblQualityPercentage = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;
  ih_slider *sliderQuality() const { return sliderQuality_.get(); }

  // Actions.
  void radModeSelected(int tag);
  void radFileTypePressed(int tag);
  void sldQualityUpdated();
  void btnOkPressed();
  void btnCancelPressed();

  // Fills the form from the size; reads it back (on OK).
  void populateFields();
  // Marks the ratio field when its text is not a ratio, clears the mark otherwise; true
  // when the text is a ratio (or the size is not defined by one).
  bool checkRatioField();
  // Marks an empty title and, in the resolution mode, a width or height that is no whole
  // number above 0; true when none is marked.
  bool checkRequiredFields();
  void applyFields();

protected:
  void showEvent(QShowEvent *event) override;

private:
  void updateModeControls();
  void updateExportControls();
  void updateExportVisibility();
  void updateSuffixPlaceholder();

  std::unique_ptr<ih_slider> sliderQuality_;
  FCTargetSizeVCDelegate *delegate_ = nullptr;
  // Guards a delegate that is a Qt object and may go away while the sheet is open.
  QPointer<QObject> delegateObject_;
  bool delegateIsObject_ = false;
};
