// The imaging kit's image: a libvips image in the displayed orientation (EXIF rotation
// applied). Opening a file reads its header only; full-resolution pixels are decoded once, on
// first use, and kept. Copies share the same pixels (the class is a cheap handle).
#pragma once

#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// 8-bit sRGB pixels, interleaved, rows without padding.
struct QVPixelBuffer {
  int width = 0;
  int height = 0;
  int bands = 0; // 3 (RGB) or 4 (RGBA)
  std::vector<std::uint8_t> data;
  bool empty() const { return width <= 0 || height <= 0 || data.empty(); }
};

class QVImage {
public:
  // Images with more pixels than this are refused before any pixel is decoded
  // (decompression bombs): 300 megapixels covers every camera sold today.
  static constexpr std::int64_t kMaxPixels = 300'000'000;

  // From a file: null when the file is not an image we accept (the loader is chosen by the
  // file's first bytes) or its header cannot be read. noTimeOut is accepted for the callers'
  // sake; loading is never abandoned half-way.
  static std::shared_ptr<QVImage> open(const std::filesystem::path &path, bool noTimeOut = true);
  // From an encoded image in memory (PNG, JPEG...), such as an application resource.
  static std::shared_ptr<QVImage> fromEncoded(const std::string &bytes,
                                              bool dontCreateAuxiliaryVars = false);
  // From 8-bit pixels in memory.
  static std::shared_ptr<QVImage> fromPixels(const QVPixelBuffer &pixels,
                                             bool dontCreateAuxiliaryVars = false);

  int width() const;
  int height() const;
  QSizeF size() const { return QSizeF(width(), height()); }
  QRectF rect() const { return QRectF(0, 0, width(), height()); }
  // The file this image was opened from, when any.
  std::optional<std::filesystem::path> sourcePath() const;

  // Decodes the full-resolution pixels now (once; later calls return at once). False when the
  // file does not decode (truncated, corrupt, changed since it was opened). Opening reads only
  // the header, so a file whose header is sound but whose data is broken opens, and is found
  // unreadable here or by any call that needs its pixels.
  bool decode() const;

  // A reduced 8-bit sRGB copy whose longest side is at most longestSide pixels (never
  // enlarged), made with shrink-on-load when the image comes from a JPEG or WebP file (other
  // formats are decoded whole once and kept). Alpha is dropped (flattened on white) unless
  // keepAlpha. Empty on failure. The last few copies are kept, so asking again is free.
  QVPixelBuffer reducedCopy(int longestSide, bool keepAlpha = false) const;
  // The full-resolution pixels as 8-bit sRGB (for small images and crops). Empty on failure.
  QVPixelBuffer rgbPixels(bool keepAlpha = false) const;

  // The image scaled to the given pixel size (Lanczos); null on failure or a size below 1.
  std::shared_ptr<QVImage> resize(int width, int height) const;

  struct Impl;
  explicit QVImage(std::shared_ptr<Impl> impl);
  const std::shared_ptr<Impl> &impl() const { return impl_; }

private:
  std::shared_ptr<Impl> impl_;
};

using QVImagePtr = std::shared_ptr<QVImage>;
