// Image viewport of a fixed ratio with bounded panning, zoom and visible-rectangle reports.
#include "kits/widgets/QVBoundedScrollView.h"

#include "kits/common/XMain.h"
#include "kits/widgets/QVBoundedScrollGeometry.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <cmath>

using G = QVBoundedScrollGeometry;

// Re-runs the call on the main thread when made elsewhere.
#define QV_ON_MAIN_THREAD(call)                                                                 \
  do {                                                                                         \
    if (!XMain::isMainThread()) {                                                              \
      QPointer<QVBoundedScrollView> self(this);                                                \
      XMain::execute([=] {                                                                     \
        if (self)                                                                              \
          self->call;                                                                          \
      });                                                                                      \
      return;                                                                                  \
    }                                                                                          \
  } while (false)

QVBoundedScrollView::QVBoundedScrollView(QWidget *parent)
    : QWidget(parent), visibleRectIdleTimer_(std::make_unique<QVTimer>(0.0)) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(false);
}

QVBoundedScrollView::~QVBoundedScrollView() { visibleRectIdleTimer_->stop(); }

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
  return G::visibleImageRect(scrollPosition_, viewportRect().size(), documentSize(),
                             imageSize_);
}

bool QVBoundedScrollView::isPolling() const { return visibleRectIdleTimer_->isRunning(); }

void QVBoundedScrollView::setZoom(double zoom) {
  QV_ON_MAIN_THREAD(setZoom(zoom));
  zoom_ = zoom;
  if (!hasImage())
    return;
  imageVisibleRect_.reset();
  refresh();
  setCenter(centerTo_);
}

void QVBoundedScrollView::setCenter(const QPointF &centerInImage) {
  QV_ON_MAIN_THREAD(setCenter(centerInImage));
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
  image_ = image;
  imageSize_ = imageSize.isEmpty() ? QSizeF(image.size()) : imageSize;
  levels_.clear();
  if (image_.isNull()) {
    removeImage();
    return;
  }
  refresh();
  const unsigned generation = ++loadGeneration_;
  QPointer<QVBoundedScrollView> self(this);
  XMain::executeAfter(1.0, [self, generation] {
    if (self && self->loadGeneration_ == generation)
      self->startVisibleRectTimer();
  });
}

void QVBoundedScrollView::removeImage() {
  QV_ON_MAIN_THREAD(removeImage());
  image_ = QImage();
  imageSize_ = QSizeF();
  levels_.clear();
  mouseDownPos_.reset();
  unsetCursor();
  update();
}

void QVBoundedScrollView::refresh() {
  if (!hasImage())
    return;
  if (!ratio_ && imageSize_.height() > 0.0)
    ratio_ = imageSize_.width() / imageSize_.height();
  setCursor(Qt::OpenHandCursor);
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
    setCursor(Qt::ClosedHandCursor);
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
  setCenter(G::dragCenter(centerTo_, p0, p1, imageSize_, documentSize()));
}

void QVBoundedScrollView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  if (hasImage())
    setCursor(Qt::OpenHandCursor);
}

void QVBoundedScrollView::magnify(double magnification) {
  if (delegate_ && delegate_->magnify(magnification))
    return;
  setZoom(G::pinchZoom(static_cast<float>(zoom_), magnification));
}

void QVBoundedScrollView::wheelEvent(QWheelEvent *event) {
  if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
    event->ignore();
    return;
  }
  magnify(G::wheelMagnification(event->angleDelta().y()));
  event->accept();
}

bool QVBoundedScrollView::event(QEvent *e) {
  if (e->type() == QEvent::NativeGesture) {
    auto *g = static_cast<QNativeGestureEvent *>(e);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      magnify(g->value());
      return true;
    }
  }
  return QWidget::event(e);
}

const QImage &QVBoundedScrollView::displayLevel(double needed, double &levelDensity) {
  const double d0 = image_.width() / imageSize_.width();
  int step = 0;
  // Largest halving step that still has at least the needed pixel density: downscaling by
  // at most two at paint time keeps the picture clean without touching more pixels than shown.
  while (step < 16 && d0 / std::ldexp(1.0, step + 1) >= needed &&
         (image_.width() >> (step + 1)) >= 1 && (image_.height() >> (step + 1)) >= 1)
    ++step;
  auto it = levels_.find(step);
  if (it == levels_.end()) {
    QImage level;
    if (step == 0) {
      level = image_.hasAlphaChannel()
                  ? image_.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                  : image_.convertToFormat(QImage::Format_RGB32);
    } else {
      const QSize s(std::max(1, static_cast<int>(std::lround(image_.width() / std::ldexp(1.0, step)))),
                    std::max(1, static_cast<int>(std::lround(image_.height() / std::ldexp(1.0, step)))));
      level = image_.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      if (level.format() != QImage::Format_RGB32 &&
          level.format() != QImage::Format_ARGB32_Premultiplied)
        level = level.hasAlphaChannel()
                    ? level.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                    : level.convertToFormat(QImage::Format_RGB32);
    }
    it = levels_.emplace(step, std::move(level)).first;
  }
  levelDensity = it->second.width() / imageSize_.width();
  return it->second;
}

void QVBoundedScrollView::paintEvent(QPaintEvent *) {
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
  double density = 0.0;
  const QImage &level = displayLevel(k * devicePixelRatioF(), density);
  const double f = density / k; // level pixels per view point
  const QRectF source(vis.x() * f, vis.y() * f, vis.width() * f, vis.height() * f);
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, level, source);
}
