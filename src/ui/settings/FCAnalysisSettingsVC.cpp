// SPDX-License-Identifier: Apache-2.0
// The Analysis pane.
#include "ui/settings/FCAnalysisSettingsVC.h"

#include "kits/common/XMain.h"
#include "kits/widgets/QVCheckButton.h"
#include "kits/widgets/ih_slider.h"
#include "ui/FCModelDownload.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>

namespace {
QSlider *makeSlider(int maximum, QWidget *parent) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, maximum);
  s->setMinimumWidth(220);
  s->setFocusPolicy(Qt::StrongFocus);
  return s;
}

QLabel *makeValueLabel(QWidget *parent) {
  auto *l = new QLabel(parent);
  l->setMinimumWidth(48);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

QVImageAnalysisPreset &weights() {
  return *FCSettings::current().analysis->weights;
}
} // namespace

FCAnalysisSettingsVC::FCAnalysisSettingsVC(QWidget *parent) : QVViewController(parent) {
  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(16, 12, 16, 12);
  grid->setVerticalSpacing(10);
  int row = 0;
  const auto addSlider = [&](const QString &caption, QSlider *&slider, QLabel *&label,
                             int maximum) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    slider = makeSlider(maximum, this);
    label = makeValueLabel(this);
    grid->addWidget(slider, row, 1);
    grid->addWidget(label, row++, 2);
  };
  // Percent of the stored weight, up to three times it: the default weight 1.0 (attention,
  // pets) then sits inside the range and can be raised as well as lowered.
  addSlider(tr("Objects:"), sldObjects, lblObjects, 300);
  addSlider(tr("Attention areas:"), sldAttention, lblAttention, 300);
  // Faces weigh tens of times more than the rest (30 by default): in percent as well, so that
  // the four read alike, up to 100 times.
  addSlider(tr("Faces:"), sldFaceDetection, lblFaceDetection, 10000);
  sldFaceDetection->setSingleStep(100);
  sldFaceDetection->setPageStep(500);
  chkWeightFacesWithExpressionAnalysisQuality =
      new QVCheckButton(tr("Weight faces by their expression quality"), this);
  grid->addWidget(chkWeightFacesWithExpressionAnalysisQuality, row++, 1, 1, 2);
  chkIncludePets = new QVCheckButton(tr("Detect pets"), this);
  grid->addWidget(chkIncludePets, row++, 1, 1, 2);
  addSlider(tr("Pets:"), sldPetsDetection, lblPetsDetection, 300);
  lblDetectors = new QLabel(this);
  lblDetectors->setObjectName("lblDetectors");
  lblDetectors->setWordWrap(true);
  // Room for the line before it is known: the sheet takes its size once, when it opens.
  lblDetectors->setMinimumHeight(2 * lblDetectors->fontMetrics().lineSpacing());
  lblDetectors->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(lblDetectors, row++, 0, 1, 3);
  grid->setRowStretch(row, 1);
  connect(chkWeightFacesWithExpressionAnalysisQuality, &QAbstractButton::clicked, this,
          &FCAnalysisSettingsVC::chkWeightFacesPressed);
}

FCAnalysisSettingsVC::~FCAnalysisSettingsVC() = default;

void FCAnalysisSettingsVC::viewDidLoad() {
  QVViewController::viewDidLoad();
  QPointer<QLabel> detectors(lblDetectors);
  FCModelDownload::describeDetectors(this, [detectors](const QString &text, const QString &why) {
    if (!detectors)
      return;
    detectors->setText(text);
    detectors->setToolTip(why);
  });
  QPointer<FCAnalysisSettingsVC> self(this);
  XMain::execute([self] {
    if (self)
      self->createBinders();
  });
  const FCSettings &settings = FCSettings::current();
  ih_setCheck(chkWeightFacesWithExpressionAnalysisQuality,
              settings.analysis->weights->weightFacesWithScore);
  chkIncludePets->setup(settings.analysis->includePets,
                        [](bool state) { FCSettings::current().analysis->includePets = state; });
}

void FCAnalysisSettingsVC::createBinders() {
  const auto &w = *FCSettings::current().analysis->weights;
  const auto bind = [this](std::unique_ptr<ih_slider> &binder, QSlider *slider, QLabel *label,
                           float value, double multiplier, void (FCAnalysisSettingsVC::*action)()) {
    binder.reset();
    binder = std::make_unique<ih_slider>(slider, label, std::nullopt, value, 0, multiplier);
    connect(binder.get(), &ih_slider::valueChanged, this, action);
  };
  bind(sldrObjects, sldObjects, lblObjects, w.objectAnalisysWeight * 100.0f, 100.0,
       &FCAnalysisSettingsVC::sldObjectsSelected);
  bind(sldrAttention, sldAttention, lblAttention, w.attentionAnalysisWeight * 100.0f, 100.0,
       &FCAnalysisSettingsVC::sldAttentionSelected);
  bind(sldrfaceDetection, sldFaceDetection, lblFaceDetection, w.faceDetectionWeight * 100.0f, 100.0,
       &FCAnalysisSettingsVC::sldFaceDetectionSelected);
  bind(sldrPetsDetection, sldPetsDetection, lblPetsDetection, w.petsDetectionWeight * 100.0f, 100.0,
       &FCAnalysisSettingsVC::sldFPetsDetectionSelected);
}

void FCAnalysisSettingsVC::sldObjectsSelected() {
  if (sldrObjects)
    weights().objectAnalisysWeight = static_cast<float>(sldrObjects->value()) / 100.0f;
}

void FCAnalysisSettingsVC::sldAttentionSelected() {
  if (sldrAttention)
    weights().attentionAnalysisWeight = static_cast<float>(sldrAttention->value()) / 100.0f;
}

void FCAnalysisSettingsVC::sldFaceDetectionSelected() {
  if (sldrfaceDetection)
    weights().faceDetectionWeight = static_cast<float>(sldrfaceDetection->value()) / 100.0f;
}

void FCAnalysisSettingsVC::sldFPetsDetectionSelected() {
  if (sldrPetsDetection)
    weights().petsDetectionWeight = static_cast<float>(sldrPetsDetection->value()) / 100.0f;
}

void FCAnalysisSettingsVC::chkWeightFacesPressed() {
  weights().weightFacesWithScore = ih_getCheck(chkWeightFacesWithExpressionAnalysisQuality);
}

void FCAnalysisSettingsVC::viewDidDisappear() {
  QVViewController::viewDidDisappear();
  FCSettings::current().save();
}
