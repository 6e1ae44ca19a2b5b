// SPDX-License-Identifier: Apache-2.0
// Image viewport of a fixed ratio with bounded panning, zoom and visible-rectangle reports.
#include "kits/widgets/QVBoundedScrollView.h"

#include "kits/common/Queue.h"
#include "kits/common/XMain.h"
#include "kits/widgets/QVBoundedScrollGeometry.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using G = QVBoundedScrollGeometry;

// Re-runs the call on the main thread when made elsewhere.
#define QV_ON_MAIN_THREAD(call)                                                                    \
  do {                                                                                             \
    if (!XMain::isMainThread()) {                                                                  \
      QPointer<QVBoundedScrollView> self(this);                                                    \
      XMain::execute([=] {                                                                         \
        if (self)                                                                                  \
          self->call;                                                                              \
      });                                                                                          \
      return;                                                                                      \
    }                                                                                              \
  } while (false)

QVBoundedScrollView::QVBoundedScrollView(QWidget *parent)
    : QWidget(parent), visibleRectIdleTimer_(std::make_unique<QVTimer>(0.0)) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(false);
  // A click in the preview sends the arrow keys here, not to the control that had them.
  setFocusPolicy(Qt::StrongFocus);
}

QVBoundedScrollView::~QVBoundedScrollView() {
  visibleRectIdleTimer_->stop();
}

double QVBoundedScrollView::effectiveRatio() const {
  if (ratio_)
    return *ratio_;
  if (imageSize_.height() > 0.0)
    return imageSize_.width() / imageSize_.height();
  return 1.0;
}

QRectF QVBoundedScrollView::viewportRect() const {
  return G::viewportRect(QSizeF(size()), effectiveRatio());
}

QSizeF QVBoundedScrollView::documentSize() const {
  if (!hasImage())
    return QSizeF(size());
  return G::documentSize(QSizeF(size()), imageSize_, effectiveRatio(), zoom_);
}

QRectF QVBoundedScrollView::visibleImageRect() const {
  if (!hasImage())
    return QRectF();
  return G::visibleImageRect(scrollPosition_, viewportRect().size(), documentSize(), imageSize_);
}

QRect QVBoundedScrollView::opaqueRect() const {
  if (!hasImage() || image_.hasAlphaChannel())
    return {};
  const QRectF viewport = viewportRect();
  const QSizeF d = documentSize();
  if (viewport.isEmpty() || d.isEmpty())
    return {};
  const QRectF vis = G::visibleDocumentRect(scrollPosition_, viewport.size(), d);
  const QRectF target(viewport.topLeft() + (vis.topLeft() - scrollPosition_), vis.size());
  return G::innerRect(target);
}

bool QVBoundedScrollView::displayCopiesReady() const {
  return levels_ && std::none_of(levels_->begin(), levels_->end(),
                                 [](const QImage &level) { return level.isNull(); });
}

bool QVBoundedScrollView::isPolling() const {
  return visibleRectIdleTimer_->isRunning();
}

void QVBoundedScrollView::setZoom(double zoom) {
  QV_ON_MAIN_THREAD(setZoom(zoom));
  if (!std::isfinite(zoom) || zoom <= 0.0) // no size can be made of it
    return;
  zoom_ = zoom;
  if (!hasImage())
    return;
  imageVisibleRect_.reset();
  refresh();
  setCenter(centerTo_);
}

void QVBoundedScrollView::setCenter(const QPointF &centerInImage) {
  QV_ON_MAIN_THREAD(setCenter(centerInImage));
  if (!std::isfinite(centerInImage.x()) || !std::isfinite(centerInImage.y()))
    return;
  centerTo_ = centerInImage;
  if (hasImage())
    scrollToCenter(centerInImage);
}

void QVBoundedScrollView::setRatio(double ratio) {
  QV_ON_MAIN_THREAD(setRatio(ratio));
  if (!std::isfinite(ratio) || ratio <= 0.0)
    return;
  ratio_ = ratio;
  refresh();
}

void QVBoundedScrollView::loadImage(const QImage &image, const QSizeF &imageSize) {
  QV_ON_MAIN_THREAD(loadImage(image, imageSize));
  everDragged_ = false;
  const QSizeF size = imageSize.isEmpty() ? QSizeF(image.size()) : imageSize;
  // The same pixels again (a new target of the same photo): the copies made for them stay.
  const bool sameImage =
      !image.isNull() && image.cacheKey() == image_.cacheKey() && size == imageSize_;
  image_ = image;
  imageSize_ = size;
  const unsigned generation = ++loadGeneration_;
  if (image_.isNull()) {
    removeImage();
    return;
  }
  if (!sameImage) {
    dropCopies();
    makeDisplayCopies();
  }
  refresh();
  QPointer<QVBoundedScrollView> self(this);
  XMain::executeAfter(1.0, [self, generation] {
    if (self && self->loadGeneration_ == generation)
      self->startVisibleRectTimer();
  });
}

void QVBoundedScrollView::sharpenImage(const QImage &image) {
  QV_ON_MAIN_THREAD(sharpenImage(image));
  if (image.isNull() || image_.isNull() || image.cacheKey() == image_.cacheKey())
    return;
  image_ = image;
  dropCopies();
  makeDisplayCopies();
  refresh();
}

void QVBoundedScrollView::setDragModel(DragModel model) {
  dragModel_ = model;
  if (hasImage())
    setCursor(idleCursor());
}

Qt::CursorShape QVBoundedScrollView::idleCursor() const {
  // A hand takes hold of a picture; the four arrows move a frame.
  return dragModel_ == DragModel::moveViewport ? Qt::SizeAllCursor : Qt::OpenHandCursor;
}

void QVBoundedScrollView::removeImage() {
  QV_ON_MAIN_THREAD(removeImage());
  image_ = QImage();
  imageSize_ = QSizeF();
  dropCopies();
  mouseDownPos_.reset();
  unsetCursor();
  update();
}

void QVBoundedScrollView::dropCopies() {
  levels_.reset();
  screenCopy_ = QImage();
  ++copyGeneration_; // copies still being made for the old image are dropped
}

void QVBoundedScrollView::refresh() {
  if (!hasImage())
    return;
  if (!ratio_ && imageSize_.height() > 0.0)
    ratio_ = imageSize_.width() / imageSize_.height();
  setCursor(idleCursor());
  scrollToCenter(centerTo_);
}

void QVBoundedScrollView::scrollToCenter(const QPointF &centerInImage) {
  if (!hasImage())
    return;
  const QPointF s =
      G::scrollPosition(centerInImage, imageSize_, documentSize(), viewportRect().size());
  if (s != scrollPosition_) {
    scrollPosition_ = s;
  }
  update();
}

void QVBoundedScrollView::startVisibleRectTimer() {
  if (!hasImage())
    return;
  QPointer<QVBoundedScrollView> self(this);
  visibleRectIdleTimer_->loop("", 1.0 / 12.0, 0.0, false, [self] {
    if (self && self->hasImage())
      self->reportVisibleRect();
  });
}

void QVBoundedScrollView::reportVisibleRect() {
  if (!hasImage())
    return;
  const QRectF viewport = viewportRect();
  // Not laid out yet: nothing is visible, so there is nothing true to report.
  if (viewport.isEmpty())
    return;
  const QSizeF d = documentSize();
  const QRectF vis = G::visibleDocumentRect(scrollPosition_, viewport.size(), d);
  if (imageVisibleRect_ && *imageVisibleRect_ == vis)
    return;
  imageVisibleRect_ = vis;
  if (!delegate_)
    return;
  delegate_->visibleRectChanged(
      everDragged_, G::visibleImageRect(scrollPosition_, viewport.size(), d, imageSize_));
}

void QVBoundedScrollView::resizeEvent(QResizeEvent *) {
  // The viewport follows the view's size; the requested centre stays.
  if (hasImage())
    scrollToCenter(centerTo_);
}

void QVBoundedScrollView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  mouseDownPos_ = event->globalPosition();
  if (hasImage())
    setCursor(dragModel_ == DragModel::moveViewport ? Qt::SizeAllCursor : Qt::ClosedHandCursor);
  if (!dragging_) {
    dragging_ = true;
    if (delegate_)
      delegate_->dragStarted();
  }
}

void QVBoundedScrollView::mouseMoveEvent(QMouseEvent *event) {
  if (!(event->buttons() & Qt::LeftButton))
    return;
  everDragged_ = true;
  if (!mouseDownPos_)
    return;
  const QPointF p0 = *mouseDownPos_;
  const QPointF p1 = event->globalPosition();
  mouseDownPos_ = p1;
  if (!hasImage()) {
    // Nothing to scale by: the centre stays as it is.
    return;
  }
  setCenter(dragModel_ == DragModel::moveViewport
                ? G::dragViewportCenter(centerTo_, p0, p1, imageSize_, documentSize())
                : G::dragCenter(centerTo_, p0, p1, imageSize_, documentSize()));
  // Reported at once rather than at the next poll: whatever follows the drag (a zoom, an
  // export, an undo step) starts from where the user left the picture.
  reportVisibleRect();
}

void QVBoundedScrollView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  if (hasImage())
    setCursor(idleCursor());
  if (dragging_) {
    dragging_ = false;
    if (delegate_)
      delegate_->dragEnded();
  }
}

void QVBoundedScrollView::magnify(double magnification, const QPointF &viewPoint) {
  const QRectF viewport = viewportRect();
  const QPointF anchor = hasImage() ? G::imagePoint(viewPoint, viewport.topLeft(), scrollPosition_,
                                                    documentSize(), imageSize_)
                                    : centerTo_;
  if (delegate_ && delegate_->magnify(magnification, anchor))
    return;
  const double z = G::pinchZoom(static_cast<float>(zoom_), magnification);
  const QPointF center = G::zoomCenter(visibleImageRect().center(), anchor, zoom_, z);
  setZoom(z);
  setCenter(center);
}

void QVBoundedScrollView::wheelEvent(QWheelEvent *event) {
  if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
    event->ignore();
    return;
  }
  magnify(G::wheelMagnification(event->angleDelta().y()), event->position());
  event->accept();
}

void QVBoundedScrollView::keyPressEvent(QKeyEvent *event) {
  QPointF step;
  switch (event->key()) {
  case Qt::Key_Left:
    step = QPointF(-1, 0);
    break;
  case Qt::Key_Right:
    step = QPointF(1, 0);
    break;
  case Qt::Key_Up:
    step = QPointF(0, -1);
    break;
  case Qt::Key_Down:
    step = QPointF(0, 1);
    break;
  default:
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  if (!hasImage())
    return;
  const QSizeF d = documentSize();
  if (d.width() <= 0.0)
    return;
  // The arrow names the way the crop goes over the image.
  const double points = kArrowStep * ((event->modifiers() & Qt::ShiftModifier) ? 10.0 : 1.0);
  const QPointF delta = step * (points * imageSize_.width() / d.width());
  everDragged_ = true;
  if (delegate_ && delegate_->nudge(delta))
    return;
  // From what is shown, so that a centre left past an edge by a drag does not swallow keys.
  setCenter(visibleImageRect().center() + delta);
  reportVisibleRect();
}

bool QVBoundedScrollView::event(QEvent *e) {
  if (e->type() == QEvent::NativeGesture) {
    auto *g = static_cast<QNativeGestureEvent *>(e);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      magnify(g->value(), g->position());
      return true;
    }
  }
  return QWidget::event(e);
}

void QVBoundedScrollView::setGuidesVisible(bool visible) {
  QV_ON_MAIN_THREAD(setGuidesVisible(visible));
  if (guidesVisible_ == visible)
    return;
  guidesVisible_ = visible;
  update();
}

void QVBoundedScrollView::paintGuides(QPainter &p, const QRectF &viewport) {
  // Light lines on a dark edge, so that they read on bright and on dark photographs alike; the
  // centre lines dashed, to tell them from the thirds.
  const auto lines = G::guideLines(viewport);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setClipRect(viewport);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool centre = i >= 4;
    QPen dark(QColor(0, 0, 0, 110), 3.0);
    QPen light(QColor(255, 255, 255, 200), 1.0);
    if (centre) {
      dark.setStyle(Qt::DashLine);
      light.setStyle(Qt::DashLine);
      dark.setDashPattern({3, 2});
      light.setDashPattern({9, 6});
    }
    p.setPen(dark);
    p.drawLine(lines[i]);
    p.setPen(light);
    p.drawLine(lines[i]);
  }
  p.restore();
}

namespace {
QImage fastFormat(const QImage &img) {
  if (img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32_Premultiplied)
    return img;
  return img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                   : QImage::Format_RGB32);
}
} // namespace

void QVBoundedScrollView::makeDisplayCopies() {
  QPointer<QVBoundedScrollView> self(this);
  const unsigned generation = copyGeneration_;
  Queue::execute(true, [self, generation, source = image_] {
    auto publish = [&](std::shared_ptr<const std::vector<QImage>> levels) {
      XMain::execute([self, generation, levels] {
        if (!self || self->copyGeneration_ != generation)
          return;
        self->levels_ = levels;
        self->update();
      });
    };
    auto halve = [](const QImage &img, int times) {
      return fastFormat(img.scaled(std::max(1, img.width() >> times),
                                   std::max(1, img.height() >> times), Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation));
    };
    auto big = [](const QImage &img) { return std::max(img.width(), img.height()) > 512; };
    // Index = halving step; a null image is a step not made (yet).
    auto levels = std::make_shared<std::vector<QImage>>();
    levels->push_back(fastFormat(source));
    if (big(source) && std::min(source.width(), source.height()) >= 4) {
      // The quarter first, straight from the source: Qt's smooth scaling to a quarter costs
      // about a third of scaling to a half, and it is the copy a fitted preview paints from.
      levels->push_back(QImage());
      levels->push_back(halve(source, 2));
      while (big(levels->back()) && std::min(levels->back().width(), levels->back().height()) >= 2)
        levels->push_back(halve(levels->back(), 1));
      publish(levels);
      auto all = std::make_shared<std::vector<QImage>>(*levels);
      (*all)[1] = halve(source, 1);
      publish(all);
    } else {
      while (big(levels->back()) && std::min(levels->back().width(), levels->back().height()) >= 2)
        levels->push_back(halve(levels->back(), 1));
      publish(levels);
    }
  });
}

const QImage &QVBoundedScrollView::displayLevel(double needed, double &levelDensity) const {
  if (!levels_ || levels_->empty()) {
    levelDensity = image_.width() / imageSize_.width();
    return image_;
  }
  const std::vector<QImage> &levels = *levels_;
  // The smallest copy that still has the needed pixel density: downscaling by at most two at
  // paint time keeps the picture clean without touching more pixels than are shown.
  size_t step = 0;
  while (step + 1 < levels.size() &&
         static_cast<double>(levels[0].width() >> (step + 1)) / imageSize_.width() >= needed)
    ++step;
  while (step > 0 && levels[step].isNull()) // not made yet: the next larger one
    --step;
  levelDensity = levels[step].width() / imageSize_.width();
  return levels[step];
}

void QVBoundedScrollView::paintEvent(QPaintEvent *) {
  paintedFromScreenCopy_ = false;
  if (!hasImage())
    return;
  const QRectF viewport = viewportRect();
  const QSizeF d = documentSize();
  if (viewport.isEmpty() || d.isEmpty())
    return;
  const QRectF vis = G::visibleDocumentRect(scrollPosition_, viewport.size(), d);
  if (vis.isEmpty())
    return;
  const QRectF target(viewport.topLeft() + (vis.topLeft() - scrollPosition_), vis.size());
  const double k = d.width() / imageSize_.width(); // view points per image unit
  const double dpr = devicePixelRatioF();
  double density = 0.0;
  const QImage &level = displayLevel(k * dpr, density);
  QPainter p(this);
  if (displayCopiesReady()) {
    // The same rectangles in device pixels, on whole pixels: the document's top-left in the
    // view, and the visible part inside the document.
    const QPoint origin(int(std::lround((viewport.x() - scrollPosition_.x()) * dpr)),
                        int(std::lround((viewport.y() - scrollPosition_.y()) * dpr)));
    const QPoint topLeft(int(std::lround(target.left() * dpr)),
                         int(std::lround(target.top() * dpr)));
    const QPoint end(int(std::lround(target.right() * dpr)),
                     int(std::lround(target.bottom() * dpr)));
    const ScreenKey key{
        copyGeneration_,
        QSize(int(std::lround(d.width() * dpr)), int(std::lround(d.height() * dpr))), density};
    const QRect visible = QRect(topLeft - origin, end - origin - QPoint(1, 1))
                              .intersected(QRect(QPoint(0, 0), key.document));
    if (!visible.isEmpty()) {
      paintedFromScreenCopy_ = paintScreenCopy(p, key, visible, visible.topLeft() + origin, dpr);
      requestScreenCopy(key, visible, level);
    }
  }
  if (!paintedFromScreenCopy_) {
    const double f = density / k; // level pixels per view point
    const QRectF source(vis.x() * f, vis.y() * f, vis.width() * f, vis.height() * f);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, level, source);
  }
  if (guidesVisible_)
    paintGuides(p, target);
}

bool QVBoundedScrollView::paintScreenCopy(QPainter &painter, const ScreenKey &key,
                                          const QRect &visible, const QPoint &at, double dpr) {
  if (screenCopy_.isNull() || !(screenKey_ == key) || !screenRect_.contains(visible))
    return false;
  // One device pixel per copy pixel: the raster engine copies rows instead of scaling.
  const QRectF target(at.x() / dpr, at.y() / dpr, visible.width() / dpr, visible.height() / dpr);
  painter.drawImage(target, screenCopy_, QRectF(visible.translated(-screenRect_.topLeft())));
  return true;
}

void QVBoundedScrollView::requestScreenCopy(const ScreenKey &key, const QRect &visible,
                                            const QImage &level) {
  const QRect document(QPoint(0, 0), key.document);
  // Margins of half the visible size on each side, narrower for a huge view so that the copy
  // stays within about 64 MB. It is made again once the visible part comes within a quarter
  // of a margin of an edge that is not the document's own.
  constexpr double kMaxPixels = 16e6;
  const double area = double(visible.width()) * visible.height();
  const double margin = std::clamp((std::sqrt(kMaxPixels / area) - 1.0) / 2.0, 0.0, 0.5);
  const int mx = int(visible.width() * margin), my = int(visible.height() * margin);
  if (!screenCopy_.isNull() && screenKey_ == key) {
    const QRect inner = screenRect_.adjusted(
        screenRect_.left() > 0 ? mx / 4 : 0, screenRect_.top() > 0 ? my / 4 : 0,
        screenRect_.right() < document.right() ? -mx / 4 : 0,
        screenRect_.bottom() < document.bottom() ? -my / 4 : 0);
    if (inner.contains(visible))
      return;
  }
  if (screenCopyPending_)
    return;
  // The visible part with its margins; the whole document when that is not larger.
  const QRect around = visible.adjusted(-mx, -my, mx, my);
  const QRect rect =
      double(document.width()) * document.height() <= double(around.width()) * around.height()
          ? document
          : around.intersected(document);
  screenCopyPending_ = true;
  // Level pixels per document device pixel.
  const double s = key.density * imageSize_.width() / key.document.width();
  QPointer<QVBoundedScrollView> self(this);
  Queue::execute(true, [self, key, rect, level, s] {
    QImage copy(rect.size(), level.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                     : QImage::Format_RGB32);
    copy.fill(Qt::transparent);
    {
      QPainter p(&copy);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(0, 0, rect.width(), rect.height()), level,
                  QRectF(rect.x() * s, rect.y() * s, rect.width() * s, rect.height() * s));
    }
    XMain::execute([self, key, rect, copy] {
      if (!self)
        return;
      self->screenCopyPending_ = false;
      if (key.generation == self->copyGeneration_) {
        self->screenKey_ = key;
        self->screenRect_ = rect;
        self->screenCopy_ = copy;
      }
      // Either painted from now, or asked again for what the view shows by now.
      self->update();
    });
  });
}
