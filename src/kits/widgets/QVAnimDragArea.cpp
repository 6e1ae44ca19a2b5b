// Drop zone for image files with the animated drag-here picture.
#include "kits/widgets/QVAnimDragArea.h"

#include "kits/widgets/Draw.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

namespace {
const QString kFramePrefix = QStringLiteral("FC_DragHereImage_");
constexpr int kFrameMs = 1000 / 12;
} // namespace

QVAnimDragArea::QVAnimDragArea(QWidget *parent) : QWidget(parent) {
  setAcceptDrops(true);
  setAttribute(Qt::WA_NoSystemBackground);
  timer_ = new QTimer(this);
  timer_->setInterval(kFrameMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (frames_.empty())
      return;
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    update();
  });
  loadFrames();
  startAnimation();
}

void QVAnimDragArea::loadFrames() {
  const qreal dpr = devicePixelRatioF();
  if (!frames_.empty() && framesRatio_ == dpr)
    return;
  frames_ = Draw::getFrames(kFramePrefix, dpr);
  framesRatio_ = dpr;
  if (frame_ >= static_cast<int>(frames_.size()))
    frame_ = 0;
}

void QVAnimDragArea::setAcceptedExtensions(const std::vector<std::string> &extensions) {
  extensions_.clear();
  for (const std::string &e : extensions)
    extensions_.push_back(QString::fromStdString(e).toLower().toStdString());
}

void QVAnimDragArea::setFilesDroppedHandler(FilesDroppedHandler handler) {
  handler_ = std::move(handler);
}

void QVAnimDragArea::stopAnimation() {
  timer_->stop();
  pictureShown_ = false;
  update();
}

void QVAnimDragArea::startAnimation() {
  pictureShown_ = true;
  if (frames_.size() > 1)
    timer_->start();
  update();
}

bool QVAnimDragArea::isAnimating() const {
  return timer_->isActive();
}

std::vector<std::string> QVAnimDragArea::acceptedFiles(const QList<QUrl> &urls) const {
  std::vector<std::string> files;
  for (const QUrl &url : urls) {
    if (!url.isLocalFile())
      continue;
    const QString path = url.toLocalFile();
    if (acceptsFolders_ && QFileInfo(path).isDir()) {
      files.push_back(path.toStdString());
      continue;
    }
    const std::string ext = QFileInfo(path).suffix().toLower().toStdString();
    if (ext.empty() || std::find(extensions_.begin(), extensions_.end(), ext) == extensions_.end())
      continue;
    if (!QFileInfo(path).isFile())
      continue;
    files.push_back(path.toStdString());
  }
  return files;
}

std::vector<std::string> QVAnimDragArea::acceptedFiles(const QMimeData *mime) const {
  if (!mime || !mime->hasUrls())
    return {};
  return acceptedFiles(mime->urls());
}

void QVAnimDragArea::dragEnterEvent(QDragEnterEvent *event) {
  if (acceptedFiles(event->mimeData()).empty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  dragHover_ = true;
  update();
}

void QVAnimDragArea::dragMoveEvent(QDragMoveEvent *event) {
  if (acceptedFiles(event->mimeData()).empty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void QVAnimDragArea::dragLeaveEvent(QDragLeaveEvent *) {
  dragHover_ = false;
  update();
}

void QVAnimDragArea::dropEvent(QDropEvent *event) {
  dragHover_ = false;
  update();
  const std::vector<std::string> files = acceptedFiles(event->mimeData());
  if (files.empty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (handler_)
    handler_(files);
}

QSize QVAnimDragArea::sizeHint() const {
  if (!frames_.empty())
    return (QSizeF(frames_[0].size()) / frames_[0].devicePixelRatio()).toSize();
  return QSize(320, 240);
}

void QVAnimDragArea::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (pictureShown_) {
    loadFrames();
    if (!frames_.empty()) {
      const QImage &img = frames_[static_cast<size_t>(frame_)];
      const QSizeF logical = QSizeF(img.size()) / img.devicePixelRatio();
      // Shown at its own size, or smaller to fit; centred.
      const double s = std::min({1.0, width() / logical.width(), height() / logical.height()});
      const QSizeF sz = logical * s;
      const QRectF r((width() - sz.width()) / 2.0, (height() - sz.height()) / 2.0, sz.width(),
                     sz.height());
      p.drawImage(r, img);
    }
  }
  if (dragHover_) {
    const QColor accent = palette().color(QPalette::Highlight);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    QColor fillColour = accent;
    fillColour.setAlphaF(0.12f);
    p.fillPath(path, fillColour);
    p.setPen(QPen(accent, 3.0));
    p.drawPath(path);
  }
}
