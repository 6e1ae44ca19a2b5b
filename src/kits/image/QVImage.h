// SPDX-License-Identifier: Apache-2.0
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

// Why a file gives no image, for a user to act on.
enum class QVImageFailure { none, unreadable, unsupported, notAnImage, tooLarge, truncated };
struct QVImageProblem {
  QVImageFailure kind = QVImageFailure::none;
  // "unreadable: <system reason>", "not an image: empty file", "not an image: unknown format",
  // "not an image: damaged header", "too large: ...", "not an image: truncated or corrupt data"
  std::string reason;
  explicit operator bool() const { return kind != QVImageFailure::none; }
};

// How often this process has read one file: its header, a reduced copy straight from the
// file (shrink-on-load), and its whole image. Tests and benchmarks read it to show that no file
// is read twice.
struct QVDecodeCount {
  int headers = 0;
  int reducedCopies = 0;
  int wholeImages = 0;
  bool operator==(const QVDecodeCount &) const = default;
};

class QVImage {
public:
  // Images with more pixels than this are refused before any pixel is decoded
  // (decompression bombs): 300 megapixels covers every camera sold today.
  static constexpr std::int64_t kMaxPixels = 300'000'000;
  // The most memory one decode of a file may take: its full-resolution pixels (width x height
  // x bands x bytes per sample, as the format stores them) plus what the decoder itself must
  // hold (a progressive JPEG keeps all its coefficients). Files that need more are refused
  // before any pixel is decoded, and so are files read whole (PSD) that are larger.
  static constexpr std::int64_t kDefaultDecodeMemoryLimit = std::int64_t(1) << 30;
  static std::int64_t decodeMemoryLimit();
  // Changes the limit for the whole process (tests, tools); returns the previous one.
  static std::int64_t setDecodeMemoryLimit(std::int64_t bytes);
  // Starts the imaging library once per process (thread-safe); false when it cannot start.
  // Every other call starts it when needed: this is for code that sets up the library itself
  // (its thread count) or uses it directly.
  static bool startLibrary();

  // From a file: null when the file is not an image we accept (the loader is chosen by the
  // file's first bytes), its header cannot be read, or it is too large; problem, when given,
  // then says why. noTimeOut is accepted for the callers' sake; loading is never abandoned
  // half-way.
  static std::shared_ptr<QVImage> open(const std::filesystem::path &path, bool noTimeOut = true,
                                       QVImageProblem *problem = nullptr);
  // The reads of the file at path so far (the tally restarts with each test case).
  static QVDecodeCount decodeCount(const std::filesystem::path &path);

  // Why the file gives no usable image: opens it and decodes it whole. No problem (kind none)
  // when it is a sound image.
  static QVImageProblem check(const std::filesystem::path &path);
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
  // Why the pixels did not decode (kind none while they did, or were never asked for).
  QVImageProblem problem() const;

  // A reduced 8-bit sRGB copy whose longest side is at most longestSide pixels (never
  // enlarged), made with shrink-on-load when the image comes from a JPEG or WebP file (other
  // formats are decoded whole once and kept). Alpha is dropped (flattened on white) unless
  // keepAlpha. Empty on failure. The last few copies are kept, so asking again is free.
  QVPixelBuffer reducedCopy(int longestSide, bool keepAlpha = false) const;
  // Whether reduced copies decode straight from the file (JPEG, WebP from a path), so that the
  // whole image is never held in memory for one.
  bool reducesOnLoad() const;
  // The full-resolution pixels as 8-bit sRGB (for small images and crops). Empty on failure.
  QVPixelBuffer rgbPixels(bool keepAlpha = false) const;

  // The image scaled to the given pixel size (Lanczos); null on failure or a size below 1.
  std::shared_ptr<QVImage> resize(int width, int height) const;

  struct Impl;
  explicit QVImage(std::shared_ptr<Impl> impl);
  const std::shared_ptr<Impl> &impl() const { return impl_; }

private:
  static std::shared_ptr<QVImage> openFile(const std::filesystem::path &path,
                                           QVImageProblem &problem);
  std::shared_ptr<Impl> impl_;
};

using QVImagePtr = std::shared_ptr<QVImage>;
