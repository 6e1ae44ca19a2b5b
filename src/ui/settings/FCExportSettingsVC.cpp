// SPDX-License-Identifier: Apache-2.0
// The Export pane.
#include "ui/settings/FCExportSettingsVC.h"

#include "kits/widgets/QVCheckButton.h"
#include "kits/widgets/QVFileDialogs.h"
#include "kits/widgets/QVTextField.h"
#include "kits/widgets/ih_slider.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStandardPaths>

using Destination = FCSettings::Export::Destination;

// Builds the export controls and keeps them in step with the export part of the current settings.
// viewDidLoad() sets the settings pointer; until then fill() and the handlers return without doing
// anything. A radio click passes a tag to its handler, which changes the settings and calls fill()
// to set the controls from them again. The quality slider and the batch check box write their
// values straight to the settings. The subfolder name is taken from its field when the pane
// disappears, just before everything is saved.
FCExportSettingsVC::FCExportSettingsVC(QWidget *parent) : QVViewController(parent) {
  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(16, 12, 16, 12);
  grid->setVerticalSpacing(8);

  // Each radio group has a parent of its own: auto-exclusivity is per parent.
  auto *destBox = new QWidget(this);
  auto *dest = new QGridLayout(destBox);
  dest->setContentsMargins(0, 0, 0, 0);
  radDestinationSameAsSource = new QRadioButton(tr("Same folder as the image"), destBox);
  radDestinationSubfolder = new QRadioButton(tr("Subfolder beside the image:"), destBox);
  fldSubfolder = new QVTextField(destBox);
  radDestinationFolder = new QRadioButton(tr("Folder:"), destBox);
  fldDestinationFolder = new QVTextField(destBox);
  // Read-only, so a path gets into the settings through the folder chooser alone and typed text
  // never has to be checked.
  fldDestinationFolder->setReadOnly(true);
  fldDestinationFolder->setPlaceholderText(tr("none chosen"));
  btnSelectDestinationFolder = new QPushButton(tr("Choose…"), destBox);
  dest->addWidget(radDestinationSameAsSource, 0, 0, 1, 3);
  dest->addWidget(radDestinationSubfolder, 1, 0);
  // Spans two columns, to end level with the Choose button in the row below.
  dest->addWidget(fldSubfolder, 1, 1, 1, 2);
  dest->addWidget(radDestinationFolder, 2, 0);
  dest->addWidget(fldDestinationFolder, 2, 1);
  dest->addWidget(btnSelectDestinationFolder, 2, 2);
  grid->addWidget(new QLabel(tr("Destination:"), this), 0, 0, Qt::AlignTop);
  grid->addWidget(destBox, 0, 1, 1, 2);

  auto *typeBox = new QWidget(this);
  auto *types = new QHBoxLayout(typeBox);
  types->setContentsMargins(0, 0, 0, 0);
  radFileTypePNG = new QRadioButton(tr("PNG"), typeBox);
  radFileTypeJpeg = new QRadioButton(tr("JPEG"), typeBox);
  radFileTypeTIFF = new QRadioButton(tr("TIFF"), typeBox);
  types->addWidget(radFileTypePNG);
  types->addWidget(radFileTypeJpeg);
  types->addWidget(radFileTypeTIFF);
  types->addStretch(1);
  grid->addWidget(new QLabel(tr("File type:"), this), 1, 0);
  grid->addWidget(typeBox, 1, 1, 1, 2);

  sldQuality = new QSlider(Qt::Horizontal, this);
  // Whole percent; the settings hold the same quality as a fraction, so 85 here is 0.85 there.
  sldQuality->setRange(0, 100);
  sldQuality->setFocusPolicy(Qt::StrongFocus);
  lblQuality = new QLabel(this);
  lblQuality->setMinimumWidth(48);
  lblQuality->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblQualityTitle = new QLabel(tr("JPEG quality:"), this);
  grid->addWidget(lblQualityTitle, 2, 0);
  grid->addWidget(sldQuality, 2, 1);
  grid->addWidget(lblQuality, 2, 2);

  // Adding a number keeps every earlier crop (folders made with it rely on the numbering);
  // replacing writes the new file beside the old one and renames it over it in one step.
  auto *existsBox = new QWidget(this);
  auto *exists = new QHBoxLayout(existsBox);
  exists->setContentsMargins(0, 0, 0, 0);
  radExistingAddNumber = new QRadioButton(tr("Add a number"), existsBox);
  radExistingAddNumber->setObjectName("radExistingAddNumber");
  radExistingAddNumber->setToolTip(tr("photo_16x9.jpg is kept; the new crop is photo_16x9_1.jpg"));
  radExistingReplace = new QRadioButton(tr("Replace it"), existsBox);
  radExistingReplace->setObjectName("radExistingReplace");
  radExistingReplace->setToolTip(tr("The new crop takes the place of the older file"));
  exists->addWidget(radExistingAddNumber);
  exists->addWidget(radExistingReplace);
  exists->addStretch(1);
  grid->addWidget(new QLabel(tr("When a file exists:"), this), 3, 0);
  grid->addWidget(existsBox, 3, 1, 1, 2);
  // Off by default: a batch then runs without questions.
  chkReviewBatch = new QVCheckButton(tr("Review before a batch export"), this);
  chkReviewBatch->setObjectName("chkReviewBatch");
  chkReviewBatch->setToolTip(tr("Step through the photos of a batch with their crops, adjust "
                                "any, then export them all"));
  grid->addWidget(new QLabel(tr("Batch:"), this), 4, 0);
  grid->addWidget(chkReviewBatch, 4, 1, 1, 2);
  // The empty row below the last control takes the spare height, which keeps rows 0 to 4 together
  // at the top.
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(1, 1);

  // Ties a radio to its handler and tag. The handler gets the tag from the lambda's capture, not
  // from the property, so changing the property later would not change what a click does.
  const auto tagged = [this](QRadioButton *r, int tag, void (FCExportSettingsVC::*action)(int)) {
    r->setProperty("tag", tag);
    // clicked comes from the user's action and not from setChecked(), so a handler can have fill()
    // set the radios without being called again.
    connect(r, &QRadioButton::clicked, this, [this, tag, action] { (this->*action)(tag); });
  };
  tagged(radDestinationSameAsSource, 0, &FCExportSettingsVC::radDestinationPressed);
  tagged(radDestinationSubfolder, 1, &FCExportSettingsVC::radDestinationPressed);
  tagged(radDestinationFolder, 2, &FCExportSettingsVC::radDestinationPressed);
  tagged(radFileTypePNG, 0, &FCExportSettingsVC::radFileTypePressed);
  tagged(radFileTypeJpeg, 1, &FCExportSettingsVC::radFileTypePressed);
  tagged(radFileTypeTIFF, 2, &FCExportSettingsVC::radFileTypePressed);
  tagged(radExistingAddNumber, 0, &FCExportSettingsVC::radExistingPressed);
  tagged(radExistingReplace, 1, &FCExportSettingsVC::radExistingPressed);
  connect(btnSelectDestinationFolder, &QPushButton::clicked, this,
          &FCExportSettingsVC::btnSelectDestinationFolderPressed);
}

// Defined here, where ih_slider is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
FCExportSettingsVC::~FCExportSettingsVC() = default;

QString FCExportSettingsVC::folderFieldText(const std::optional<fs::path> &folder) {
  // The whole path: two folders of the same name must be told apart.
  if (!folder)
    return {};
  fs::path p = *folder;
  // The root "/" also has an empty filename but no relative part, so it is left as it is.
  if (p.filename().empty() && p.has_relative_path()) // "/photos/crops/" is "/photos/crops"
    p = p.parent_path();
  return QString::fromStdString(p.string());
}

// Tries the destination folder, then the pictures folder, then home, and takes the first that is a
// directory. Home is returned without a check, as the last resort.
fs::path FCExportSettingsVC::chooserStartFolder(const std::optional<fs::path> &folder) {
  std::error_code ec;
  // With the error code, is_directory() gives false for a folder that is gone or cannot be
  // reached, instead of throwing; a folder on an unplugged disk thus leads on to the pictures
  // folder.
  if (folder && !folder->empty() && fs::is_directory(*folder, ec))
    return *folder;
  const fs::path pictures =
      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
  if (fs::is_directory(pictures, ec))
    return pictures;
  return QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
}

void FCExportSettingsVC::viewDidLoad() {
  QVViewController::viewDidLoad();
  // Must come before fill(), which does nothing while the pointer is null. The pane does not own
  // the settings.
  settings = &FCSettings::current();
  fill();
  // The stored fraction is scaled to the slider's percent: 0.85 becomes 85, shown without
  // decimals. sldQualityUpdated() divides by 100 again.
  sliderQuality = std::make_unique<ih_slider>(sldQuality, lblQuality, std::nullopt,
                                              settings->export_->jpegQuality * 100.0f, 0, 100.0);
  connect(sliderQuality.get(), &ih_slider::valueChanged, this,
          &FCExportSettingsVC::sldQualityUpdated);
}

// Sets the controls from the settings, except the quality slider's value, which its binder holds.
// It runs on load and after each change by a radio or the folder chooser, so whatever depends on a
// choice, such as the enabled state of the quality row, is settled here alone.
void FCExportSettingsVC::fill() {
  if (!settings)
    return;
  const auto &e = *settings->export_;
  ih_setCheck(radDestinationSameAsSource, e.destination == Destination::sameFolderAsSource);
  ih_setCheck(radDestinationSubfolder, e.destination == Destination::sameFolderAsSourceInSubfolder);
  ih_setCheck(radDestinationFolder, e.destination == Destination::destinationFolder);
  fldSubfolder->setStringValue(e.subfolderName);
  fldDestinationFolder->setText(folderFieldText(e.destinationFolder));
  fldDestinationFolder->setToolTip(fldDestinationFolder->text());
  // Shows a long path from its beginning; setText() leaves the cursor at the end, which would
  // scroll the start out of view.
  fldDestinationFolder->setCursorPosition(0);
  ih_setCheck(radFileTypePNG, e.fileType == FCFileType::png);
  ih_setCheck(radFileTypeJpeg, e.fileType == FCFileType::jpeg);
  ih_setCheck(radFileTypeTIFF, e.fileType == FCFileType::tiff);
  // The quality is JPEG's alone: PNG and TIFF are written without loss.
  const bool jpeg = e.fileType == FCFileType::jpeg;
  // The casts give the braced list one element type; a slider pointer and a label pointer would
  // not deduce to a common one.
  for (QWidget *w : {static_cast<QWidget *>(sldQuality), static_cast<QWidget *>(lblQuality),
                     static_cast<QWidget *>(lblQualityTitle)})
    w->setEnabled(jpeg);
  sldQuality->setToolTip(jpeg ? QString() : tr("PNG and TIFF are written without loss"));
  ih_setCheck(radExistingAddNumber, !e.overWrite);
  ih_setCheck(radExistingReplace, e.overWrite);
  // A local copy lets the callback hold the settings pointer itself, without reaching through the
  // pane.
  FCSettings *current = settings;
  chkReviewBatch->setup(e.reviewBeforeBatchExport, [current](bool state) {
    current->export_->reviewBeforeBatchExport = state;
  });
}

// Tags are 0 for the source's folder, 1 for the subfolder and 2 for the chosen folder, as given in
// the constructor; another tag changes nothing.
void FCExportSettingsVC::radDestinationPressed(int tag) {
  if (!settings)
    return;
  auto &e = *settings->export_;
  if (tag == 0)
    e.destination = Destination::sameFolderAsSource;
  else if (tag == 1)
    e.destination = Destination::sameFolderAsSourceInSubfolder;
  else if (tag == 2) {
    e.destination = Destination::destinationFolder;
    // The chooser opens by itself only when no folder is stored yet. With one stored, the radio
    // switches back to it, and the Choose button serves to pick another.
    if (!e.destinationFolder)
      chooseFolder();
  }
  fill();
}

void FCExportSettingsVC::radFileTypePressed(int tag) {
  if (!settings)
    return;
  auto &e = *settings->export_;
  if (tag == 0)
    e.fileType = FCFileType::png;
  else if (tag == 1)
    e.fileType = FCFileType::jpeg;
  else if (tag == 2)
    e.fileType = FCFileType::tiff;
  fill();
}

void FCExportSettingsVC::radExistingPressed(int tag) {
  if (!settings)
    return;
  // The tag is tested first, so that an unknown one is not taken for "add a number": 1 sets
  // overWrite, 0 clears it.
  if (tag == 0 || tag == 1)
    settings->export_->overWrite = tag == 1;
  fill();
}

void FCExportSettingsVC::btnSelectDestinationFolderPressed() {
  chooseFolder();
}

void FCExportSettingsVC::chooseFolder() {
  if (!settings)
    return;
  auto &e = *settings->export_;
  // When no folder comes back, both the stored folder and the destination stay as they were.
  if (const auto folder = fu_selectFolderUrl("Select Destination Folder", "",
                                             chooserStartFolder(e.destinationFolder))) {
    e.destinationFolder = *folder;
    // A folder is chosen to be used: the crops go there from now on.
    e.destination = Destination::destinationFolder;
    fill();
  }
}

void FCExportSettingsVC::sldQualityUpdated() {
  if (settings && sliderQuality)
    settings->export_->jpegQuality = static_cast<float>(sliderQuality->value()) / 100.0f;
}

void FCExportSettingsVC::viewDidDisappear() {
  QVViewController::viewDidDisappear();
  if (!settings)
    return;
  // The name has to be copied before save(), or the file would get the earlier one.
  settings->export_->subfolderName = fldSubfolder->stringValue();
  settings->save();
}
