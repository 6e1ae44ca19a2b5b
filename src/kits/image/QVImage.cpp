// The imaging kit's image over libvips. Files are sniffed by their first bytes and handed to
// that format's own loader only; libvips' loader guessing and ImageMagick (except for PSD) are
// never reached. The header is read on open; the pixels are decoded once, when first needed.
#include "kits/image/QVImageInternal.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using vips::VImage;
using vips::VSource;

namespace qvimage {

bool ensureVips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = vips_init("tavolux") == 0;
    if (ok) {
      // The operation cache would keep decoded images (and crops of them) alive after their
      // QVImage is gone, and could answer a load of a changed file from memory.
      vips_cache_set_max(0);
    }
  });
  return ok;
}

Format sniffFormat(const unsigned char *b, std::size_t n) {
  auto is = [&](std::size_t at, const char *sig) {
    const std::size_t len = std::strlen(sig);
    return n >= at + len && std::memcmp(b + at, sig, len) == 0;
  };
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
    return Format::Jpeg;
  if (is(0, "\x89PNG\r\n\x1a\n"))
    return Format::Png;
  static const unsigned char tiffSigs[4][4] = {
      {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
  for (const auto &sig : tiffSigs)
    if (n >= 4 && std::memcmp(b, sig, 4) == 0)
      return Format::Tiff;
  if (is(0, "RIFF") && is(8, "WEBP"))
    return Format::WebP;
  if (is(4, "ftyp")) {
    // ISO media files: only the still-image brands of HEIF and AVIF (not MP4 or MOV video).
    static const char *brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                   "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    for (const char *brand : brands)
      if (is(8, brand))
        return Format::Heif;
    return Format::Unknown;
  }
  if (is(0, "8BPS"))
    return Format::Psd;
  return Format::Unknown;
}

namespace {

VImage loadFrom(Format format, const VSource &source, bool decoding) {
  vips::VOption *options = VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
  if (decoding)
    options->set("access", VIPS_ACCESS_SEQUENTIAL);
  switch (format) {
  case Format::Jpeg:
    return VImage::jpegload_source(source, options);
  case Format::Png:
    return VImage::pngload_source(source, options);
  case Format::Tiff:
    return VImage::tiffload_source(source, options);
  case Format::Heif:
    return VImage::heifload_source(source, options);
  case Format::WebP:
    return VImage::webpload_source(source, options);
  default:
    delete options;
    throw vips::VError("unsupported format");
  }
}

// An open descriptor of a regular file, closed on scope exit.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

bool openRegular(const std::filesystem::path &path, Fd &out, off_t &size) {
  out.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (out.fd < 0)
    return false;
  struct stat st {};
  if (::fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) // a FIFO or device is no image
    return false;
  size = st.st_size;
  return true;
}

bool readAll(int fd, off_t size, std::string &bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (r <= 0)
      return false;
    done += std::size_t(r);
  }
  return true;
}

// PSD header: signature, version, 6 reserved bytes, channels, then height and width (big
// endian). Read here so that the pixel count is checked before ImageMagick sees the file.
bool psdSize(const unsigned char *b, std::size_t n, std::int64_t &w, std::int64_t &h) {
  if (n < 26)
    return false;
  auto be32 = [&](std::size_t at) {
    return (std::int64_t(b[at]) << 24) | (std::int64_t(b[at + 1]) << 16) |
           (std::int64_t(b[at + 2]) << 8) | std::int64_t(b[at + 3]);
  };
  h = be32(14);
  w = be32(18);
  return w > 0 && h > 0;
}

// Decodes a freshly loaded image into memory on the calling thread, strip by strip, straight
// into the memory image. Every decoding error is returned.
VImage decodeByStrips(const VImage &in) {
  VipsImage *mem = vips_image_new_memory();
  VImage out(mem); // owns mem from here on
  if (vips_image_pipelinev(mem, VIPS_DEMAND_STYLE_THINSTRIP, in.get_image(), nullptr) ||
      vips_image_write_prepare(mem))
    throw vips::VError();
  VipsRegion *source = vips_region_new(in.get_image());
  VipsRegion *dest = vips_region_new(mem);
  VipsRect all = {0, 0, in.width(), in.height()};
  bool ok = vips_region_image(dest, &all) == 0;
  constexpr int kStrip = 16;
  for (int y = 0; ok && y < in.height(); y += kStrip) {
    VipsRect rect = {0, y, in.width(), std::min(kStrip, in.height() - y)};
    ok = vips_region_prepare_to(source, dest, &rect, 0, y) == 0;
  }
  g_object_unref(source);
  g_object_unref(dest);
  if (!ok)
    throw vips::VError();
  return out;
}

// Decodes into memory. libvips' copy_memory is the fastest way (its thread pool overlaps the
// work), but in 8.14 it now and then reports a decoding error (a corrupt PNG, a truncated
// JPEG) as success; the error text it leaves behind gives it away. Then, or when another
// thread touched the shared error text meanwhile, the file is decoded again by strips, which
// returns every error.
VImage decodeToMemory(const std::function<VImage()> &load) {
  VImage img = load();
  const std::string before = vips_error_buffer();
  VImage out = img.copy_memory();
  if (before == vips_error_buffer())
    return out;
  return decodeByStrips(load());
}

bool pixelCountAllowed(std::int64_t w, std::int64_t h) {
  return w > 0 && h > 0 && w <= QVImage::kMaxPixels && h <= QVImage::kMaxPixels &&
         w * h <= QVImage::kMaxPixels;
}

// Loads the file at path with the loader its first bytes call for. Header only unless
// decoding; the pixel count is checked before anything else reads pixels.
std::optional<VImage> loadFile(const std::filesystem::path &path, bool decoding, Format &format) {
  Fd fd;
  off_t size = 0;
  if (!openRegular(path, fd, size) || size <= 0)
    return std::nullopt;
  unsigned char head[kSniffLength] = {};
  const ssize_t got = ::pread(fd.fd, head, sizeof head, 0);
  if (got <= 0)
    return std::nullopt;
  format = sniffFormat(head, std::size_t(got));
  if (format == Format::Unknown)
    return std::nullopt;
  try {
    if (format == Format::Psd) {
      std::int64_t w = 0, h = 0;
      if (!psdSize(head, std::size_t(got), w, h) || !pixelCountAllowed(w, h))
        return std::nullopt;
      std::string bytes;
      if (!readAll(fd.fd, size, bytes))
        return std::nullopt;
      VipsBlob *blob = vips_blob_copy(bytes.data(), bytes.size());
      VImage img;
      try {
        img = VImage::magickload_buffer(
            blob, VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("n", 1));
      } catch (...) {
        vips_area_unref(VIPS_AREA(blob));
        throw;
      }
      vips_area_unref(VIPS_AREA(blob));
      if (!pixelCountAllowed(img.width(), img.height()))
        return std::nullopt;
      // ImageMagick has decoded it all already: copying it out by strips costs little.
      return decoding ? std::optional<VImage>(decodeByStrips(img)) : std::optional<VImage>(img);
    }
    VImage img = loadFrom(format, VSource::new_from_descriptor(fd.fd), decoding);
    if (!pixelCountAllowed(img.width(), img.height()))
      return std::nullopt;
    if (decoding) {
      bool first = true;
      img = decodeToMemory([&] {
        if (std::exchange(first, false))
          return img;
        return loadFrom(format, VSource::new_from_descriptor(fd.fd), true);
      });
    }
    return img;
  } catch (const vips::VError &) {
    vips_error_clear();
    return std::nullopt;
  }
}

int orientationOf(const VImage &img) {
  return vips_image_get_orientation(img.get_image());
}

// The decoded image turned upright, with the orientation removed from its metadata.
VImage upright(const VImage &img) {
  if (orientationOf(img) == 1)
    return img;
  VImage rotated = img.autorot();
  rotated = rotated.copy_memory();
  return rotated;
}

bool hasAlpha(const VImage &img) {
  return vips_image_hasalpha(img.get_image()) != 0;
}

// Resampling with alpha goes through premultiplied values, so transparent pixels do not bleed
// their colour into the edges; the band format is kept.
VImage resizeKeepingAlpha(const VImage &img, double hscale, vips::VOption *options = nullptr) {
  if (!hasAlpha(img))
    return img.resize(hscale, options);
  const VipsBandFormat fmt = img.format();
  return img.premultiply().resize(hscale, options).unpremultiply().cast(fmt);
}

// Shrink-on-load for JPEG and WebP, then a Lanczos reduction to fit longestSide.
std::optional<VImage> reducedFromFile(const std::filesystem::path &path, Format expected,
                                      int displayedW, int displayedH, int longestSide) {
  Fd fd;
  off_t size = 0;
  if (!openRegular(path, fd, size) || size <= 0)
    return std::nullopt;
  unsigned char head[kSniffLength] = {};
  const ssize_t got = ::pread(fd.fd, head, sizeof head, 0);
  if (got <= 0 || sniffFormat(head, std::size_t(got)) != expected)
    return std::nullopt; // the file changed since it was opened
  const int longest = std::max(displayedW, displayedH);
  int shrink = 1;
  while (shrink < 8 && longest / (shrink * 2) >= longestSide)
    shrink *= 2;
  const double scale = std::min(1.0, double(longestSide) / std::max(1, longest));
  auto load = [&] {
    VSource source = VSource::new_from_descriptor(fd.fd);
    VImage img;
    if (expected == Format::Jpeg)
      img = VImage::jpegload_source(source, VImage::option()
                                                ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                ->set("shrink", shrink));
    else if (expected == Format::WebP)
      img = VImage::webpload_source(source, VImage::option()
                                                ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                ->set("scale", scale));
    else
      img = loadFrom(expected, source, true);
    if (!pixelCountAllowed(img.width(), img.height()))
      throw vips::VError("too many pixels");
    return img;
  };
  try {
    VImage img = decodeToMemory(load);
    // Rotation of a small image is cheap; do it before the reduction so the sizes agree.
    if (orientationOf(img) != 1)
      img = img.autorot();
    // Another picture saved under the same name since the header was read: not this image.
    const double s = double(std::max(displayedW, displayedH)) / std::max(img.width(), img.height());
    if (std::abs(img.width() - displayedW / s) > 2 || std::abs(img.height() - displayedH / s) > 2)
      return std::nullopt;
    const double factor = double(longestSide) / std::max(img.width(), img.height());
    if (factor < 1.0)
      img = resizeKeepingAlpha(img, factor);
    return img.copy_memory();
  } catch (const vips::VError &) {
    vips_error_clear();
    return std::nullopt;
  }
}

} // namespace

VImage toSrgb8(const VImage &in, bool keepAlpha, bool useProfile) {
  VImage img = in;
  const VipsInterpretation interp = img.interpretation();
  if (useProfile && img.get_typeof(VIPS_META_ICC_NAME) != 0 &&
      (interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_RGB16 ||
       interp == VIPS_INTERPRETATION_CMYK || interp == VIPS_INTERPRETATION_B_W ||
       interp == VIPS_INTERPRETATION_GREY16)) {
    try {
      img = img.icc_transform("srgb", VImage::option()->set("embedded", true));
    } catch (const vips::VError &) {
      vips_error_clear(); // a broken profile: convert without it
      img = in;
    }
  }
  if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR) {
    try {
      img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    } catch (const vips::VError &) {
      vips_error_clear();
    }
  }
  if (img.format() == VIPS_FORMAT_USHORT)
    img = img.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
  else if (img.format() != VIPS_FORMAT_UCHAR)
    img = img.cast(VIPS_FORMAT_UCHAR);
  const bool alpha = hasAlpha(img);
  if (alpha && !keepAlpha) {
    img = img.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
  }
  VImage colour = img;
  VImage alphaBand;
  if (alpha && keepAlpha) {
    alphaBand = img.extract_band(img.bands() - 1);
    colour = img.extract_band(0, VImage::option()->set("n", img.bands() - 1));
  }
  if (colour.bands() < 3)
    colour = VImage::bandjoin(std::vector<VImage>(3, colour.extract_band(0)));
  else if (colour.bands() > 3)
    colour = colour.extract_band(0, VImage::option()->set("n", 3));
  if (keepAlpha)
    colour = alpha ? colour.bandjoin(alphaBand) : colour.bandjoin_const({255.0});
  return colour.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

QVPixelBuffer toBuffer(const VImage &in) {
  QVPixelBuffer out;
  try {
    if (in.format() != VIPS_FORMAT_UCHAR || (in.bands() != 3 && in.bands() != 4))
      return out;
    std::size_t size = 0;
    void *mem = in.write_to_memory(&size);
    const std::size_t expected = std::size_t(in.width()) * in.height() * in.bands();
    if (mem && size == expected) {
      const auto *p = static_cast<const std::uint8_t *>(mem);
      out.data.assign(p, p + size);
      out.width = in.width();
      out.height = in.height();
      out.bands = in.bands();
    }
    g_free(mem);
  } catch (const vips::VError &) {
    vips_error_clear();
  }
  return out;
}

QVImagePtr wrap(const VImage &pixels) {
  auto impl = std::make_shared<QVImage::Impl>();
  impl->width = pixels.width();
  impl->height = pixels.height();
  impl->pixels = pixels;
  return std::make_shared<QVImage>(impl);
}

} // namespace qvimage

using namespace qvimage;

std::optional<VImage> QVImage::Impl::decoded() {
  std::lock_guard lock(mutex);
  if (pixels)
    return pixels;
  if (decodeFailed || !path)
    return std::nullopt;
  Format loaded = Format::Unknown;
  std::optional<VImage> img = loadFile(*path, true, loaded);
  try {
    if (img && loaded == format) {
      VImage up = upright(*img);
      img.reset(); // the unrotated copy goes before anything else is allocated
      if (up.width() == width && up.height() == height) {
        pixels = up;
        return pixels;
      }
    }
  } catch (const vips::VError &) {
    vips_error_clear();
  }
  decodeFailed = true; // a file that failed once (truncated, changed) is not read again
  return std::nullopt;
}

QVImage::QVImage(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<QVImage> QVImage::open(const std::filesystem::path &path, bool /*noTimeOut*/) {
  if (!ensureVips())
    return nullptr;
  Format format = Format::Unknown;
  std::optional<VImage> header = loadFile(path, false, format);
  if (!header)
    return nullptr;
  auto impl = std::make_shared<Impl>();
  impl->path = path;
  impl->format = format;
  impl->orientation = orientationOf(*header);
  const bool swap = vips_image_get_orientation_swap(header->get_image()) != 0;
  impl->width = swap ? header->height() : header->width();
  impl->height = swap ? header->width() : header->height();
  if (format == Format::Psd) // ImageMagick has decoded it already: keep the pixels
    impl->pixels = upright(decodeByStrips(*header));
  return std::make_shared<QVImage>(impl);
}

std::shared_ptr<QVImage> QVImage::fromEncoded(const std::string &bytes,
                                              bool /*dontCreateAuxiliaryVars*/) {
  if (!ensureVips() || bytes.empty())
    return nullptr;
  const auto *head = reinterpret_cast<const unsigned char *>(bytes.data());
  const Format format = sniffFormat(head, std::min(bytes.size(), kSniffLength));
  if (format == Format::Unknown || format == Format::Psd)
    return nullptr;
  try {
    VSource source = VSource::new_from_memory(bytes.data(), bytes.size());
    VImage header = loadFrom(format, source, false);
    if (!pixelCountAllowed(header.width(), header.height()))
      return nullptr;
    // The source reads from bytes, which the caller may free: decode now.
    VImage img = upright(decodeToMemory([&] {
      return loadFrom(format, VSource::new_from_memory(bytes.data(), bytes.size()), true);
    }));
    return wrap(img);
  } catch (const vips::VError &) {
    vips_error_clear();
    return nullptr;
  }
}

std::shared_ptr<QVImage> QVImage::fromPixels(const QVPixelBuffer &pixels,
                                             bool /*dontCreateAuxiliaryVars*/) {
  if (!ensureVips() || pixels.empty() || (pixels.bands != 3 && pixels.bands != 4) ||
      pixels.data.size() != std::size_t(pixels.width) * pixels.height * pixels.bands)
    return nullptr;
  try {
    VipsImage *raw =
        vips_image_new_from_memory_copy(pixels.data.data(), pixels.data.size(), pixels.width,
                                        pixels.height, pixels.bands, VIPS_FORMAT_UCHAR);
    if (!raw)
      throw vips::VError();
    VImage img(raw);
    img = img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return wrap(img);
  } catch (const vips::VError &) {
    vips_error_clear();
    return nullptr;
  }
}

int QVImage::width() const {
  return impl_ ? impl_->width : 0;
}
int QVImage::height() const {
  return impl_ ? impl_->height : 0;
}

std::optional<std::filesystem::path> QVImage::sourcePath() const {
  return impl_ ? impl_->path : std::nullopt;
}

bool QVImage::decode() const {
  return impl_ && impl_->decoded().has_value();
}

QVPixelBuffer QVImage::reducedCopy(int longestSide, bool keepAlpha) const {
  if (!impl_ || longestSide < 1)
    return {};
  const std::pair<int, bool> key{longestSide, keepAlpha};
  std::optional<VImage> pixels;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto &entry : impl_->reduced)
      if (entry.first == key)
        return entry.second;
    if (impl_->decodeFailed)
      return {};
    pixels = impl_->pixels;
  }
  // JPEG and WebP decode at a reduced size straight from the file, which is faster than
  // reducing pixels already in memory; the other formats are decoded whole once and kept, so
  // that the crops later do not decode them again.
  const bool shrinkOnLoad =
      impl_->path && (impl_->format == Format::Jpeg || impl_->format == Format::WebP);
  std::optional<VImage> small;
  if (shrinkOnLoad)
    small = reducedFromFile(*impl_->path, impl_->format, impl_->width, impl_->height, longestSide);
  if (!small && !pixels)
    pixels = impl_->decoded(); // the whole decode then tells whether the file is readable
  if (!small && pixels) {
    // From memory: a format without shrink-on-load, or a file gone since it was decoded.
    try {
      VImage img = *pixels;
      const double factor = double(longestSide) / std::max(img.width(), img.height());
      if (factor < 1.0)
        img = resizeKeepingAlpha(img, factor);
      small = img;
    } catch (const vips::VError &) {
      vips_error_clear();
    }
  }
  if (!small) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->pixels)
      impl_->decodeFailed = true; // the file does not decode (truncated, corrupt)
    return {};
  }
  QVPixelBuffer out;
  try {
    out = toBuffer(toSrgb8(*small, keepAlpha, true));
  } catch (const vips::VError &) {
    vips_error_clear();
    return {};
  }
  if (!out.empty()) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->reduced.size() >= 4)
      impl_->reduced.erase(impl_->reduced.begin());
    impl_->reduced.emplace_back(key, out);
  }
  return out;
}

QVPixelBuffer QVImage::rgbPixels(bool keepAlpha) const {
  if (!impl_)
    return {};
  std::optional<VImage> px = impl_->decoded();
  if (!px)
    return {};
  try {
    return toBuffer(toSrgb8(*px, keepAlpha, true));
  } catch (const vips::VError &) {
    vips_error_clear();
    return {};
  }
}

std::shared_ptr<QVImage> QVImage::resize(int w, int h) const {
  if (!impl_ || w < 1 || h < 1)
    return nullptr;
  std::optional<VImage> px = impl_->decoded();
  if (!px)
    return nullptr;
  try {
    VImage img = *px;
    const double hs = double(w) / img.width();
    const double vs = double(h) / img.height();
    auto opts = [&] {
      return VImage::option()->set("vscale", vs)->set("kernel", VIPS_KERNEL_LANCZOS3);
    };
    img = resizeKeepingAlpha(img, hs, opts());
    // Rounding inside libvips may miss the asked size by a pixel.
    if (img.width() != w || img.height() != h) {
      img = img.embed(0, 0, std::max(w, img.width()), std::max(h, img.height()),
                      VImage::option()->set("extend", VIPS_EXTEND_COPY));
      img = img.extract_area(0, 0, w, h);
    }
    return wrap(img);
  } catch (const vips::VError &) {
    vips_error_clear();
    return nullptr;
  }
}
