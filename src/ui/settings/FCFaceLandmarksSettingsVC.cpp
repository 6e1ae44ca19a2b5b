// SPDX-License-Identifier: Apache-2.0
// The Face Landmarks pane.
#include "ui/settings/FCFaceLandmarksSettingsVC.h"

#include "kits/widgets/QVCheckButton.h"
#include "kits/widgets/QVSlider.h"

#include <QGridLayout>
#include <QLabel>
#include <algorithm>
#include <cmath>

// Sets up two alike groups, eyes and lips, each a check box with a weight slider, and ties them to
// the analysis settings. loaded() has to run before willAppear(), which does nothing without the
// settings pointer and otherwise gives the controls the current values and their callbacks. Each
// callback changes one setting and saves at once, so nothing waits for the pane to close.
FCFaceLandmarksSettingsVC::FCFaceLandmarksSettingsVC(QWidget *parent) : QVViewController(parent) {
  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(16, 12, 16, 12);
  grid->setVerticalSpacing(10);
  // A group fills two grid rows, the check box above its slider; hence the groups start at rows 0
  // and 2, and the stretch is row 4. The pointers are passed by reference so that the members
  // themselves are set.
  const auto addGroup = [&](int row, const QString &check, const QString &caption,
                            QVCheckButton *&chk, QVSlider *&sld, QLabel *&lbl) {
    chk = new QVCheckButton(check, this);
    grid->addWidget(chk, row, 1, 1, 2);
    grid->addWidget(new QLabel(caption, this), row + 1, 0);
    sld = new QVSlider(this);
    // The weights as stored (eyes 400, lips 100 by default), in steps of 10.
    sld->setRange(0, kMaximum);
    sld->setSingleStep(10);
    sld->setPageStep(50);
    sld->setMinimumWidth(220);
    lbl = new QLabel(this);
    lbl->setMinimumWidth(48);
    lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(sld, row + 1, 1);
    grid->addWidget(lbl, row + 1, 2);
  };
  addGroup(0, tr("Detect eyes"), tr("Eyes weight:"), chkIncludeEyes, sldEyes, lblEyes);
  addGroup(2, tr("Detect lips"), tr("Lips weight:"), chkIncludeLips, sldLips, lblLips);
  grid->setRowStretch(4, 1);
}

int FCFaceLandmarksSettingsVC::sliderValue(float weight) {
  // NaN would pass through clamp() and has no meaningful integer, so it becomes 0, as infinity
  // does.
  if (!std::isfinite(weight))
    return 0;
  // Clamped first, then rounded to the nearest unit: -5 gives 0 and 12.5 gives 13.
  return static_cast<int>(std::lround(std::clamp(weight, 0.0f, float(kMaximum))));
}

float FCFaceLandmarksSettingsVC::weightOf(int sliderValue) {
  return static_cast<float>(sliderValue);
}

void FCFaceLandmarksSettingsVC::loaded() {
  settings = &FCSettings::current();
}

void FCFaceLandmarksSettingsVC::willAppear() {
  if (!settings)
    return;
  // The callbacks capture this copy, not the pane.
  FCSettings *s = settings;
  chkIncludeEyes->setup(s->analysis->includeEyes, [s](bool state) {
    s->analysis->includeEyes = state;
    s->save();
  });
  sldEyes->setup(lblEyes, sliderValue(s->analysis->weights->eyesDetectionWeight), 0, "",
                 [s](int value) {
                   s->analysis->weights->eyesDetectionWeight = weightOf(value);
                   s->save();
                 });
  chkIncludeLips->setup(s->analysis->includeLips, [s](bool state) {
    s->analysis->includeLips = state;
    s->save();
  });
  sldLips->setup(lblLips, sliderValue(s->analysis->weights->lipsDetectionWeight), 0, "",
                 [s](int value) {
                   s->analysis->weights->lipsDetectionWeight = weightOf(value);
                   s->save();
                 });
}
