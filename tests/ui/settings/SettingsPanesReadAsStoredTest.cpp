// SPDX-License-Identifier: Apache-2.0
// The settings panes say what is stored, in one unit: every weight reads as its stored value
// (faces 30, not "3000 %"; eyes 400, not 40); the JPEG quality is offered for JPEG only; the
// Export pane's "When a file exists" choice, add a number by default.
#include "model/FCSettings.h"
#include "ui/settings/FCAnalysisSettingsVC.h"
#include "ui/settings/FCExportSettingsVC.h"
#include "ui/settings/FCFaceLandmarksSettingsVC.h"
#include "ui/settings/FCSettingsVC.h"

#include "kits/widgets/QVSlider.h"
#include "kits/widgets/QVTabView.h"
#include "kits/widgets/ih_slider.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <gtest/gtest.h>

namespace {

class SettingsAsStored : public ::testing::Test {
protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
  }
  void TearDown() override {
    if (vc)
      vc->close();
    window.reset();
    QApplication::processEvents();
  }
  // A fresh window, which reads the current settings.
  template <class Pane> Pane *open(int index) {
    if (vc)
      vc->close();
    vc = FCSettingsVC::showSheet(window.get());
    EXPECT_TRUE(TestEnv::waitFor([this] { return vc->isVisible(); }));
    vc->tabView->setCurrentIndex(index);
    return qobject_cast<Pane *>(vc->tabView->pane(index));
  }
  static QVImageAnalysisPreset &weights() { return *FCSettings::current().analysis->weights; }

  std::unique_ptr<QWidget> window;
  QPointer<FCSettingsVC> vc;
};

// The default weights and a moved slider of each kind: the label shows the stored number.
TEST_F(SettingsAsStored, EveryWeightReadsAsItIsStored) {
  auto *pane = open<FCAnalysisSettingsVC>(0);
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(TestEnv::waitFor([pane] { return pane->sldrPetsDetection != nullptr; }));
  struct Row {
    const char *name;
    QLabel *label;
    QString shown; // the defaults: 0.25, 1, 30, 1
  } defaults[] = {{"objects", pane->lblObjects, "0.25"},
                  {"attention", pane->lblAttention, "1.00"},
                  {"faces", pane->lblFaceDetection, "30"},
                  {"pets", pane->lblPetsDetection, "1.00"}};
  for (const Row &r : defaults)
    EXPECT_EQ(r.label->text(), r.shown) << r.name;

  struct Move {
    QSlider *slider;
    QLabel *label;
    int position;
    float QVImageAnalysisPreset::*weight;
    float stored;
    QString shown;
  } moves[] = {
      {pane->sldObjects, pane->lblObjects, 40, &QVImageAnalysisPreset::objectAnalisysWeight, 0.4f,
       "0.40"},
      {pane->sldFaceDetection, pane->lblFaceDetection, 45,
       &QVImageAnalysisPreset::faceDetectionWeight, 45.0f, "45"},
      {pane->sldPetsDetection, pane->lblPetsDetection, 150,
       &QVImageAnalysisPreset::petsDetectionWeight, 1.5f, "1.50"},
  };
  for (const Move &m : moves) {
    m.slider->setValue(m.position);
    EXPECT_FLOAT_EQ(weights().*m.weight, m.stored) << m.shown.toStdString();
    EXPECT_EQ(m.label->text(), m.shown);
    EXPECT_FALSE(m.label->text().contains('%'));
  }
  // Faces up to 100, the default in the middle of the range.
  EXPECT_EQ(pane->sldFaceDetection->maximum(), FCAnalysisSettingsVC::kFaceMaximum);

  auto *landmarks = open<FCFaceLandmarksSettingsVC>(1);
  ASSERT_NE(landmarks, nullptr);
  EXPECT_EQ(landmarks->lblEyes->text(), "400");
  EXPECT_EQ(landmarks->lblLips->text(), "100");
  EXPECT_EQ(landmarks->sldEyes->value(), 400);
  landmarks->sldEyes->setValue(250);
  EXPECT_EQ(weights().eyesDetectionWeight, 250.0f);
  EXPECT_EQ(landmarks->lblEyes->text(), "250");
  // What the earlier tenths reached (100, shown for 1000) is still in range.
  EXPECT_EQ(landmarks->sldLips->maximum(), 1000);
  EXPECT_EQ(FCFaceLandmarksSettingsVC::sliderValue(75.0f), 75);
  EXPECT_EQ(FCFaceLandmarksSettingsVC::weightOf(120), 120.0f);
}

TEST_F(SettingsAsStored, TheQualityIsForJpegAndExistingFilesGetANumberUnlessReplaced) {
  auto *pane = open<FCExportSettingsVC>(2);
  ASSERT_NE(pane, nullptr);
  auto &e = *FCSettings::current().export_;
  struct Row {
    QRadioButton *radio;
    FCFileType type;
    bool quality;
  } types[] = {{pane->radFileTypePNG, FCFileType::png, false},
               {pane->radFileTypeTIFF, FCFileType::tiff, false},
               {pane->radFileTypeJpeg, FCFileType::jpeg, true}};
  for (const Row &r : types) {
    r.radio->click();
    EXPECT_EQ(e.fileType, r.type);
    EXPECT_EQ(pane->sldQuality->isEnabled(), r.quality) << fcFileType_extension(r.type);
    EXPECT_EQ(pane->lblQuality->isEnabled(), r.quality);
  }

  EXPECT_TRUE(pane->radExistingAddNumber->isChecked()) << "add a number, the default";
  EXPECT_FALSE(pane->radExistingReplace->isChecked());
  pane->radExistingReplace->click();
  EXPECT_TRUE(e.overWrite);
  EXPECT_FALSE(pane->radExistingAddNumber->isChecked());
  // Stored with the rest when the pane goes, and read back by the next window.
  vc->close();
  QApplication::processEvents();
  const auto stored = FCSettings::load();
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->export_->overWrite);
  pane = open<FCExportSettingsVC>(2);
  EXPECT_TRUE(pane->radExistingReplace->isChecked());
  pane->radExistingAddNumber->click();
  EXPECT_FALSE(e.overWrite);
}

} // namespace
