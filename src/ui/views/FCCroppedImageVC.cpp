// SPDX-License-Identifier: Apache-2.0
// The cropped preview. Notification callbacks and timer ticks hand their work to the main
// thread; the scroll view works there only.
#include "ui/views/FCCroppedImageVC.h"

#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/common/StrUtils.h"
#include "kits/common/XMain.h"
#include "kits/image/QVImageHelper.h"
#include "kits/widgets/Draw.h"
#include "kits/widgets/QVBoundedScrollGeometry.h"
#include "model/FCNotifications.h"
#include "model/FCSettings.h"
#include "session/FCSession.h"
#include "ui/FCDisplayImage.h"
#include "ui/FCSelection.h"

#include <QGridLayout>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace {

// The faint checkerboard behind the preview: the image at its own size, centred, at 10 %
// opacity over the panel's background. Composed once into an opaque pixmap (again when the
// palette changes), so repaints under a dragged preview are a plain copy, not a blend; and not
// painted at all where the preview covers it with opaque pixels.
class CheckerboardView : public QWidget {
public:
  explicit CheckerboardView(const QImage &image, QWidget *parent) : QWidget(parent), image_(image) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // What a view in front hides, in this view's coordinates, asked at each paint.
  void setCoveredBy(std::function<QRect()> covered) { covered_ = std::move(covered); }

protected:
  void paintEvent(QPaintEvent *) override {
    const qreal dpr = devicePixelRatioF();
    if (pixmap_.isNull() || background_ != palette().color(QPalette::Window) ||
        pixmap_.devicePixelRatio() != dpr)
      compose(dpr);
    QPainter p(this);
    const QRect hidden = covered_ ? covered_().intersected(rect()) : QRect();
    if (!hidden.isEmpty())
      p.setClipRegion(QRegion(rect()).subtracted(QRegion(hidden)));
    p.fillRect(rect(), background_);
    const QSizeF logical = QSizeF(pixmap_.size()) / pixmap_.devicePixelRatio();
    const QPointF origin(std::round((width() - logical.width()) / 2.0),
                         std::round((height() - logical.height()) / 2.0));
    p.drawPixmap(origin, pixmap_);
  }

private:
  // At the screen's own pixel density, so that painting never scales.
  void compose(qreal dpr) {
    background_ = palette().color(QPalette::Window);
    const QSizeF logical = QSizeF(image_.size()) / image_.devicePixelRatio();
    QImage faint((logical * dpr).toSize(), QImage::Format_RGB32);
    faint.setDevicePixelRatio(dpr);
    faint.fill(background_);
    QPainter p(&faint);
    p.setOpacity(0.1);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), logical), image_);
    p.end();
    pixmap_ = QPixmap::fromImage(faint);
  }

  QImage image_;
  QColor background_;
  QPixmap pixmap_;
  std::function<QRect()> covered_;
};

constexpr const char *kCheckerboard = "TX_Checkerboard (0-00-00-00)";

} // namespace

FCCroppedImageVC::FCCroppedImageVC(QWidget *parent)
    : QWidget(parent), idleTimer(std::make_unique<QVTimer>(0.0)) {
  setObjectName("FCCroppedImageVC");
  setMinimumSize(280, 240);

  imgCroppedImage = new QVBoundedScrollView(this);
  imgCroppedImage->setObjectName("imgCroppedImage");
  imgCroppedImage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // A drag moves the crop, as the arrow keys do and as its frame moves on the source photo.
  imgCroppedImage->setDragModel(QVBoundedScrollView::DragModel::moveViewport);
  lblZoomTitle = new QLabel("Zoom", this);
  lblZoomTitle->setAlignment(Qt::AlignHCenter);
  sldZoom = new QSlider(Qt::Vertical, this);
  sldZoom->setObjectName("sldZoom");
  // One decimal of zoom per step, 1.0 ... 10.0 (the binder's scale).
  sldZoom->setRange(10, 100);
  sldZoom->setSingleStep(1);
  sldZoom->setPageStep(5);
  lblZoom = new QLabel(this);
  lblZoom->setObjectName("lblZoom");
  lblZoom->setAlignment(Qt::AlignHCenter);
  lblZoom->setMinimumWidth(36);
  tagCroppedImageSize = new QVTag(this);
  tagCroppedImageSize->setObjectName("tagCroppedImageSize");
  tagFileType = new QVTag(this);
  tagFileType->setObjectName("tagFileType");
  for (QVTag *tag : {tagCroppedImageSize, tagFileType}) {
    tag->setFontSize(11.0);
    tag->setFixedHeight(22);
  }
  // As wide as their texts, narrower (losing the text's middle) when the panel is.
  for (QVTag *tag : {tagCroppedImageSize, tagFileType}) {
    QSizePolicy p(QSizePolicy::Maximum, QSizePolicy::Fixed);
    p.setRetainSizeWhenHidden(true);
    tag->setSizePolicy(p);
  }

  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(8);
  grid->addWidget(imgCroppedImage, 0, 0);
  auto *zoomColumn = new QVBoxLayout;
  zoomColumn->setSpacing(4);
  zoomColumn->addWidget(lblZoomTitle, 0, Qt::AlignHCenter);
  zoomColumn->addWidget(sldZoom, 1, Qt::AlignHCenter);
  zoomColumn->addWidget(lblZoom, 0, Qt::AlignHCenter);
  grid->addLayout(zoomColumn, 0, 1);
  // One tag above the other, centred under the preview: the panel may be narrow.
  auto *tagColumn = new QVBoxLayout;
  tagColumn->setSpacing(6);
  tagColumn->addWidget(tagCroppedImageSize, 0, Qt::AlignHCenter);
  tagColumn->addWidget(tagFileType, 0, Qt::AlignHCenter);
  grid->addLayout(tagColumn, 1, 0);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(0, 1);

  undoStack_ = new QUndoStack(this);
  imgCroppedImage->setGuidesVisible(prefs_getValueString(kGuidesKey, "0") == "1");

  observeNotifications();
  imgCroppedImage->setDelegate(this);
  updateTags(true);
  installCheckerboard();
  startIdleTimer();
}

FCCroppedImageVC::~FCCroppedImageVC() {
  idleTimer->stop();
  imgCroppedImage->setDelegate(nullptr);
}

void FCCroppedImageVC::startIdleTimer() {
  QPointer<FCCroppedImageVC> self(this);
  idleTimer->loop("", 1.0, false, [self] {
    if (!self)
      return;
    self->updateTags(false);
    self->layoutCheckerboard();
  });
}

// The refresh runs while the panel is shown; a window that is hidden (or minimised) and shown
// again gets its refresh back.
void FCCroppedImageVC::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!idleTimer->isRunning())
    startIdleTimer();
  layoutCheckerboard();
}

void FCCroppedImageVC::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  idleTimer->stop();
}

void FCCroppedImageVC::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutCheckerboard();
}

void FCCroppedImageVC::observeNotifications() {
  QPointer<FCCroppedImageVC> self(this);
  QVNotify::observe(FCNotification::kNewImage, [self] {
    // The steps to undo were made on the targets of the previous image.
    XMain::execute([self] {
      if (self)
        self->undoStack_->clear();
    });
    XMain::executeAfter(0.25, [self] {
      if (self)
        self->showTarget(true);
    });
  });
  QVNotify::observe(FCNotification::kTargetListSelected, [self] {
    XMain::execute([self] {
      if (self)
        self->showTarget(false);
    });
  });
  QVNotify::observe(FCNotification::kBatchCompleted, [self] {
    XMain::execute([self] {
      if (self)
        self->showNothing();
    });
  });
  QVNotify::observe(FCNotification::kImageAnalyzed, [self] {
    XMain::execute([self] {
      if (!self || !self->sharpCopyPending_)
        return;
      const QVImagePtr image = std::exchange(self->sharpCopyPending_, nullptr);
      if (self->target && self->target->image == image)
        self->requestCopy(image, FCDisplayImage::kPreviewLongestSide, self->loadSerial_, true);
    });
  });
}

void FCCroppedImageVC::showNothing() {
  // A batch leaves no image open: nothing of the last target stays on screen, or to undo.
  ++loadSerial_;
  undoStack_->clear();
  imgCroppedImage->removeImage();
  target.reset();
  cropRect.reset();
  tagCroppedImageSize->setText(QString());
}

// --- Tags ---

std::string FCCroppedImageVC::fileTypeText() {
  std::string name = "JPEG";
  switch (FCSettings::current().export_->fileType) {
  case FCFileType::png:
    name = "PNG";
    break;
  case FCFileType::tiff:
    name = "TIFF";
    break;
  case FCFileType::jpeg:
    break;
  }
  return "Export File Type: " + name;
}

std::string FCCroppedImageVC::croppedImageSizeText(const QSizeF &size) {
  return strUt_searchAndReplace("Cropped Image Size: %%SIZE%%", "%%SIZE%%",
                                QVImageHelper::getReadableImageSize(size));
}

void FCCroppedImageVC::updateTags(bool justChanged) {
  tagFileType->setText(fileTypeText());
  if (justChanged) {
    tagFileType->setText(QString());
    return;
  }
  if (target) {
    std::string text = croppedImageSizeText(target->getCropRect().size());
    // Said where the size is shown: the photo gives fewer pixels than the size asks for.
    if (const auto asked = target->requestedSize(); asked && target->isSmallerThanRequested())
      text += " (photo smaller than " + QVImageHelper::getReadableImageSize(QSizeF(*asked)) + ")";
    tagCroppedImageSize->setText(text);
  }
}

// --- Checkerboard ---

void FCCroppedImageVC::installCheckerboard() {
  if (imgCheckerboard)
    return;
  imgCheckerboard = new CheckerboardView(Draw::getImage(kCheckerboard, devicePixelRatioF()), this);
  imgCheckerboard->setObjectName("imgCheckerboard");
  imgCheckerboard->lower(); // behind every other child
  QPointer<QVBoundedScrollView> preview(imgCroppedImage);
  QPointer<QWidget> checkerboard(imgCheckerboard);
  static_cast<CheckerboardView *>(imgCheckerboard)->setCoveredBy([preview, checkerboard] {
    if (!preview || !checkerboard || !preview->isVisible())
      return QRect();
    return preview->opaqueRect().translated(preview->pos() - checkerboard->pos());
  });
  imgCheckerboard->show();
  layoutCheckerboard();
}

void FCCroppedImageVC::layoutCheckerboard() {
  if (!imgCheckerboard)
    return;
  // From the panel's left edge to 20 points left of the zoom title, and from the top down to
  // the zoom value's lower edge.
  const int w = std::max(0, lblZoomTitle->geometry().left() - 20);
  const int h = std::max(0, lblZoom->geometry().bottom() + 1);
  imgCheckerboard->setGeometry(0, 0, w, h);
}

// --- Gestures, slider, reports ---

void FCCroppedImageVC::visibleRectChanged(bool everDragged, const QRectF &rect) {
  const QPointF c = QVImageHelper::getCenter(rect);
  // Only a move of the user's is written: a report of the crop the preview was just told to
  // show would turn an automatic placement into a custom one.
  if (everDragged && target && target->image) {
    const QPointF shown = target->getFinalCropRect().center();
    constexpr double kSame = 1e-3; // image pixels; far below one screen point
    if (std::abs(c.x() - shown.x()) > kSame || std::abs(c.y() - shown.y()) > kSame) {
      target->customCenter = c;
      cropRect = target->getFinalCropRect();
    }
  }
  QVNotify::notify(FCNotification::kTargetRectChanged);
}

bool FCCroppedImageVC::magnify(double magnification, const QPointF &anchorInImage) {
  // Without a target a gesture changes nothing.
  if (target)
    zoomTo(QVBoundedScrollGeometry::pinchZoom(target->zoom, magnification), anchorInImage);
  return true;
}

bool FCCroppedImageVC::nudge(const QPointF &deltaInImage) {
  moveCropBy(deltaInImage);
  return true;
}

void FCCroppedImageVC::dragStarted() {
  dragTarget_ = target;
  if (target)
    dragBefore_ = FCCropState::of(*target);
}

void FCCroppedImageVC::dragEnded() {
  const FCTargetPtr t = std::exchange(dragTarget_, nullptr);
  if (t && t == target)
    change(tr("Move Crop"), FCCropCommand::kOther, {{t, dragBefore_, FCCropState::of(*t)}});
}

void FCCroppedImageVC::zoomSliderChanged() {
  if (!target || !slhZoom)
    return;
  zoomTo(static_cast<float>(slhZoom->value()));
}

namespace {
// The state that shows the crop of t at zoom around centre, kept inside the image.
FCCropState placed(const FCTarget &t, float zoom, const QPointF &centre) {
  FCTarget probe = t;
  probe.zoom = zoom;
  probe.customCenter = centre;
  return {zoom, probe.getFinalCropRect().center()};
}
} // namespace

void FCCroppedImageVC::zoomTo(float zoom, const std::optional<QPointF> &anchor) {
  if (!target || !target->image || !std::isfinite(zoom))
    return;
  const float z =
      std::clamp(zoom, QVBoundedScrollGeometry::minZoom, QVBoundedScrollGeometry::maxZoom);
  const FCCropState before = FCCropState::of(*target);
  if (z == before.zoom) {
    if (slhZoom)
      slhZoom->setValue(z); // a slider pushed past the end shows the zoom there is
    return;
  }
  QPointF c = target->getFinalCropRect().center();
  if (anchor)
    c = QVBoundedScrollGeometry::zoomCenter(c, *anchor, double(before.zoom), double(z));
  change(tr("Zoom"), FCCropCommand::kZoom, {{target, before, placed(*target, z, c)}});
}

void FCCroppedImageVC::moveCropBy(const QPointF &delta) {
  if (!target || !target->image)
    return;
  const FCCropState before = FCCropState::of(*target);
  const QPointF c = target->getFinalCropRect().center() + delta;
  change(tr("Move Crop"), FCCropCommand::kNudge,
         {{target, before, placed(*target, before.zoom, c)}});
}

void FCCroppedImageVC::frameDragStarted() {
  const FCTargetPtr current = FCSession::currentTarget();
  if (current && current != target)
    showTarget(false); // the frame is the current size's
  dragStarted();
}

void FCCroppedImageVC::frameDraggedTo(const QPointF &centreInImage) {
  if (!target || !target->image || target != dragTarget_)
    return;
  const FCCropState state = placed(*target, target->zoom, centreInImage);
  if (state == FCCropState::of(*target))
    return;
  target->customCenter = state.customCenter;
  followTarget();
  QVNotify::notify(FCNotification::kTargetRectChanged);
}

void FCCroppedImageVC::frameDragEnded() {
  dragEnded();
}

void FCCroppedImageVC::resetCrop() {
  if (!target || !target->image)
    return;
  change(tr("Reset Crop"), FCCropCommand::kOther,
         {{target, FCCropState::of(*target), FCCropState::automatic(*target)}});
}

void FCCroppedImageVC::resetAllCrops() {
  std::vector<FCCropCommand::Change> changes;
  for (const FCTargetPtr &t : FCSession::targetList())
    if (t && t->image)
      changes.push_back({t, FCCropState::of(*t), FCCropState::automatic(*t)});
  change(tr("Reset All Crops"), FCCropCommand::kOther, std::move(changes));
}

void FCCroppedImageVC::change(const QString &text, FCCropCommand::Kind kind,
                              std::vector<FCCropCommand::Change> changes) {
  std::erase_if(changes, [](const FCCropCommand::Change &c) { return c.before == c.after; });
  if (changes.empty())
    return;
  const auto &list = FCSession::targetList();
  const bool listed = std::all_of(changes.begin(), changes.end(), [&](const auto &c) {
    return std::find(list.begin(), list.end(), c.target) != list.end();
  });
  if (!listed) {
    std::vector<std::pair<FCTargetPtr, FCCropState>> states;
    for (const auto &c : changes)
      states.emplace_back(c.target, c.after);
    applyStates(states);
    return;
  }
  QPointer<FCCroppedImageVC> self(this);
  // The stack runs redo() at once: the change is made through the same path as its undo.
  const bool wasPushing = std::exchange(pushing_, true);
  undoStack_->push(new FCCropCommand(text, kind, std::move(changes), [self](const auto &states) {
    if (self)
      self->applyStates(states);
  }));
  pushing_ = wasPushing;
}

void FCCroppedImageVC::applyStates(const std::vector<std::pair<FCTargetPtr, FCCropState>> &states) {
  bool shown = false;
  FCTargetPtr other;
  const auto &list = FCSession::targetList();
  for (const auto &[t, state] : states) {
    // A target the list no longer holds (its size was edited or removed) has nothing to show.
    if (t != target && std::find(list.begin(), list.end(), t) == list.end())
      continue;
    t->zoom = state.zoom;
    t->customCenter = state.customCenter;
    if (t == target)
      shown = true;
    else if (!other)
      other = t;
  }
  if (shown) {
    followTarget();
    updateTags(true);
  } else if (!pushing_ && other && states.size() == 1 && other->targetSize &&
             fcIsShownSelected(other->targetSize->id)) {
    // An undo step of a size not on show: it is shown, so that the user sees what changed.
    FCSession::currentTargetId() = other->targetSize->id;
    QVNotify::notify(FCNotification::kTargetListSelected);
  }
  QVNotify::notify(FCNotification::kTargetRectChanged);
}

void FCCroppedImageVC::followTarget() {
  if (!target || !target->image)
    return;
  cropRect = target->getFinalCropRect();
  if (cropRect->height() > 0.0)
    imgCroppedImage->setRatio(cropRect->width() / cropRect->height());
  imgCroppedImage->setZoom(target->zoom);
  imgCroppedImage->setCenter(cropRect->center());
  if (slhZoom)
    slhZoom->setValue(target->zoom);
}

void FCCroppedImageVC::setGuidesVisible(bool visible) {
  imgCroppedImage->setGuidesVisible(visible);
  prefs_setValueString(kGuidesKey, visible ? "1" : "0");
}

bool FCCroppedImageVC::guidesVisible() const {
  return imgCroppedImage->guidesVisible();
}

void FCCroppedImageVC::makeZoomSlider(const FCTargetPtr &t) {
  slhZoom = std::make_unique<ih_slider>(sldZoom, lblZoom, std::nullopt, double(t->zoom), 1, 1.0);
  connect(slhZoom.get(), &ih_slider::valueChanged, this, [this] { zoomSliderChanged(); });
}

// --- Showing a target ---

void FCCroppedImageVC::centerOnCropRect() {
  if (cropRect)
    imgCroppedImage->setCenter(QVImageHelper::getCenter(*cropRect));
}

void FCCroppedImageVC::loadTargetImage(const QVImagePtr &image) {
  const unsigned serial = ++loadSerial_;
  sharpCopyPending_.reset();
  const QSizeF size = image->size();
  const QImage ready = FCDisplayImage::cached(image, FCDisplayImage::kPreviewLongestSide);
  if (!ready.isNull()) {
    imgCroppedImage->loadImage(ready, size);
    return;
  }
  // A new image: the old picture goes at once rather than show under the new crop's framing.
  if (imgCroppedImage->hasImage() && imgCroppedImage->imageSize() != size)
    imgCroppedImage->removeImage();
  // While the photo is analysed, the cores go to the analysis: the preview shows the source
  // panel's smaller copy (made meanwhile anyway), and the sharp one once the analysis has ended.
  const FCSessionPtr session = FCSession::current();
  const bool analysing =
      session && session->sourceImage == image && !session->semanticRectList().has_value();
  if (analysing)
    sharpCopyPending_ = image;
  requestCopy(image,
              analysing ? FCDisplayImage::kSourceLongestSide : FCDisplayImage::kPreviewLongestSide,
              serial, false);
}

void FCCroppedImageVC::requestCopy(const QVImagePtr &image, int longestSide, unsigned serial,
                                   bool sharper) {
  const QSizeF size = image->size();
  QPointer<FCCroppedImageVC> self(this);
  FCDisplayImage::request(image, longestSide, this,
                          [self, serial, size, sharper](const QImage &copy) {
                            if (!self || self->loadSerial_ != serial || copy.isNull())
                              return;
                            QVBoundedScrollView *view = self->imgCroppedImage;
                            const bool onShow = view->hasImage() && view->imageSize() == size;
                            // A drag begun on the smaller copy goes on undisturbed.
                            if (sharper && onShow)
                              view->sharpenImage(copy);
                            else if (!onShow || view->imagePixelSize().width() <= copy.width())
                              view->loadImage(copy, size); // never a late smaller copy over it
                          });
}

void FCCroppedImageVC::showTarget(bool isNew) {
  // "FCSession.newImage" is posted once the new session is current, so it is the one read here.
  const FCSessionPtr session = FCSession::current();
  // No image to show (nothing opened, or a batch has ended): the panel stays as it is.
  if (!session || !session->sourceImage)
    return;

  // 1. The target.
  FCTargetPtr t = isNew ? nullptr : FCSession::currentTarget();
  if (!t)
    t = std::make_shared<FCTarget>(session->sourceImage);
  // The size already on screen, unchanged: showing it again would reload the picture and
  // forget a drag whose report is still to come.
  if (!isNew && t == target && t->image && cropRect && *cropRect == t->getFinalCropRect() &&
      imgCroppedImage->hasImage() && imgCroppedImage->imageSize() == t->image->size() &&
      imgCroppedImage->zoom() == double(t->zoom)) {
    updateTags(false);
    return;
  }
  target = t;
  if (!t->image)
    return;
  dragTarget_.reset(); // a drag begun on another target is not this one's to undo

  // 2. Its crop: the rectangle the export cuts (the whole image for a whole-image target).
  cropRect = t->getFinalCropRect();

  // 3. Centred on it once the steps below have run.
  QPointer<FCCroppedImageVC> self(this);
  XMain::execute(true, [self] {
    if (self)
      self->centerOnCropRect();
  });
  // 4.-8. Picture, slider, and the ratio, zoom and centre of that same rectangle.
  loadTargetImage(t->image);
  makeZoomSlider(t);
  followTarget();
  // 9. Tags.
  updateTags(isNew);
}
