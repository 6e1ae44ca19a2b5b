// SPDX-License-Identifier: Apache-2.0
// Shows one picture scaled proportionally (up or down) to fit the view and centred in it. The
// picture may be a reduced copy: the view keeps the full-resolution size it stands for, which
// is what the callers measure with. It paints from a copy pre-scaled to its current size, so
// repainting (under outlines that move while the preview is dragged) is a plain blit.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class FCImageView : public QWidget {
  Q_OBJECT

public:
  explicit FCImageView(QWidget *parent = nullptr);

  // The picture to show and the full-resolution size it stands for (its own size when empty).
  void setImage(const QImage &picture, const QSizeF &imageSize = QSizeF());
  // The size of the image to be shown while its pixels are still being prepared.
  void setPendingImage(const QSizeF &imageSize);
  void clear();

  // Whether an image is shown (or about to be: its size is known).
  bool hasImage() const { return !imageSize_.isEmpty(); }
  bool hasPixels() const { return !picture_.isNull(); }
  QSizeF imageSize() const { return imageSize_; }
  const QImage &picture() const { return picture_; }
  // Where the picture lies in this view's coordinates.
  QRectF pictureRect() const;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QImage picture_;
  QSizeF imageSize_;
  QPixmap scaled_; // picture_ at the size last painted, in device pixels
};
