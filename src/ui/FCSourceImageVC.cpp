// SPDX-License-Identifier: Apache-2.0
// The source image panel. Everything here runs on the main thread; notifications and the
// workflow's background steps reach it through XMain.
#include "ui/FCSourceImageVC.h"

#include "kits/common/ArgPaths.h"
#include "kits/common/FileUtils.h"
#include "kits/common/QVNotify.h"
#include "kits/common/XMain.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVProgressVC.h"
#include "kits/widgets/QVRoundedRectangleView.h"
#include "kits/widgets/QVWindows.h"
#include "model/FCNotifications.h"
#include "model/FCTarget.h"
#include "session/FCSession.h"
#include "ui/FCDisplayImage.h"
#include "ui/FCSelection.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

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
  tagRow_ = new QWidget(this);
  tagRow_->setFixedHeight(24);
  tagRow_->installEventFilter(this);
  tagFileName = new QVTag(tagRow_);
  tagFileSize = new QVTag(tagRow_);
  tagImageResolution = new QVTag(tagRow_);
  tagFileName->setObjectName("tagFileName");
  tagFileSize->setObjectName("tagFileSize");
  tagImageResolution->setObjectName("tagImageResolution");
  for (QVTag *tag : {tagFileName, tagFileSize, tagImageResolution}) {
    tag->setFontSize(11.0);
    tag->setFixedHeight(22);
  }
  column->addWidget(tagRow_);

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
  // Over a photo it also takes the crop frame's drags (and shows where one can start).
  drgDragArea->installEventFilter(this);
  drgDragArea->setMouseTracking(true);
  layoutStage();

  drgDragArea->setAcceptedExtensions(FCIntake::acceptedExtensions());
  drgDragArea->setAcceptsFolders(true);
  drgDragArea->setFilesDroppedHandler(
      [this](const std::vector<std::string> &paths) { filesDropped(paths); });

  QPointer<FCSourceImageVC> self(this);
  QVNotify::observe(FCNotification::kTargetRectChanged, [self] {
    XMain::execute([self] {
      if (self)
        self->redrawRects();
    });
  });
  // The outline follows the current size however it is chosen (bar, list, menu), together
  // with the preview, which follows the same keywords.
  for (const char *keyword :
       {FCNotification::kTargetListSelected, FCNotification::kTargetListChanged})
    QVNotify::observe(keyword, [self] {
      XMain::execute(true, [self] {
        if (self)
          self->redrawRects();
      });
    });
  // The panel's copy of a new image is made while the image is analysed, so that it is ready
  // when the analysis ends and the picture is shown.
  QVNotify::observe(FCNotification::kNewImage, [] {
    const FCSessionPtr session = FCSession::current();
    if (session && session->sourceImage)
      FCDisplayImage::request(session->sourceImage, FCDisplayImage::kSourceLongestSide, nullptr,
                              {});
  });
  // A batch leaves no image open: the panel goes back to waiting for one, rather than show
  // an old picture under the drag-here animation with the tags of another file.
  QVNotify::observe(FCNotification::kBatchCompleted, [self] {
    XMain::execute(true, [self] {
      if (self)
        self->showWaiting();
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

void FCSourceImageVC::layoutTags() {
  // Each tag is as wide as its text while there is room. When there is not, the file size and
  // the resolution (numbers, short) keep their widths and the name gives way, losing the middle
  // of its stem. When the name would keep less than half the row beside them, it takes a row of
  // its own above the two: the tags wrap rather than cut the numbers or most of the name.
  constexpr int kGap = 8;
  constexpr int kRowHeight = 24;
  const int available = tagRow_->width();
  const int sizeW = tagFileSize->sizeHint().width();
  const int nameHint = tagFileName->sizeHint().width();
  const int nameLeast = tagFileName->minimumSizeHint().width();
  const int resHint = tagImageResolution->sizeHint().width();
  // The name keeps at least half the row (or all it needs) beside the numbers: a few letters
  // of each end ("gr…06.jpg") tell files apart no better than none.
  const int nameRoom = std::min(nameHint, std::max(nameLeast, available / 2));
  const bool oneRow = nameRoom + sizeW + resHint + 2 * kGap <= available;
  const int rows = oneRow ? 1 : 2;
  if (tagRow_->height() != rows * kRowHeight) {
    tagRow_->setFixedHeight(rows * kRowHeight);
    return; // laid out again on the resize that follows
  }
  const int y = (kRowHeight - tagFileName->height()) / 2;
  if (oneRow) {
    const int nameW = std::min(nameHint, available - sizeW - resHint - 2 * kGap);
    int x = 0;
    for (auto [tag, w] : {std::pair<QVTag *, int>{tagFileName, nameW},
                          {tagFileSize, sizeW},
                          {tagImageResolution, resHint}}) {
      tag->setGeometry(x, y, std::max(0, w), tag->height());
      x += w + kGap;
    }
    return;
  }
  tagFileName->setGeometry(0, y, std::min(nameHint, available), tagFileName->height());
  const int resW = std::max(0, std::min(resHint, available - sizeW - kGap));
  tagFileSize->setGeometry(0, kRowHeight + y, std::min(sizeW, available), tagFileSize->height());
  tagImageResolution->setGeometry(sizeW + kGap, kRowHeight + y, resW, tagImageResolution->height());
}

bool FCSourceImageVC::eventFilter(QObject *watched, QEvent *event) {
  if (watched == drgDragArea && frameDragEvent(event))
    return true;
  // A tag asks for a new layout when its text changes.
  if (watched == tagRow_ &&
      (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    layoutTags();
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

// --- Dragging the crop's frame ---

std::optional<QRectF> FCSourceImageVC::cropFrameRect() const {
  const FCTargetPtr t = FCSession::currentTarget();
  if (!t || !t->image || !sourceImageRect || !imgRectImage->isVisible() ||
      drgDragArea->isAnimating() || !imgSourceImage->hasImage())
    return std::nullopt;
  const QSizeF wh = imgSourceImage->imageSize();
  const QRectF n =
      QVImageHelper::getNormalizedTo1Rect(QRectF(QPointF(0, 0), wh), t->getFinalCropRect());
  const QRectF inPicture =
      QVImageHelper::getDenormalizedRect(QRectF(QPointF(0, 0), sourceImageRect->size()), n);
  // The drop area covers the stage, in whose coordinates the picture's rectangle is given.
  const QPointF origin = sourceImageRect->topLeft() - QPointF(drgDragArea->geometry().topLeft());
  const double grip = kCropLineWidth;
  return inPicture.translated(origin).adjusted(-grip, -grip, grip, grip);
}

bool FCSourceImageVC::frameDragEvent(QEvent *event) {
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    const auto *e = static_cast<QMouseEvent *>(event);
    const std::optional<QRectF> frame = cropFrameRect();
    // While a run works the targets are not the ones on show.
    if (e->button() != Qt::LeftButton || !frame || !frame->contains(e->position()) ||
        QVProgressVC::shared())
      return false;
    frameDrag_ = FrameDrag{e->position(), FCSession::currentTarget()->getFinalCropRect().center()};
    drgDragArea->setCursor(Qt::ClosedHandCursor);
    Q_EMIT cropDragStarted();
    return true;
  }
  case QEvent::MouseMove: {
    const auto *e = static_cast<QMouseEvent *>(event);
    if (!frameDrag_) {
      const std::optional<QRectF> frame = cropFrameRect();
      if (frame && frame->contains(e->position()))
        drgDragArea->setCursor(Qt::OpenHandCursor);
      else
        drgDragArea->unsetCursor();
      return false;
    }
    if (!sourceImageRect || sourceImageRect->width() <= 0.0)
      return true;
    // Screen points on the fitted picture to image pixels.
    const double k = imgSourceImage->imageSize().width() / sourceImageRect->width();
    Q_EMIT cropDragged(frameDrag_->centreAtPress + (e->position() - frameDrag_->pressedAt) * k);
    return true;
  }
  case QEvent::MouseButtonRelease: {
    const auto *e = static_cast<QMouseEvent *>(event);
    if (!frameDrag_ || e->button() != Qt::LeftButton)
      return false;
    frameDrag_.reset();
    drgDragArea->setCursor(Qt::OpenHandCursor);
    Q_EMIT cropDragEnded();
    return true;
  }
  default:
    return false;
  }
}

// --- Intake ---

void FCSourceImageVC::openFiles(const std::vector<fs::path> &urls, Refused refused) {
  std::vector<fs::path> files;
  bool fromFolder = false;
  QStringList notOpened;
  const auto name = [](const fs::path &p) {
    return QFile::decodeName(QByteArray::fromStdString(p.filename().string()));
  };
  for (const fs::path &url : urls) {
    std::error_code ec;
    const fs::file_status st = fs::status(url, ec);
    if (ec || !fs::exists(st)) {
      notOpened << tr("%1: no such file").arg(name(url));
    } else if (fs::is_directory(st)) {
      // As the command line does: the accepted images directly inside, in name order.
      std::string error;
      const auto found = ArgPaths::filesInFolder(url, &FCIntake::isAcceptedFile, false, &error);
      if (!error.empty())
        notOpened << tr("%1: the folder cannot be read (%2)")
                         .arg(name(url), QString::fromStdString(error));
      else if (found.empty())
        notOpened << tr("%1: the folder holds no images to open").arg(name(url));
      files.insert(files.end(), found.begin(), found.end());
      fromFolder = fromFolder || !found.empty();
    } else if (!FCIntake::isAcceptedFile(url)) {
      notOpened << tr("%1: not an image type that Tavolux opens").arg(name(url));
    } else {
      files.push_back(url);
    }
  }
  if (!notOpened.isEmpty()) {
    if (refused && urls.size() == 1)
      refused(notOpened.front().toStdString());
    else
      showMessage((tr("Not opened:") + "\n" + notOpened.join("\n")).toStdString());
  }
  if (files.empty())
    return;
  if (files.size() == 1 && !fromFolder) {
    pendingSingle_ = files.front();
    pendingRefused_ = std::move(refused);
    intake_->openFiles(files);
    return;
  }
  QPointer<FCSourceImageVC> self(this);
  const auto start = [self, files, fromFolder] {
    if (!self)
      return;
    if (!fromFolder) {
      self->intake_->openFiles(files);
      return;
    }
    // A folder is a batch even when it holds a single image.
    self->hideOverlay();
    self->bringToForeground();
    XMain::executeAfter(FCIntake::kDispatchDelay, [self, files] {
      if (self)
        self->intake_->processBatch(files);
    });
  };
  if (confirmBatch)
    confirmBatch(start);
  else
    start();
}

void FCSourceImageVC::filesDropped(const std::vector<std::string> &paths) {
  std::vector<fs::path> urls(paths.begin(), paths.end());
  openFiles(urls);
}

void FCSourceImageVC::reportRefusedFile() {
  if (!pendingSingle_)
    return;
  const fs::path url = *pendingSingle_;
  pendingSingle_.reset();
  // The dispatch hid the outlines for the file that was to come; the photo on show stays, and
  // so do they.
  if (sourceImageRect && imgSourceImage->hasImage())
    drawRects();
  std::string why = FCIntake::whyNotAnImage(url);
  if (why.empty())
    why = "not an image: truncated or corrupt data";
  if (const Refused refused = std::exchange(pendingRefused_, {})) {
    refused(why);
    return;
  }
  showMessage((tr("“%1” was not opened: %2")
                   .arg(QFile::decodeName(QByteArray::fromStdString(url.filename().string())),
                        QString::fromStdString(why)))
                  .toStdString());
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
  // A single-image run that closes its sheet before its file's tags were shown refused the
  // file: say why (queued after the tags a successful run has already queued).
  QPointer<FCSourceImageVC> self(this);
  XMain::execute(true, [self] {
    if (self)
      self->reportRefusedFile();
  });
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

void FCSourceImageVC::offerCancel(std::function<void()> cancel) {
  QVProgressVC::setCancelHandler(std::move(cancel));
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
  if (url && pendingSingle_ && *pendingSingle_ == *url) {
    pendingSingle_.reset(); // the session was made: the file is open
    pendingRefused_ = {};
  }
  if (!url) {
    tagFileName->setText(QString());
    tagFileSize->setText(QString());
    tagImageResolution->setText(QString());
    return;
  }
  tagFileName->setText(fu_getFileNameFromURL(*url, false));
  tagFileSize->setText(fu_getReadableFileSizeBySize(fu_getFileSize(*url).value_or(0)));
  // The session already read the image: its size is asked there, never from the file again.
  // A file that is not the current session's (a batch moved on meanwhile) shows none.
  const FCSessionPtr session = FCSession::current();
  const bool known = session && session->sourceImage && session->sourceImageURL == *url;
  tagImageResolution->setText(known ? resolutionText(session->sourceImage->size()) : std::string());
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
  Q_EMIT imageAnalysed();
  placeOverlay();
  // An image is open: one size is current, also on first use when no selection is stored
  // (every size is exported then, and the first is shown).
  if (fcEnsureCurrentTarget())
    QVNotify::notify(FCNotification::kTargetListChanged);
  // The run that called this has finished writing the targets: their outlines are current.
  drawRects();
  // The preview shows the whole new image first; then the current size, as the outline does.
  QPointer<FCSourceImageVC> self(this);
  XMain::executeAfter(FCIntake::kReselectDelay, [self] {
    if (!self || !FCSession::current())
      return;
    if (fcEnsureCurrentTarget())
      QVNotify::notify(FCNotification::kTargetListChanged);
    QVNotify::notify(FCNotification::kTargetListSelected);
  });
}

void FCSourceImageVC::showWaiting() {
  ++imageGeneration_;
  imgSourceImage->clear();
  sourceImageRect.reset();
  imgRectImage->hide();
  updateFileTags(std::nullopt);
  drgDragArea->startAnimation();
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

namespace {

QColor rgb(int r, int g, int b, double alpha = 1.0) {
  QColor c(r, g, b);
  c.setAlphaF(float(alpha));
  return c;
}

// Dark and translucent: it darkens a light background enough for the light line, and leaves a
// dark one as it was.
QColor halo(double alpha = 0.8) {
  return rgb(0, 0, 0, alpha);
}

} // namespace

FCSourceImageVC::OutlineStyle FCSourceImageVC::cropStyle() {
  return {rgb(255, 69, 58), kCropLineWidth, halo(0.75), 1.0};
}

FCSourceImageVC::OutlineStyle FCSourceImageVC::regionStyle(int kind) {
  switch (kind) {
  case kObject: // the learned detector's people, animals and things: many, and light
    return {rgb(255, 236, 140, 0.85), 1.0, halo(0.6), 1.0};
  case kFace:
    return {rgb(64, 220, 255), 2.0, halo(), 1.0};
  case kPet:
    return {rgb(255, 170, 60), 2.0, halo(), 1.0};
  case kEyes:
    return {rgb(170, 255, 90), 1.0, halo(), 1.0};
  case kLips:
    return {rgb(255, 130, 215), 1.0, halo(), 1.0};
  case kAttention:
  default:
    return {rgb(255, 255, 255, 0.8), 1.0, halo(0.6), 1.0};
  }
}

FCSourceImageVC::OutlineStyle FCSourceImageVC::centerStyle() {
  return {rgb(60, 255, 140), kRegionLineWidth, halo(), 1.0};
}

QString FCSourceImageVC::legendText(int hidden) {
  const auto entry = [](const QColor &c, const QString &name) {
    QColor solid = c;
    solid.setAlphaF(1.0f);
    return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2")
        .arg(solid.name(), name.toHtmlEscaped());
  };
  QStringList entries = {
      entry(cropColor(), tr("crop")),
      entry(regionColor(kFace), tr("face")),
      entry(regionColor(kEyes), tr("eyes")),
      entry(regionColor(kLips), tr("lips")),
      entry(regionColor(kPet), tr("pet")),
      entry(regionColor(kObject), tr("object")),
      entry(regionColor(kAttention), tr("attention")),
      entry(centerColor(), tr("centre of weight")),
  };
  // Short, as one more entry: the key must not take the photo's room in a small window.
  if (hidden > 0)
    entries << tr("%1 not used by this crop (View &gt; All Regions)")
                   .arg(hidden)
                   .replace(u' ', QStringLiteral("&nbsp;"));
  return entries.join(QStringLiteral(" &nbsp; "));
}

std::vector<std::size_t> FCSourceImageVC::usedRegions(const FCTarget &t,
                                                      const std::vector<QVSemanticRect> &regions) {
  double total = 0.0;
  std::vector<double> weights(regions.size(), 0.0);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const double w = double(t.getRegionWeight(regions[i]));
    if (w > 0.0 && std::isfinite(w) && !regions[i].rect.isEmpty()) {
      weights[i] = w;
      total += w;
    }
  }
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < regions.size(); ++i)
    if (weights[i] > 0.0 && (regions[i].kind == kFace || weights[i] >= kLeastShare * total))
      used.push_back(i);
  return used;
}

void FCSourceImageVC::setRegionOutlinesVisible(bool visible) {
  regionOutlinesVisible_ = visible;
  if (imgRectImage->isVisible())
    redrawRects();
}

void FCSourceImageVC::setAllRegionsVisible(bool visible) {
  allRegionsVisible_ = visible;
  if (imgRectImage->isVisible())
    redrawRects();
}

QRectF FCSourceImageVC::centerSquare(const QPointF &g, const QSizeF &imageSize) {
  const double side = (imageSize.width() + imageSize.height()) / 100.0;
  return QRectF(g.x() - side / 2.0, g.y() - side / 2.0, side, side);
}

double FCSourceImageVC::centerSquareRadius(const QSizeF &imageSize) {
  return (imageSize.width() + imageSize.height()) / 100.0 / 25.0;
}

void FCSourceImageVC::redrawRects() {
  // While a run works behind the sheet, the targets already belong to the image being loaded
  // (and are being written); the old picture is still shown. The run redraws when it is done.
  if (QVProgressVC::shared())
    return;
  drawRects();
}

void FCSourceImageVC::drawRects() {
  const FCTargetPtr current = FCSession::currentTarget();
  // No current target: the preview shows the whole image, so no crop is outlined either.
  if (!current) {
    imgRectImage->hide();
    return;
  }
  const FCTarget &t = *current;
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
  const OutlineStyle cropLine = cropStyle();
  imgRectImage->setHalo(cropLine.halo, cropLine.haloWidth);
  imgRectImage->drawNormalizedRect(inOverlay, cropLine.width, 0.0, cropLine.line);
  imgRectImage->show();

  hiddenRegionCount_ = 0;
  const auto drawn = [this] { Q_EMIT outlinesDrawn(); };
  const FCSessionPtr session = FCSession::current();
  if (!session || !regionOutlinesVisible_)
    return drawn();
  const auto regions = session->semanticRectList();
  if (!regions)
    return drawn();
  std::vector<std::size_t> shown;
  if (allRegionsVisible_) {
    for (std::size_t i = 0; i < regions->size(); ++i)
      shown.push_back(i);
  } else {
    shown = usedRegions(t, *regions);
  }
  hiddenRegionCount_ = int(regions->size() - shown.size());
  std::vector<std::pair<int, QVRoundedRectangleView *>> views;
  for (std::size_t i : shown) {
    const QVSemanticRect &r = (*regions)[i];
    const OutlineStyle style = regionStyle(r.kind);
    imgRectImage->setHalo(style.halo, style.haloWidth);
    imgRectImage->addNormalizedRect(QVImageHelper::getNormalizedTo1Rect(whRect, r.rect),
                                    style.width, 0.0, style.line);
    views.emplace_back(r.kind, imgRectImage->additionalRectViewList().back().data());
  }
  // The many light boxes under the few that matter: pets, then faces, eyes and lips on top,
  // and the crop over them all.
  for (int kind : {kPet, kFace, kEyes, kLips})
    for (const auto &[k, v] : views)
      if (k == kind && v)
        v->raise();
  if (QVRoundedRectangleView *main = imgRectImage->drawNormalizedRectView())
    main->raise();
  const OutlineStyle square = centerStyle();
  imgRectImage->setHalo(square.halo, square.haloWidth);
  const QPointF g = t.centerOfGravity();
  imgRectImage->addNormalizedRect(QVImageHelper::getNormalizedTo1Rect(whRect, centerSquare(g, wh)),
                                  square.width, centerSquareRadius(wh), square.line);
  drawn();
}
