// SPDX-License-Identifier: Apache-2.0
// Drop zone for image files with the animated drag-here picture.
#include "kits/widgets/QVAnimDragArea.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
const QString kFramePrefix = QStringLiteral("FC_DragHereImage_");
constexpr int kFramesPerSecond = 12;
} // namespace

QVAnimDragArea::QVAnimDragArea(QWidget *parent)
    : QWidget(parent), animation_(kFramesPerSecond, [this] { update(); }) {
  setAcceptDrops(true);
  // Qt fills no background here, and paintEvent draws just the picture, hint and hover frame, so
  // whatever lies behind the area shows everywhere else.
  setAttribute(Qt::WA_NoSystemBackground);
  loadFrames();
  startAnimation();
}

// Runs from the constructor and again from each paint that shows the picture, so a move to a
// screen with another pixel ratio is picked up at the next paint.
void QVAnimDragArea::loadFrames() {
  animation_.load(kFramePrefix, devicePixelRatioF());
}

// Replaces the whole list. Entries are lowered once here because acceptedFiles compares them with
// a lowered suffix. QFileInfo::suffix() returns no dot, so an entry written ".jpg" would match
// nothing. With an empty list no file is accepted, only folders if those are allowed.
void QVAnimDragArea::setAcceptedExtensions(const std::vector<std::string> &extensions) {
  extensions_.clear();
  for (const std::string &e : extensions)
    extensions_.push_back(QString::fromStdString(e).toLower().toStdString());
}

void QVAnimDragArea::setFilesDroppedHandler(FilesDroppedHandler handler) {
  handler_ = std::move(handler);
}

void QVAnimDragArea::stopAnimation() {
  animation_.stop();
  pictureShown_ = false;
  updateCursor();
  update();
}

void QVAnimDragArea::startAnimation() {
  pictureShown_ = true;
  animation_.start();
  updateCursor();
  update();
}

void QVAnimDragArea::setHint(const QString &hint) {
  hint_ = hint;
  update();
}

void QVAnimDragArea::setClickHandler(std::function<void()> handler) {
  clickHandler_ = std::move(handler);
  updateCursor();
}

// The cursor depends on pictureShown_ and clickHandler_, so each method that changes either of
// them has to call this afterwards.
void QVAnimDragArea::updateCursor() {
  // Over a photo the area only takes drops: a click there belongs to nobody.
  if (pictureShown_ && clickHandler_)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

// Acts on release, and only while the pointer is still inside, so a press can be abandoned by
// moving off the area before letting go.
void QVAnimDragArea::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && pictureShown_ && clickHandler_ &&
      rect().contains(event->position().toPoint())) {
    event->accept();
    clickHandler_();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

bool QVAnimDragArea::isAnimating() const {
  return animation_.isRunning();
}

std::vector<std::string> QVAnimDragArea::acceptedFiles(const QList<QUrl> &urls) const {
  std::vector<std::string> files;
  for (const QUrl &url : urls) {
    if (!url.isLocalFile())
      continue;
    const QString path = url.toLocalFile();
    // Tested before the extension, since folder names seldom have one.
    if (acceptsFolders_ && QFileInfo(path).isDir()) {
      files.push_back(path.toStdString());
      continue;
    }
    const std::string ext = QFileInfo(path).suffix().toLower().toStdString();
    // suffix() is the part after the last dot: "IMG.JPG" gives "jpg", "a.tar.gz" gives "gz". A
    // name without a suffix is refused whatever the list holds.
    if (ext.empty() || std::find(extensions_.begin(), extensions_.end(), ext) == extensions_.end())
      continue;
    // Turns away a folder named like an image ("trip.jpg") and paths that don't exist.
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

// Enter, move and drop events all derive from QDropEvent, so the three handlers share this one
// answer and can't disagree about a drag.
std::vector<std::string> QVAnimDragArea::takeFiles(QDropEvent *event) const {
  std::vector<std::string> files = acceptedFiles(event->mimeData());
  if (files.empty()) {
    event->ignore();
  } else {
    // Forces a copy even when the source proposes a move, which could make it delete its original.
    // acceptProposedAction() would put the proposed action back.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
  return files;
}

void QVAnimDragArea::dragEnterEvent(QDragEnterEvent *event) {
  if (takeFiles(event).empty())
    return;
  dragHover_ = true;
  update();
}

void QVAnimDragArea::dragMoveEvent(QDragMoveEvent *event) {
  takeFiles(event);
}

void QVAnimDragArea::dragLeaveEvent(QDragLeaveEvent *) {
  dragHover_ = false;
  update();
}

void QVAnimDragArea::dropEvent(QDropEvent *event) {
  // No leave event follows a drop, so the hover frame has to be cleared here too.
  dragHover_ = false;
  update();
  const std::vector<std::string> files = takeFiles(event);
  if (!files.empty() && handler_)
    handler_(files);
}

QSize QVAnimDragArea::sizeHint() const {
  const QImage img = animation_.currentImage();
  if (!img.isNull())
    return (QSizeF(img.size()) / img.devicePixelRatio()).toSize();
  return QSize(320, 240);
}

void QVAnimDragArea::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (pictureShown_) {
    loadFrames();
    const QImage img = animation_.currentImage();
    if (!img.isNull()) {
      // Image pixels to view points: an 800 x 600 frame at pixel ratio 2 is 400 x 300.
      const QSizeF logical = QSizeF(img.size()) / img.devicePixelRatio();
      // Shown at its own size, or smaller to fit; centred.
      const double s = std::min({1.0, width() / logical.width(), height() / logical.height()});
      const QSizeF sz = logical * s;
      // A 400 x 300 picture in a 200 x 300 area gets s = 0.5 and is drawn 200 x 150 at (0, 75).
      const QRectF r((width() - sz.width()) / 2.0, (height() - sz.height()) / 2.0, sz.width(),
                     sz.height());
      p.drawImage(r, img);
      if (!hint_.isEmpty()) {
        // Under the picture, or over its foot when the area is too low for both.
        const double lineHeight = fontMetrics().height() + 6.0;
        const double top = std::min(r.bottom() + 4.0, height() - lineHeight);
        QColor ink = palette().color(QPalette::WindowText);
        ink.setAlphaF(0.7f);
        p.setPen(ink);
        p.drawText(QRectF(8, top, width() - 16, lineHeight), Qt::AlignCenter,
                   fontMetrics().elidedText(hint_, Qt::ElideRight, width() - 16));
      }
    }
  }
  // Independent of pictureShown_ and drawn last, so a drag gets its feedback even when the picture
  // is hidden.
  if (dragHover_) {
    const QColor accent = palette().color(QPalette::Highlight);
    QPainterPath path;
    // The inset of 2 keeps the 3-point pen, which reaches 1.5 beyond the path, inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    QColor fillColour = accent;
    fillColour.setAlphaF(0.12f);
    p.fillPath(path, fillColour);
    p.setPen(QPen(accent, 3.0));
    p.drawPath(path);
  }
}
