// SPDX-License-Identifier: Apache-2.0
// The Analysis pane of the settings window: the weights of objects, attention areas, faces and
// pets, whether faces are weighted by their expression quality, and whether pets are detected.
// Changes reach the current settings at once; the pane writes them each time it disappears.
#pragma once

#include "kits/widgets/QVViewController.h"
#include "model/FCSettings.h"

#include <memory>

class QLabel;
class QPushButton;
class QSlider;
class QVCheckButton;
class ih_slider;

class FCAnalysisSettingsVC : public QVViewController {
  Q_OBJECT

public:
  explicit FCAnalysisSettingsVC(QWidget *parent = nullptr);
  ~FCAnalysisSettingsVC() override;

  // The faces slider's top, in whole units of weight (the default is 30).
  static constexpr int kFaceMaximum = 100;

  QSlider *sldObjects = nullptr;
  QLabel *lblObjects = nullptr;
  QSlider *sldAttention = nullptr;
  QLabel *lblAttention = nullptr;
  QSlider *sldFaceDetection = nullptr;
  QLabel *lblFaceDetection = nullptr;
  QVCheckButton *chkWeightFacesWithExpressionAnalysisQuality = nullptr;
  QVCheckButton *chkIncludePets = nullptr;
  QSlider *sldPetsDetection = nullptr;
  QLabel *lblPetsDetection = nullptr;
  // Which detectors the analysis runs, and why a learned one does not when it does not.
  QLabel *lblDetectors = nullptr;
  // Shown while a learned model is missing: the download question again, after a No.
  QPushButton *btnDownloadModels = nullptr;
  QPushButton *btnModelFolder = nullptr;

  std::unique_ptr<ih_slider> sldrObjects;
  std::unique_ptr<ih_slider> sldrAttention;
  std::unique_ptr<ih_slider> sldrfaceDetection;
  std::unique_ptr<ih_slider> sldrPetsDetection;

  void sldObjectsSelected();
  void sldAttentionSelected();
  void sldFaceDetectionSelected();
  void sldFPetsDetectionSelected();
  void chkWeightFacesPressed();
  void btnDownloadModelsPressed();
  // Chooses the folder searched for model files first (Clear in the dialog's place: Cancel
  // keeps the one set).
  void btnModelFolderPressed();

protected:
  void viewDidLoad() override;
  void viewDidDisappear() override;

private:
  void createBinders();
  void refreshDetectors();
};
