// SPDX-License-Identifier: Apache-2.0
// Inside of the imaging kit, shared by its sources only: the libvips state behind a QVImage,
// the file sniffing, and the conversions that analysis, display and the writers need.
#pragma once

#include "kits/image/QVImage.h"

#include <vips/vips8>

#include <mutex>
#include <utility>

namespace qvimage {

// Starts libvips once per process (thread-safe). False when it cannot start.
bool ensureVips();

// The container formats we accept, told apart by their first bytes only.
enum class Format { Unknown, Jpeg, Png, Tiff, Heif, WebP, Psd };
Format sniffFormat(const unsigned char *bytes, std::size_t length);
// At least this many leading bytes are needed to tell every format apart.
constexpr std::size_t kSniffLength = 32;

// Colour conversion for analysis and display: 8-bit sRGB, 3 bands (alpha flattened on white)
// or 4 bands (alpha kept). Uses the embedded ICC profile when there is one.
vips::VImage toSrgb8(const vips::VImage &in, bool keepAlpha, bool useProfile);
// Copies an 8-bit image of 3 or 4 bands into a pixel buffer (empty on failure).
QVPixelBuffer toBuffer(const vips::VImage &in);
// The image scaled to exactly w x h (each at least 1), Lanczos, alpha premultiplied.
vips::VImage resizeTo(const vips::VImage &in, int w, int h);
// Replaces every blob of metadata (EXIF, XMP, ICC...) by a copy that the image owns: some
// loaders hand out blobs that live only as long as the loader itself.
void ownMetadata(vips::VImage &img);

// The embedded ICC profile as the writers see it.
struct ProfileFacts {
  std::size_t length = 0;   // bytes held; 0 when there is no profile
  std::size_t declared = 0; // bytes its header says it has
  bool whole() const { return length >= 128 && declared == length; }
};
ProfileFacts profileFacts(const vips::VImage &img);

} // namespace qvimage

struct QVImage::Impl {
  // A file-backed image: header read, pixels decoded on first use.
  std::optional<std::filesystem::path> path;
  qvimage::Format format = qvimage::Format::Unknown;
  int width = 0;  // displayed orientation
  int height = 0; // displayed orientation
  int orientation = 1;
  // The ICC profile of the file's header, or of the pixels made in memory; set once, when the
  // image is made.
  qvimage::ProfileFacts profile;

  // The full-resolution pixels in the displayed orientation, once decoded (always set for
  // images made in memory, crops and resizes).
  std::optional<vips::VImage> pixels;
  bool decodeFailed = false;
  QVImageProblem problem; // why decodeFailed
  // Reduced copies already made, by (longest side, keep alpha).
  std::vector<std::pair<std::pair<int, bool>, QVPixelBuffer>> reduced;
  std::mutex mutex; // guards the fields above
  // One decode of the file at a time. Apart from mutex, so that what is made already (the header,
  // reduced copies) stays at hand while the whole image decodes.
  std::mutex decodeMutex;

  // The decoded pixels, decoding the file the first time; nullopt when it cannot be decoded.
  std::optional<vips::VImage> decoded();
};

namespace qvimage {
// A new image around pixels already in memory (or a lazy pipeline over them).
QVImagePtr wrap(const vips::VImage &pixels);
} // namespace qvimage
