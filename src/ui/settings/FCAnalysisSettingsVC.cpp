// SPDX-License-Identifier: Apache-2.0
// The Analysis pane.
#include "ui/settings/FCAnalysisSettingsVC.h"

#include "kits/common/XMain.h"
#include "kits/widgets/QVCheckButton.h"
#include "kits/widgets/ih_slider.h"
#include "ui/FCModelDownload.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

namespace {
// The range is set here, before a binder puts a stored value on the slider, because QSlider clamps
// a value to the range it has at that moment and its default range ends at 99.
QSlider *makeSlider(int maximum, QWidget *parent) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, maximum);
  s->setMinimumWidth(220);
  s->setFocusPolicy(Qt::StrongFocus);
  return s;
}

// The minimum width and right alignment keep the number column steady while the digits change
// during a drag.
QLabel *makeValueLabel(QWidget *parent) {
  auto *l = new QLabel(parent);
  l->setMinimumWidth(48);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

// Returns a reference into the current settings, so an assignment through it changes them
// directly. It is looked up on every call, so the handlers hold no pointer of their own.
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
  // Every weight reads as it is stored, in one unit for all of them (the Face Landmarks pane's
  // too): objects 0.25 by default, faces 30, eyes 400. The light weights move in hundredths up
  // to 3, so the defaults sit inside their ranges and can be raised as well as lowered.
  addSlider(tr("Objects:"), sldObjects, lblObjects, 300);
  addSlider(tr("Attention areas:"), sldAttention, lblAttention, 300);
  // Faces weigh tens of times more than the rest: whole units up to 100.
  addSlider(tr("Faces:"), sldFaceDetection, lblFaceDetection, kFaceMaximum);
  sldFaceDetection->setPageStep(5);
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
  btnDownloadModels = new QPushButton(tr("&Download Models…"), this);
  btnDownloadModels->setObjectName("btnDownloadModels");
  btnDownloadModels->setToolTip(tr("Download the learned models that are missing"));
  // Its room is kept while it is hidden: the sheet takes its size once, when it opens.
  QSizePolicy keep = btnDownloadModels->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  btnDownloadModels->setSizePolicy(keep);
  btnDownloadModels->hide();
  btnModelFolder = new QPushButton(tr("Model &Folder…"), this);
  btnModelFolder->setObjectName("btnModelFolder");
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(btnModelFolder);
  buttons->addWidget(btnDownloadModels);
  buttons->addStretch(1);
  grid->addLayout(buttons, row++, 0, 1, 3);
  connect(btnDownloadModels, &QPushButton::clicked, this,
          &FCAnalysisSettingsVC::btnDownloadModelsPressed);
  connect(btnModelFolder, &QPushButton::clicked, this,
          &FCAnalysisSettingsVC::btnModelFolderPressed);
  grid->setRowStretch(row, 1);
  connect(chkWeightFacesWithExpressionAnalysisQuality, &QAbstractButton::clicked, this,
          &FCAnalysisSettingsVC::chkWeightFacesPressed);
}

// Defined here because the header only forward-declares ih_slider, and unique_ptr needs the
// complete type to delete it.
FCAnalysisSettingsVC::~FCAnalysisSettingsVC() = default;

void FCAnalysisSettingsVC::viewDidLoad() {
  QVViewController::viewDidLoad();
  refreshDetectors();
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

void FCAnalysisSettingsVC::refreshDetectors() {
  QPointer<FCAnalysisSettingsVC> self(this);
  FCModelDownload::describeDetectors(
      this, [self](const QString &text, const QString &why, bool missing) {
        if (!self)
          return;
        self->lblDetectors->setText(text);
        const QString folder = FCModelDownload::modelFolder();
        self->lblDetectors->setToolTip(
            folder.isEmpty() ? why : why + "\n" + tr("Model folder: %1").arg(folder));
        self->btnModelFolder->setToolTip(
            folder.isEmpty() ? tr("Choose a folder that holds the model files") : folder);
        self->btnDownloadModels->setVisible(missing);
      });
}

void FCAnalysisSettingsVC::btnModelFolderPressed() {
  // A folder holding the model files as NAME/FILE (CenterFace/centerface_bnmerged.onnx), for a
  // machine that cannot download them; none chosen keeps the one set.
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Folder of the Learned Models"),
                                                           FCModelDownload::modelFolder());
  if (folder.isEmpty())
    return;
  FCModelDownload::setModelFolder(folder);
  refreshDetectors();
}

void FCAnalysisSettingsVC::btnDownloadModelsPressed() {
  // The same question as at the first start, whatever was answered then.
  btnDownloadModels->setEnabled(false);
  QPointer<FCAnalysisSettingsVC> self(this);
  // Over the main window, so that the download's dialog outlives this sheet.
  QWidget *over = window()->parentWidget() ? window()->parentWidget()->window() : window();
  FCModelDownload::offerNow(over, [self](bool started) {
    if (!self)
      return;
    self->btnDownloadModels->setEnabled(true);
    if (started)
      self->btnDownloadModels->hide(); // the download's own dialog shows how it goes
    else
      self->refreshDetectors();
  });
}

void FCAnalysisSettingsVC::createBinders() {
  const auto &w = *FCSettings::current().analysis->weights;
  const auto bind = [this](std::unique_ptr<ih_slider> &binder, QSlider *slider, QLabel *label,
                           float value, int decimals, void (FCAnalysisSettingsVC::*action)()) {
    binder.reset();
    binder = std::make_unique<ih_slider>(slider, label, std::nullopt, value, decimals, 1.0);
    connect(binder.get(), &ih_slider::valueChanged, this, action);
  };
  // The binders' values are the weights themselves: two decimals (a slider step of 0.01) for
  // the light ones, whole units for faces.
  bind(sldrObjects, sldObjects, lblObjects, w.objectAnalisysWeight, 2,
       &FCAnalysisSettingsVC::sldObjectsSelected);
  bind(sldrAttention, sldAttention, lblAttention, w.attentionAnalysisWeight, 2,
       &FCAnalysisSettingsVC::sldAttentionSelected);
  bind(sldrfaceDetection, sldFaceDetection, lblFaceDetection, w.faceDetectionWeight, 0,
       &FCAnalysisSettingsVC::sldFaceDetectionSelected);
  bind(sldrPetsDetection, sldPetsDetection, lblPetsDetection, w.petsDetectionWeight, 2,
       &FCAnalysisSettingsVC::sldFPetsDetectionSelected);
}

void FCAnalysisSettingsVC::sldObjectsSelected() {
  if (sldrObjects)
    weights().objectAnalisysWeight = static_cast<float>(sldrObjects->value());
}

void FCAnalysisSettingsVC::sldAttentionSelected() {
  if (sldrAttention)
    weights().attentionAnalysisWeight = static_cast<float>(sldrAttention->value());
}

void FCAnalysisSettingsVC::sldFaceDetectionSelected() {
  if (sldrfaceDetection)
    weights().faceDetectionWeight = static_cast<float>(sldrfaceDetection->value());
}

void FCAnalysisSettingsVC::sldFPetsDetectionSelected() {
  if (sldrPetsDetection)
    weights().petsDetectionWeight = static_cast<float>(sldrPetsDetection->value());
}

void FCAnalysisSettingsVC::chkWeightFacesPressed() {
  weights().weightFacesWithScore = ih_getCheck(chkWeightFacesWithExpressionAnalysisQuality);
}

void FCAnalysisSettingsVC::viewDidDisappear() {
  QVViewController::viewDidDisappear();
  // The handlers change the settings in memory only; this call writes them.
  FCSettings::current().save();
}
