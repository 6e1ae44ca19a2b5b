// SPDX-License-Identifier: Apache-2.0
// The Face Landmarks pane of the settings window: whether eyes and lips are detected and how
// much they weigh. The sliders show the weights as stored (eyes 400), as the Analysis pane does;
// every change is written to the preference store at once, and nothing is written when the pane
// disappears.
#pragma once

#include "kits/widgets/QVViewController.h"
#include "model/FCSettings.h"

class QLabel;
class QVCheckButton;
class QVSlider;

class FCFaceLandmarksSettingsVC : public QVViewController {
  Q_OBJECT

public:
  explicit FCFaceLandmarksSettingsVC(QWidget *parent = nullptr);

  // The sliders' range: 0 to 1000, as the earlier tenths (0 to 100) reached.
  static constexpr int kMaximum = 1000;
  // The slider position of a weight (the weight itself, rounded, within the range) and the
  // weight of a position.
  static int sliderValue(float weight);
  static float weightOf(int sliderValue);

  QVCheckButton *chkIncludeEyes = nullptr;
  QVSlider *sldEyes = nullptr;
  QLabel *lblEyes = nullptr;
  QVCheckButton *chkIncludeLips = nullptr;
  QVSlider *sldLips = nullptr;
  QLabel *lblLips = nullptr;
  FCSettings *settings = nullptr;

protected:
  void loaded() override;
  void willAppear() override;
  void viewDidDisappear() override {}
};
