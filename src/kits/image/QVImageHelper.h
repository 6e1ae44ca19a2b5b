// SPDX-License-Identifier: Apache-2.0
// Geometry, crop, readable texts and writers of the imaging kit. Image coordinates: origin
// top-left, y downward, full-resolution pixels in the displayed orientation.
#pragma once

#include "kits/image/QVImage.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <filesystem>
#include <string>

class QVImageHelper {
public:
  // width / height; 0 for an empty size.
  static double getRatio(const QSizeF &size);
  // The largest size of aspect ratio `ratio` inside rect at zoom 1, smaller by the factor
  // zoom above 1. A ratio that is zero, negative or not finite is taken as 1; zoom below 1
  // is taken as 1. A side within a millionth of rect's is made exactly rect's (a 32-bit ratio
  // of rect's own shape fills it).
  static QSizeF getCroppingSize(const QRectF &rect, double ratio, double zoom);
  // rect moved, keeping its size, to lie inside boundRect (centred on an axis where it is
  // larger than boundRect).
  static QRectF boundRect(const QRectF &boundRect, const QRectF &rect);
  // The point nearest to point at which a rectangle of insetSize centred there lies inside rect.
  static QPointF boundPoint(const QPointF &point, const QRectF &rect, const QSizeF &insetSize);
  static QPointF getCenter(const QRectF &rect);
  static QRectF getNormalizedTo1Rect(const QRectF &boundsRect, const QRectF &innerRect);
  static QRectF getDenormalizedRect(const QRectF &boundsRect, const QRectF &normalizedTo1Rect);

  // The whole pixels that crop cuts for rect from an image of the given size: the size rounds
  // on its own, the origin then keeps the rectangle inside the image. Empty when nothing of
  // rect lies inside.
  static QRect getPixelRect(const QRectF &rect, const QSize &imageSize);
  // The part of the image inside rect (rounded to whole pixels, clipped to the image);
  // null when nothing of it lies inside.
  static QVImagePtr crop(const QVImagePtr &image, const QRectF &rect);

  // "4000 × 3000 px"
  static std::string getReadableImageSize(const QSizeF &size);
  // "4:3", "16:9"; otherwise a decimal such as "2.35:1".
  static std::string getReadableRatio(const QSizeF &size);

  // The kinds of file the writers make.
  enum class FileKind { jpeg, png, tiff };
  // The most ICC profile bytes a JPEG file holds (255 APP2 chunks of 65519 bytes).
  static constexpr std::size_t kJpegMaxProfile = 255 * 65519;
  // What writing image as kind does to its colours, in words for the user; empty when its
  // pixels and ICC profile are written as they are. A profile larger than the format holds
  // has the pixels converted to sRGB (with an sRGB profile); a damaged one is left out.
  static std::string colourChange(const QVImagePtr &image, FileKind kind);

  // Writers: atomic (temporary file in the same folder, then rename), keep the source's ICC
  // profile whole (or convert as colourChange says) and its metadata (orientation reset, GPS
  // removed). False on failure, leaving no file behind. With exclusive, an existing file is
  // never replaced (false instead).
  static bool saveToJpeg(const QVImagePtr &image, double quality, const std::filesystem::path &url,
                         bool exclusive = false);
  static bool saveToPNG(const QVImagePtr &image, const std::filesystem::path &url,
                        bool exclusive = false);
  static bool saveToTIFF(const QVImagePtr &image, const std::filesystem::path &url,
                         bool exclusive = false);
};

// The application kit's name for the same geometry.
using QVImagingFunc = QVImageHelper;
