// The source image panel. Everything here runs on the main thread; notifications and the
// workflow's background steps reach it through XMain.
#include "ui/FCSourceImageVC.h"

#include "kits/common/FileUtils.h"
#include "kits/common/QVNotify.h"
#include "kits/common/Queue.h"
#include "kits/common/XMain.h"
#include "kits/image/QVImageHelper.h"
#include "kits/image/QVImageLoader.h"
#include "kits/widgets/QVProgressVC.h"
#include "kits/widgets/QVWindows.h"
#include "model/FCTarget.h"
#include "session/FCSession.h"
#include "ui/FCDisplayImage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>

namespace {

FCSourceImageVC *g_shared = nullptr;

// Margin between the panel's edge and the picture.
constexpr int kStageMargin = 8;

} // namespace

FCSourceImageVC *FCSourceImageVC::shared() {
  return g_shared;
}

FCSourceImageVC::FCSourceImageVC(QWidget *parent)
    : QWidget(parent), intake_(std::make_unique<FCIntake>(this)) {
  setObjectName("FCSourceImageVC");
  setMinimumSize(320, 260);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);

  // The tags keep their row even while hidden, so the picture does not jump when they appear.
  auto *tagRow = new QWidget(this);
  tagRow->setFixedHeight(24);
  auto *tags = new QHBoxLayout(tagRow);
  tags->setContentsMargins(0, 0, 0, 0);
  tags->setSpacing(8);
  tagFileName = new QVTag(tagRow);
  tagFileSize = new QVTag(tagRow);
  tagImageResolution = new QVTag(tagRow);
  tagFileName->setObjectName("tagFileName");
  tagFileSize->setObjectName("tagFileSize");
  tagImageResolution->setObjectName("tagImageResolution");
  for (QVTag *tag : {tagFileName, tagFileSize, tagImageResolution}) {
    tag->setFontSize(11.0);
    tag->setFixedHeight(22);
  }
  tagFileName->setMinimumWidth(200);
  tagFileSize->setFixedWidth(96);
  tagImageResolution->setFixedWidth(190);
  tags->addWidget(tagFileName, 1);
  tags->addWidget(tagFileSize);
  tags->addWidget(tagImageResolution);
  column->addWidget(tagRow);

  stage_ = new QWidget(this);
  stage_->setObjectName("stage");
  stage_->installEventFilter(this);
  column->addWidget(stage_, 1);

  imgSourceImage = new FCImageView(stage_);
  imgSourceImage->setObjectName("imgSourceImage");
  imgRectImage = new QVOverRectView(stage_);
  imgRectImage->setObjectName("imgRectImage");
  imgRectImage->hide();
  drgDragArea = new QVAnimDragArea(stage_);
  drgDragArea->setObjectName("drgDragArea");
  drgDragArea->raise(); // on top: it takes drops over the picture too
  layoutStage();

  drgDragArea->setAcceptedExtensions(FCIntake::acceptedExtensions());
  drgDragArea->setFilesDroppedHandler(
      [this](const std::vector<std::string> &paths) { filesDropped(paths); });

  QPointer<FCSourceImageVC> self(this);
  QVNotify::observe("FCSession.targetRectChanged", [self] {
    XMain::execute([self] {
      if (self)
        self->redrawRects();
    });
  });
  XMain::execute(true, [self] {
    if (self)
      self->updateFileTags(std::nullopt);
  });
  g_shared = this;
}

FCSourceImageVC::~FCSourceImageVC() {
  if (g_shared == this)
    g_shared = nullptr;
}

void FCSourceImageVC::layoutStage() {
  const QRect r = stage_->rect();
  imgSourceImage->setGeometry(r.adjusted(kStageMargin, kStageMargin, -kStageMargin, -kStageMargin));
  drgDragArea->setGeometry(r);
}

bool FCSourceImageVC::eventFilter(QObject *watched, QEvent *event) {
  if (watched == stage_ && event->type() == QEvent::Resize) {
    layoutStage();
    // The outlines follow the picture when the window is resized; while files are arriving
    // (overlay hidden) the targets may already belong to the next image, so they wait.
    if (sourceImageRect && imgSourceImage->hasImage()) {
      placeOverlay();
      if (imgRectImage->isVisible())
        redrawRects();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- Intake ---

void FCSourceImageVC::openFiles(const std::vector<fs::path> &urls) {
  intake_->openFiles(urls);
}

void FCSourceImageVC::filesDropped(const std::vector<std::string> &paths) {
  intake_->filesDropped(paths);
}

void FCSourceImageVC::showProgress(const std::string &windowTitle, const std::string &title,
                                   const std::string &status, std::function<void()> appeared) {
  QVProgressVC::showAsModal(windowTitle, title, status, QVProgressVC::commonProgressImagePrefix(),
                            std::move(appeared));
}

void FCSourceImageVC::setProgressStatus(const std::string &status) {
  QVProgressVC::setStatus(status);
}

void FCSourceImageVC::hideProgress() {
  QVProgressVC::hide();
}

void FCSourceImageVC::hideOverlay() {
  imgRectImage->hide();
}

void FCSourceImageVC::bringToForeground() {
  ih_bringToForeground();
}

void FCSourceImageVC::startDragAnimation() {
  drgDragArea->startAnimation();
}

void FCSourceImageVC::stopDragAnimation() {
  drgDragArea->stopAnimation();
}

void FCSourceImageVC::showMessage(const std::string &message) {
  auto *box = new QMessageBox(QMessageBox::Warning, "Tavolux", QString::fromStdString(message),
                              QMessageBox::Ok, QVWindows::mainWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

// --- Tags ---

std::string FCSourceImageVC::resolutionText(const QSizeF &size) {
  return QVImageHelper::getReadableImageSize(size) + " [" + QVImageHelper::getReadableRatio(size) +
         "]";
}

void FCSourceImageVC::updateFileTags(const std::optional<fs::path> &url) {
  const unsigned generation = ++tagGeneration_;
  if (!url) {
    tagFileName->setText(QString());
    tagFileSize->setText(QString());
    tagImageResolution->setText(QString());
    return;
  }
  tagFileName->setText(fu_getFileNameFromURL(*url, false));
  tagFileSize->setText(fu_getReadableFileSizeBySize(fu_getFileSize(*url).value_or(0)));
  tagImageResolution->setText(QString());
  // The resolution is read off the main thread: the header by the plain open, or, for a file
  // only the asynchronous loader reads, the loaded image. The latest file wins.
  QPointer<FCSourceImageVC> self(this);
  auto show = [self, generation](std::string text) {
    XMain::execute(true, [self, generation, text] {
      if (self && self->tagGeneration_ == generation)
        self->tagImageResolution->setText(text);
    });
  };
  const fs::path path = *url;
  Queue::execute(true, [path, show] {
    if (QVImagePtr image = QVImage::open(path, true)) {
      show(resolutionText(image->size()));
      return;
    }
    QVImageLoader::load(path, [show](QVImagePtr image) {
      show(image ? resolutionText(image->size()) : std::string());
    });
  });
}

// --- Picture and overlay ---

void FCSourceImageVC::showSourceImage() {
  QVProgressVC::hide();
  const unsigned generation = ++imageGeneration_;
  const FCSessionPtr session = FCSession::current();
  const QVImagePtr image = session ? session->sourceImage : nullptr;
  if (!image) {
    imgSourceImage->clear();
  } else {
    const QSizeF size = image->size();
    // The size is known at once (the overlay is placed with it); the pixels follow.
    imgSourceImage->setPendingImage(size);
    QPointer<FCSourceImageVC> self(this);
    FCDisplayImage::request(image, FCDisplayImage::kSourceLongestSide, this,
                            [self, generation, size](const QImage &copy) {
                              if (self && self->imageGeneration_ == generation && !copy.isNull())
                                self->imgSourceImage->setImage(copy, size);
                            });
  }
  drgDragArea->stopAnimation();
}

void FCSourceImageVC::updateSourceImageRect() {
  placeOverlay();
  // The run that called this has finished writing the targets: their outlines are current.
  drawRects();
}

void FCSourceImageVC::placeOverlay() {
  const QSizeF wh = imgSourceImage->imageSize();
  const QRectF frame = imgSourceImage->geometry();
  const QSizeF size = QVImageHelper::getCroppingSize(frame, QVImageHelper::getRatio(wh), 1.0);
  const QPointF c = QVImageHelper::getCenter(frame);
  sourceImageRect =
      QRectF(c.x() - size.width() / 2.0, c.y() - size.height() / 2.0, size.width(), size.height());
  imgRectImage->setGeometry(sourceImageRect->toAlignedRect());
  imgRectImage->stackUnder(drgDragArea);
}

QColor FCSourceImageVC::cropColor() {
  return QColor::fromRgbF(1.0f, 0.0f, 0.0f, 0.65f);
}

QColor FCSourceImageVC::regionColor(int kind) {
  switch (kind) {
  case kObject:
    return QColor::fromRgbF(1.0f, 1.0f, 0.25f, 0.75f);
  case kFace:
    return QColor::fromRgbF(0.25f, 0.1f, 0.5f, 0.75f);
  case kPet:
    return QColor::fromRgbF(0.75f, 0.2f, 0.5f, 0.75f);
  case kEyes:
    return QColor::fromRgbF(0.15f, 0.5f, 0.1f, 0.75f);
  case kLips:
    return QColor::fromRgbF(1.0f, 0.0f, 0.0f, 0.75f);
  case kAttention:
  default:
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.75f);
  }
}

QColor FCSourceImageVC::centerColor() {
  return QColor::fromRgbF(0.0f, 1.0f, 0.5f, 0.75f);
}

QRectF FCSourceImageVC::centerSquare(const QPointF &g, const QSizeF &imageSize) {
  const double side = (imageSize.width() + imageSize.height()) / 100.0;
  return QRectF(g.x() - side / 2.0, g.y() - side / 2.0, side, side);
}

double FCSourceImageVC::centerSquareRadius(const QSizeF &imageSize) {
  return (imageSize.width() + imageSize.height()) / 100.0 / 25.0;
}

QPointF FCSourceImageVC::centerOfGravity(const FCTarget &t) {
  GravityKey key;
  key.target = &t;
  key.image = t.image ? t.image->impl().get() : nullptr;
  key.regionCount = t.semanticRectList.size();
  if (const auto &p = t.analysisPreset) {
    const float w[6] = {p->objectAnalisysWeight, p->attentionAnalysisWeight,
                        p->faceDetectionWeight,  p->petsDetectionWeight,
                        p->eyesDetectionWeight,  p->lipsDetectionWeight};
    std::copy(std::begin(w), std::end(w), std::begin(key.weights));
    key.withScore = p->weightFacesWithScore;
  }
  if (gravityKey_ && *gravityKey_ == key)
    return gravity_;
  std::vector<QVSemanticRect> weighted;
  weighted.reserve(t.semanticRectList.size());
  for (const QVSemanticRect &r : t.semanticRectList)
    weighted.push_back(QVSemanticRect{r.rect, r.kind, t.getRegionWeight(r)});
  const QRectF imageRect = t.image ? t.image->rect() : QRectF();
  gravity_ = QVSemanticRect::getCenterOfGravity(weighted, imageRect);
  gravityKey_ = key;
  return gravity_;
}

void FCSourceImageVC::redrawRects() {
  // While a run works behind the sheet, the targets already belong to the image being loaded
  // (and are being written); the old picture is still shown. The run redraws when it is done.
  if (QVProgressVC::shared())
    return;
  drawRects();
}

void FCSourceImageVC::drawRects() {
  const auto &targets = FCSession::targetList();
  const auto &currentId = FCSession::currentTargetId();
  if (!currentId)
    return;
  const auto found = std::find_if(targets.begin(), targets.end(), [&](const FCTargetPtr &t) {
    return t && t->targetSize && t->targetSize->id == *currentId;
  });
  if (found == targets.end())
    return;
  const FCTarget &t = **found;
  if (!imgSourceImage->hasImage() || !sourceImageRect || !t.image)
    return;

  // The rectangle that the export cuts: the crop's size around the (bounded) custom centre.
  const QRectF crop = t.getFinalCropRect();
  const QSizeF wh = imgSourceImage->imageSize();
  const QRectF whRect(0, 0, wh.width(), wh.height());
  const QRectF n = QVImageHelper::getNormalizedTo1Rect(whRect, crop);
  // Through the picture's rectangle into the overlay's units (the same when the overlay sits
  // exactly on the picture, as updateSourceImageRect places it).
  const QRectF inPicture = QVImageHelper::getDenormalizedRect(
      QRectF(0, 0, sourceImageRect->width(), sourceImageRect->height()), n);
  const QRectF inOverlay = QVImageHelper::getNormalizedTo1Rect(
      QRectF(0, 0, imgRectImage->width(), imgRectImage->height()), inPicture);
  imgRectImage->drawNormalizedRect(inOverlay, kCropLineWidth, 0.0, cropColor());
  imgRectImage->show();

  const FCSessionPtr session = FCSession::current();
  if (!session)
    return;
  const auto regions = session->semanticRectList();
  if (!regions)
    return;
  for (const QVSemanticRect &r : *regions)
    imgRectImage->addNormalizedRect(QVImageHelper::getNormalizedTo1Rect(whRect, r.rect),
                                    kRegionLineWidth, 0.0, regionColor(r.kind));
  const QPointF g = centerOfGravity(t);
  imgRectImage->addNormalizedRect(QVImageHelper::getNormalizedTo1Rect(whRect, centerSquare(g, wh)),
                                  kRegionLineWidth, centerSquareRadius(wh), centerColor());
}
