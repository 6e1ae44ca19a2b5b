// SPDX-License-Identifier: Apache-2.0
// Display-sized copies of images: the source panel and the cropped preview paint from these,
// never from the full-resolution pixels. A copy is made once per image and size, off the main
// thread, and the last few are kept. Painting widgets keep working in full-resolution image
// units: toDisplay/toImage are the one place where the two scales meet.
#pragma once

#include "kits/image/QVImage.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <functional>

class FCDisplayImage {
public:
  // Longest side of the source panel's copy (a panel is never wider than a screen).
  static constexpr int kSourceLongestSide = 2048;
  // Longest side of the preview's copy: the preview zooms in up to ten times, so it keeps more.
  static constexpr int kPreviewLongestSide = 4096;

  using Ready = std::function<void(const QImage &copy)>;

  // The copy when it has been made; null otherwise.
  static QImage cached(const QVImagePtr &image, int longestSide);
  // Calls ready on the main thread with the copy (null when the image does not decode): at
  // once when it is cached, otherwise once a background thread has made it. Requests for a
  // copy being made share that work. ready is dropped when context is destroyed first.
  static void request(const QVImagePtr &image, int longestSide, QObject *context, Ready ready);
  // Makes the copy on the calling thread (in a paint-ready format), without the cache.
  static QImage make(const QVImage &image, int longestSide);

  // A rectangle in full-resolution pixels of an image of imageSize, in pixels of its copy of
  // copySize, and back.
  static QRectF toDisplay(const QRectF &rect, const QSizeF &imageSize, const QSizeF &copySize);
  static QRectF toImage(const QRectF &rect, const QSizeF &imageSize, const QSizeF &copySize);

  // Tests only: forget every copy.
  static void clearForTesting();
};
