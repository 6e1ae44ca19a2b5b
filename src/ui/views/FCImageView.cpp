// SPDX-License-Identifier: Apache-2.0
// The fitted picture of the source image panel.
#include "ui/views/FCImageView.h"

#include "kits/image/QVImageHelper.h"
#include "kits/widgets/QVBoundedScrollGeometry.h"

#include <QPainter>
#include <QRegion>
#include <cmath>

FCImageView::FCImageView(QWidget *parent) : QWidget(parent) {
  // Paints every pixel itself (the picture and the margins around it), so nothing behind it
  // is painted first: at a high pixel ratio that fill cost as much as the picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void FCImageView::setImage(const QImage &picture, const QSizeF &imageSize) {
  picture_ = picture;
  imageSize_ = imageSize.isEmpty() ? QSizeF(picture.size()) : imageSize;
  scaled_ = QPixmap();
  update();
}

void FCImageView::setPendingImage(const QSizeF &imageSize) {
  picture_ = QImage();
  imageSize_ = imageSize;
  scaled_ = QPixmap();
  update();
}

void FCImageView::clear() {
  setPendingImage(QSizeF());
}

QRectF FCImageView::pictureRect() const {
  if (!hasImage())
    return {};
  const QRectF frame(0, 0, width(), height());
  const QSizeF s = QVImageHelper::getCroppingSize(frame, QVImageHelper::getRatio(imageSize_), 1.0);
  const QPointF c = QVImageHelper::getCenter(frame);
  return QRectF(c.x() - s.width() / 2.0, c.y() - s.height() / 2.0, s.width(), s.height());
}

void FCImageView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QBrush background = palette().brush(backgroundRole());
  const QRectF target = picture_.isNull() ? QRectF() : pictureRect();
  if (target.isEmpty()) {
    p.fillRect(rect(), background);
    return;
  }
  const qreal dpr = devicePixelRatioF();
  const QSize device(std::max(1, int(std::lround(target.width() * dpr))),
                     std::max(1, int(std::lround(target.height() * dpr))));
  if (scaled_.isNull() || scaled_.size() != device) {
    // Once per size: smooth scaling of the display copy to the device pixels shown.
    scaled_ = QPixmap::fromImage(
        picture_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaled_.setDevicePixelRatio(dpr);
  }
  // Placed on a whole device pixel so the blit stays crisp.
  const QPointF origin(std::round(target.x() * dpr) / dpr, std::round(target.y() * dpr) / dpr);
  const QRectF shown(origin, QSizeF(device) / dpr);
  // The margins only, with the points the picture's edge covers in part: the picture covers
  // the rest.
  const QRegion margins =
      QRegion(rect()).subtracted(QRegion(QVBoundedScrollGeometry::innerRect(shown)));
  for (const QRect &margin : margins)
    p.fillRect(margin, background);
  p.drawPixmap(origin, scaled_);
}
