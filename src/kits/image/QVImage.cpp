// SPDX-License-Identifier: Apache-2.0
// The imaging kit's image over libvips. Files are sniffed by their first bytes and handed to
// that format's own loader only; libvips' loader guessing and ImageMagick (except for PSD) are
// never reached. The header is read on open; the pixels are decoded once, when first needed.
#include "kits/image/QVImageInternal.h"

#include "kits/common/QVProcessState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
// After <cstdio>: libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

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

std::atomic<std::int64_t> gDecodeMemoryLimit{QVImage::kDefaultDecodeMemoryLimit};

// The tally of reads by file: made on first use, never freed (decodes run on worker threads).
struct DecodeTally {
  std::mutex mutex;
  std::map<std::filesystem::path, QVDecodeCount> counts;
};
DecodeTally &decodeTally() {
  static DecodeTally *t = new DecodeTally;
  return *t;
}
enum class Read { header, reducedCopy, wholeImage };
void countRead(const std::filesystem::path &path, Read read) {
  DecodeTally &t = decodeTally();
  std::lock_guard lock(t.mutex);
  // A long session forgets the files of long ago rather than grow without end.
  if (t.counts.size() >= 4096 && !t.counts.count(path))
    t.counts.clear();
  QVDecodeCount &c = t.counts[path];
  ++(read == Read::header        ? c.headers
     : read == Read::reducedCopy ? c.reducedCopies
                                 : c.wholeImages);
}

[[maybe_unused]] const bool gResetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::image, [] {
      gDecodeMemoryLimit = QVImage::kDefaultDecodeMemoryLimit;
      std::lock_guard lock(decodeTally().mutex);
      decodeTally().counts.clear();
    });

QVImageProblem failure(QVImageFailure kind, std::string reason) {
  return QVImageProblem{kind, std::move(reason)};
}

const char *kTruncated = "not an image: truncated or corrupt data";

// libjpeg reports entropy data that ends before the image does ("premature end of data
// segment", with grey filled in after it) only as a warning: JPEGs fail on warnings. Other
// formats warn about harmless things (a PNG's sRGB profile, say), so they fail on errors.
VipsFailOn failOn(Format format) {
  return format == Format::Jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR;
}

// A format's loader over a source, with every blob of metadata owned by the image.
VImage loadFrom(Format format, const VSource &source, bool decoding) {
  // Data that ends before the image does, or is corrupt, is an error, not a picture padded with
  // grey.
  vips::VOption *options = VImage::option()->set("fail_on", failOn(format));
  if (decoding)
    options->set("access", VIPS_ACCESS_SEQUENTIAL);
  VImage img;
  switch (format) {
  case Format::Jpeg:
    img = VImage::jpegload_source(source, options);
    break;
  case Format::Png:
    img = VImage::pngload_source(source, options);
    break;
  case Format::Tiff:
    img = VImage::tiffload_source(source, options);
    break;
  case Format::Heif:
    img = VImage::heifload_source(source, options);
    break;
  case Format::WebP:
    img = VImage::webpload_source(source, options);
    break;
  default:
    delete options;
    throw vips::VError("unsupported format");
  }
  ownMetadata(img);
  return img;
}

// An open descriptor of a regular file, closed on scope exit.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

QVImageProblem openRegular(const std::filesystem::path &path, Fd &out, off_t &size) {
  // Non-blocking: opening a FIFO for reading would wait for a writer forever.
  out.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (out.fd < 0)
    return failure(QVImageFailure::unreadable, std::string("unreadable: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(out.fd, &st) != 0)
    return failure(QVImageFailure::unreadable, std::string("unreadable: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    return failure(QVImageFailure::unreadable, "unreadable: is a folder");
  if (!S_ISREG(st.st_mode)) // a FIFO or device is no image
    return failure(QVImageFailure::unreadable, "unreadable: not a regular file");
  size = st.st_size;
  if (size <= 0)
    return failure(QVImageFailure::notAnImage, "not an image: empty file");
  return {};
}

std::string megabytes(std::int64_t bytes) {
  char buf[48];
  if (bytes >= 1'000'000'000)
    std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / 1e9);
  else
    std::snprintf(buf, sizeof buf, "%.0f MB", double(bytes) / 1e6);
  return buf;
}

std::string pixelsTooLarge(std::int64_t w, std::int64_t h) {
  return "too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (the limit is " +
         std::to_string(QVImage::kMaxPixels / 1'000'000) + " megapixels)";
}

bool pixelCountAllowed(std::int64_t w, std::int64_t h) {
  return w > 0 && h > 0 && w <= QVImage::kMaxPixels && h <= QVImage::kMaxPixels &&
         w * h <= QVImage::kMaxPixels;
}

std::uint32_t be32(const unsigned char *b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         std::uint32_t(b[3]);
}
std::uint16_t be16(const unsigned char *b) {
  return std::uint16_t((b[0] << 8) | b[1]);
}

bool readAt(int fd, void *into, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, static_cast<char *>(into) + done, n - done, off_t(at + done));
    if (r < 0 && errno == EINTR)
      continue;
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
  h = be32(b + 14);
  w = be32(b + 18);
  return w > 0 && h > 0;
}

// Walks the sections of a PSD (or PSB) file by their lengths, without reading their contents,
// and tells whether the file holds all the bytes that its merged image needs. ImageMagick pads
// a file that ends early with blank pixels instead of failing.
bool psdComplete(int fd, std::uint64_t size, const unsigned char *head) {
  const int version = be16(head + 4);
  const std::uint64_t channels = be16(head + 12);
  const std::uint64_t h = be32(head + 14), w = be32(head + 18), depth = be16(head + 22);
  if ((version != 1 && version != 2) || channels == 0 || depth == 0)
    return false;
  std::uint64_t at = 26;
  unsigned char buf[8];
  // Colour mode data and image resources: 4-byte lengths. Layer and mask info: 4 (PSD) or 8
  // (PSB) bytes.
  for (int section = 0; section < 3; ++section) {
    const std::size_t lenBytes = (section == 2 && version == 2) ? 8 : 4;
    if (at + lenBytes > size || !readAt(fd, buf, lenBytes, at))
      return false;
    std::uint64_t len =
        lenBytes == 8 ? (std::uint64_t(be32(buf)) << 32) | be32(buf + 4) : be32(buf);
    at += lenBytes;
    if (len > size - at)
      return false;
    at += len;
  }
  if (at + 2 > size || !readAt(fd, buf, 2, at))
    return false;
  const int compression = be16(buf);
  at += 2;
  const std::uint64_t rowBytes = (w * depth + 7) / 8;
  const std::uint64_t rows = channels * h;
  if (compression == 0) // raw
    return rows * rowBytes <= size - at;
  if (compression == 1) { // PackBits: a table of each row's byte count, then the rows
    const std::uint64_t countBytes = version == 2 ? 4 : 2;
    if (rows * countBytes > size - at)
      return false;
    std::uint64_t total = 0;
    std::vector<unsigned char> table(
        std::size_t(std::min<std::uint64_t>(rows, 16384) * countBytes));
    for (std::uint64_t row = 0; row < rows;) {
      const std::uint64_t n = std::min<std::uint64_t>(rows - row, 16384);
      if (!readAt(fd, table.data(), std::size_t(n * countBytes), at + row * countBytes))
        return false;
      for (std::uint64_t i = 0; i < n; ++i)
        total += countBytes == 4 ? be32(&table[i * 4]) : be16(&table[i * 2]);
      row += n;
    }
    return total <= size - at - rows * countBytes;
  }
  return at < size; // zip: the decoder finds an early end
}

// Decodes a freshly loaded image into memory on the calling thread, strip by strip, straight
// into the memory image. Every decoding error is this call's return value: nothing depends on
// libvips' process-wide error text, which any other thread may clear or add to.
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

// Decodes into memory, with the decode's success told by the decode itself (see
// decodeByStrips).
VImage decodeToMemory(const std::function<VImage()> &load) {
  return decodeByStrips(load());
}

// What decoding the whole of img takes: its pixels, plus the coefficients that libjpeg keeps
// for a progressive (multi-scan) JPEG whatever the scale it decodes at.
std::int64_t decodeCost(const VImage &img, Format format) {
  const std::int64_t pixels = std::int64_t(img.width()) * img.height();
  std::int64_t bytes = pixels * img.bands() * std::int64_t(vips_format_sizeof(img.format()));
  if (format == Format::Jpeg && img.get_typeof("jpeg-multiscan") != 0 &&
      img.get_int("jpeg-multiscan") != 0) {
    double chroma = 1.0; // each colour component's share of the samples
    if (img.get_typeof("jpeg-chroma-subsample") != 0) {
      const std::string sub = img.get_string("jpeg-chroma-subsample");
      if (sub == "4:2:0")
        chroma = 0.25;
      else if (sub == "4:2:2")
        chroma = 0.5;
    }
    const double components = 1.0 + std::max(0, img.bands() - 1) * chroma;
    bytes += std::int64_t(double(pixels) * components * 2.0); // 16-bit coefficients
  }
  return bytes;
}

QVImageProblem checkBudget(const VImage &img, Format format) {
  if (!pixelCountAllowed(img.width(), img.height()))
    return failure(QVImageFailure::tooLarge, pixelsTooLarge(img.width(), img.height()));
  std::int64_t cost = decodeCost(img, format);
  if (vips_image_get_orientation(img.get_image()) != 1) // turned upright in a second copy
    cost += std::int64_t(VIPS_IMAGE_SIZEOF_IMAGE(img.get_image()));
  const std::int64_t limit = QVImage::decodeMemoryLimit();
  if (cost > limit)
    return failure(QVImageFailure::tooLarge,
                   "too large: " + std::to_string(img.width()) + " x " +
                       std::to_string(img.height()) + " pixels need " + megabytes(cost) +
                       " of memory to decode (the limit is " + megabytes(limit) + ")");
  return {};
}

// A PNG ends with its IEND chunk: a file cut anywhere, even in that chunk, is incomplete.
bool pngComplete(int fd, off_t size) {
  static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // Some writers append bytes after the end: look for the chunk near the end of the file.
  const std::size_t tail = std::size_t(std::min<off_t>(size, 65536));
  std::vector<unsigned char> buf(tail);
  if (!readAt(fd, buf.data(), tail, std::uint64_t(size) - tail))
    return false;
  return std::search(buf.begin(), buf.end(), std::begin(iend), std::end(iend)) != buf.end();
}

int freeBytes(void *data, void *) {
  g_free(data);
  return 0;
}

// libjpeg's fatal errors return here instead of ending the process.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
extern "C" void jpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}
extern "C" void jpegNoMessage(j_common_ptr, int) {}

// The ICC profile of a JPEG file, put together from all its APP2 chunks by libjpeg; false when
// it has none or its chunks do not add up. No C++ object lives across the jump.
bool readJpegProfile(std::FILE *file, JOCTET **data, unsigned int *length) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegErrorExit;
  errors.manager.emit_message = jpegNoMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  const bool found = jpeg_read_icc_profile(&info, data, length);
  jpeg_destroy_decompress(&info);
  return found;
}

// libvips reads no more than 100 of a JPEG's ICC chunks (6.55 MB) and keeps the cut profile,
// whose header still gives its whole length: such a profile is read again, whole. The file is
// opened afresh, so the loader's own reading position is left alone.
void completeJpegProfile(VImage &img, const std::filesystem::path &path) {
  const ProfileFacts facts = profileFacts(img);
  if (facts.length == 0 || facts.declared <= facts.length)
    return;
  std::FILE *file = std::fopen(path.c_str(), "rbe");
  if (!file)
    return;
  JOCTET *data = nullptr;
  unsigned int length = 0;
  const bool found = readJpegProfile(file, &data, &length);
  std::fclose(file);
  if (found && data && length == facts.declared)
    vips_image_set_blob_copy(img.get_image(), VIPS_META_ICC_NAME, data, length);
  std::free(data);
}

// libheif refuses a sound file whose image is larger than it reads ("Image size 64x40000
// exceeds the maximum image size 16384x16384"): said as the other size limits are, not as
// damage. Empty for every other failure.
std::string heifLimitExceeded(Format format, const std::string &error) {
  const std::size_t at = error.find("Image size ");
  unsigned long w = 0, h = 0, maxW = 0, maxH = 0;
  if (format != Format::Heif || at == std::string::npos ||
      std::sscanf(error.c_str() + at, "Image size %lux%lu exceeds the maximum image size %lux%lu",
                  &w, &h, &maxW, &maxH) != 4)
    return {};
  return "too large: " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels, more than the HEIF decoder reads (" + std::to_string(std::max(maxW, maxH)) +
         " pixels a side)";
}

// Loads the file at path with the loader its first bytes call for. Header only unless
// decoding; the pixel count and the decode's memory are checked before any pixel is read.
std::optional<VImage> loadFile(const std::filesystem::path &path, bool decoding, Format &format,
                               QVImageProblem &problem) {
  Fd fd;
  off_t size = 0;
  if ((problem = openRegular(path, fd, size)))
    return std::nullopt;
  unsigned char head[kSniffLength] = {};
  const ssize_t got = ::pread(fd.fd, head, sizeof head, 0);
  if (got <= 0) {
    problem = failure(QVImageFailure::unreadable,
                      std::string("unreadable: ") + (got < 0 ? std::strerror(errno) : "empty"));
    return std::nullopt;
  }
  format = sniffFormat(head, std::size_t(got));
  if (format == Format::Unknown) {
    problem = failure(QVImageFailure::unsupported, "not an image: unknown format");
    return std::nullopt;
  }
  try {
    if (format == Format::Psd) {
      std::int64_t w = 0, h = 0;
      if (!psdSize(head, std::size_t(got), w, h)) {
        problem = failure(QVImageFailure::notAnImage, "not an image: damaged header");
        return std::nullopt;
      }
      if (!pixelCountAllowed(w, h)) {
        problem = failure(QVImageFailure::tooLarge, pixelsTooLarge(w, h));
        return std::nullopt;
      }
      // ImageMagick reads PSD from memory only: the file is read whole, so its size is
      // checked first (a sparse file can claim any size).
      const std::int64_t limit = QVImage::decodeMemoryLimit();
      if (std::int64_t(size) > limit) {
        problem = failure(QVImageFailure::tooLarge, "too large: a PSD file of " + megabytes(size) +
                                                        " (the limit is " + megabytes(limit) + ")");
        return std::nullopt;
      }
      if (!psdComplete(fd.fd, std::uint64_t(size), head)) {
        problem = failure(QVImageFailure::truncated, kTruncated);
        return std::nullopt;
      }
      void *bytes = g_try_malloc(std::size_t(size));
      if (!bytes) {
        problem = failure(QVImageFailure::tooLarge, "too large: no memory for " + megabytes(size));
        return std::nullopt;
      }
      if (!readAt(fd.fd, bytes, std::size_t(size), 0)) {
        g_free(bytes);
        problem = failure(QVImageFailure::unreadable, "unreadable: the file changed while read");
        return std::nullopt;
      }
      // The blob takes the bytes over (no copy) and frees them with the last reference.
      VipsBlob *blob = vips_blob_new(freeBytes, bytes, std::size_t(size));
      VImage img;
      try {
        img = VImage::magickload_buffer(
            blob, VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("n", 1));
      } catch (...) {
        vips_area_unref(VIPS_AREA(blob));
        throw;
      }
      vips_area_unref(VIPS_AREA(blob));
      ownMetadata(img);
      if ((problem = checkBudget(img, format)))
        return std::nullopt;
      // ImageMagick has decoded it all already: copying it out by strips costs little.
      return decoding ? std::optional<VImage>(decodeByStrips(img)) : std::optional<VImage>(img);
    }
    VImage img;
    try {
      img = loadFrom(format, VSource::new_from_descriptor(fd.fd), decoding);
    } catch (const vips::VError &e) {
      vips_error_clear();
      if (std::string limit = heifLimitExceeded(format, e.what()); !limit.empty())
        problem = failure(QVImageFailure::tooLarge, std::move(limit));
      else
        problem = failure(QVImageFailure::notAnImage, "not an image: damaged header");
      return std::nullopt;
    }
    if (format == Format::Jpeg)
      completeJpegProfile(img, path);
    if ((problem = checkBudget(img, format)))
      return std::nullopt;
    // Part of decoding, like every other check of the data: opening reads the header only.
    if (decoding && format == Format::Png && !pngComplete(fd.fd, size)) {
      problem = failure(QVImageFailure::truncated, kTruncated);
      return std::nullopt;
    }
    if (decoding)
      img = decodeByStrips(img);
    return img;
  } catch (const vips::VError &) {
    vips_error_clear();
    problem = failure(QVImageFailure::truncated, kTruncated);
    return std::nullopt;
  } catch (const std::bad_alloc &) {
    problem = failure(QVImageFailure::tooLarge, "too large: out of memory while decoding");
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

// img reduced so that its longest side is at most longestSide. Each side keeps at least one
// pixel: scaling both by the same factor would make the short side of a thin image (1 x 2048)
// zero, which libvips cannot make.
VImage reduceToFit(const VImage &img, int longestSide) {
  const int w = img.width(), h = img.height();
  const double factor = double(longestSide) / std::max(w, h);
  if (factor >= 1.0)
    return img;
  return resizeTo(img, std::max(1, int(std::lround(w * factor))),
                  std::max(1, int(std::lround(h * factor))));
}

// Shrink-on-load for JPEG and WebP, then a Lanczos reduction to fit longestSide.
std::optional<VImage> reducedFromFile(const std::filesystem::path &path, Format expected,
                                      int displayedW, int displayedH, int longestSide) {
  countRead(path, Read::reducedCopy);
  Fd fd;
  off_t size = 0;
  if (openRegular(path, fd, size))
    return std::nullopt;
  unsigned char head[kSniffLength] = {};
  const ssize_t got = ::pread(fd.fd, head, sizeof head, 0);
  if (got <= 0 || sniffFormat(head, std::size_t(got)) != expected)
    return std::nullopt; // the file changed since it was opened
  const int longest = std::max(displayedW, displayedH);
  const int shortest = std::max(1, std::min(displayedW, displayedH));
  // The loaders shrink both sides alike and round down: the short side of a thin image (1 x
  // 2048) would become zero, which libvips cannot make. Shrink no further than it allows.
  int shrink = 1;
  while (shrink < 8 && longest / (shrink * 2) >= longestSide && shortest / (shrink * 2) >= 1)
    shrink *= 2;
  const double scale =
      std::min(1.0, std::max(double(longestSide) / std::max(1, longest), 1.0 / shortest));
  auto load = [&] {
    VSource source = VSource::new_from_descriptor(fd.fd);
    VImage img;
    if (expected == Format::Jpeg)
      img = VImage::jpegload_source(source, VImage::option()
                                                ->set("fail_on", failOn(expected))
                                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                ->set("shrink", shrink));
    else if (expected == Format::WebP)
      img = VImage::webpload_source(source, VImage::option()
                                                ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                ->set("scale", scale));
    else
      img = loadFrom(expected, source, true);
    ownMetadata(img);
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
    return reduceToFit(img, longestSide).copy_memory();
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

VImage resizeTo(const VImage &in, int w, int h) {
  const double hs = double(w) / in.width();
  const double vs = double(h) / in.height();
  VImage img = resizeKeepingAlpha(
      in, hs, VImage::option()->set("vscale", vs)->set("kernel", VIPS_KERNEL_LANCZOS3));
  // Rounding inside libvips may miss the asked size by a pixel.
  if (img.width() != w || img.height() != h) {
    img = img.embed(0, 0, std::max(w, img.width()), std::max(h, img.height()),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY));
    img = img.extract_area(0, 0, w, h);
  }
  return img;
}

void ownMetadata(VImage &img) {
  char **names = vips_image_get_fields(img.get_image());
  if (!names)
    return;
  for (char **p = names; *p; ++p) {
    if (img.get_typeof(*p) != VIPS_TYPE_BLOB)
      continue;
    size_t len = 0;
    const void *data = nullptr;
    if (vips_image_get_blob(img.get_image(), *p, &data, &len) == 0 && data)
      vips_image_set_blob_copy(img.get_image(), *p, data, len);
  }
  g_strfreev(names);
}

ProfileFacts profileFacts(const VImage &img) {
  ProfileFacts facts;
  if (img.get_typeof(VIPS_META_ICC_NAME) == 0)
    return facts;
  size_t length = 0;
  const void *data = nullptr;
  if (vips_image_get_blob(img.get_image(), VIPS_META_ICC_NAME, &data, &length) != 0 || !data) {
    vips_error_clear();
    return facts;
  }
  facts.length = length;
  // An ICC profile opens with its own length, big-endian.
  if (length >= 4)
    facts.declared = be32(static_cast<const unsigned char *>(data));
  return facts;
}

QVImagePtr wrap(const VImage &pixels) {
  auto impl = std::make_shared<QVImage::Impl>();
  impl->width = pixels.width();
  impl->height = pixels.height();
  impl->pixels = pixels;
  impl->profile = profileFacts(pixels);
  return std::make_shared<QVImage>(impl);
}

} // namespace qvimage

using namespace qvimage;

std::optional<VImage> QVImage::Impl::decoded() {
  auto known = [this]() -> std::optional<std::optional<VImage>> {
    std::lock_guard lock(mutex);
    if (pixels)
      return pixels;
    if (decodeFailed || !path)
      return std::optional<VImage>();
    return std::nullopt; // still to decode
  };
  if (auto ready = known())
    return *ready;
  std::lock_guard decoding(decodeMutex);
  if (auto ready = known()) // decoded (or failed) by the call this one waited for
    return *ready;
  QVImageProblem why;
  std::optional<VImage> whole;
  Format loaded = Format::Unknown;
  countRead(*path, Read::wholeImage);
  std::optional<VImage> img = loadFile(*path, true, loaded, why);
  try {
    if (img && loaded == format) {
      VImage up = upright(*img);
      img.reset(); // the unrotated copy goes before anything else is allocated
      if (up.width() == width && up.height() == height)
        whole = up;
    }
  } catch (const vips::VError &) {
    vips_error_clear();
  } catch (const std::bad_alloc &) {
    why = failure(QVImageFailure::tooLarge, "too large: out of memory while decoding");
  }
  std::lock_guard lock(mutex);
  if (whole) {
    pixels = whole;
    return pixels;
  }
  problem =
      why ? why
          : failure(QVImageFailure::unreadable, "unreadable: the file changed since it was opened");
  decodeFailed = true; // a file that failed once (truncated, changed) is not read again
  return std::nullopt;
}

QVImage::QVImage(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

bool QVImage::startLibrary() {
  return qvimage::ensureVips();
}

std::int64_t QVImage::decodeMemoryLimit() {
  return gDecodeMemoryLimit.load();
}

std::int64_t QVImage::setDecodeMemoryLimit(std::int64_t bytes) {
  return gDecodeMemoryLimit.exchange(bytes);
}

std::shared_ptr<QVImage> QVImage::open(const std::filesystem::path &path, bool /*noTimeOut*/,
                                       QVImageProblem *problem) {
  QVImageProblem why;
  std::shared_ptr<QVImage> image = openFile(path, why);
  if (problem)
    *problem = why;
  return image;
}

QVDecodeCount QVImage::decodeCount(const std::filesystem::path &path) {
  DecodeTally &t = decodeTally();
  std::lock_guard lock(t.mutex);
  const auto it = t.counts.find(path);
  return it == t.counts.end() ? QVDecodeCount{} : it->second;
}

QVImageProblem QVImage::check(const std::filesystem::path &path) {
  QVImageProblem why;
  std::shared_ptr<QVImage> image = openFile(path, why);
  if (image && !image->decode())
    why = image->problem();
  return why;
}

QVImageProblem QVImage::problem() const {
  if (!impl_)
    return {};
  std::lock_guard lock(impl_->mutex);
  return impl_->problem;
}

std::shared_ptr<QVImage> QVImage::openFile(const std::filesystem::path &path,
                                           QVImageProblem &problem) {
  if (!ensureVips()) {
    problem = failure(QVImageFailure::unreadable, "unreadable: the image library cannot start");
    return nullptr;
  }
  Format format = Format::Unknown;
  countRead(path, Read::header);
  std::optional<VImage> header = loadFile(path, false, format, problem);
  if (!header)
    return nullptr;
  auto impl = std::make_shared<Impl>();
  impl->path = path;
  impl->format = format;
  impl->orientation = orientationOf(*header);
  impl->profile = profileFacts(*header);
  const bool swap = vips_image_get_orientation_swap(header->get_image()) != 0;
  impl->width = swap ? header->height() : header->width();
  impl->height = swap ? header->width() : header->height();
  if (format == Format::Psd) { // ImageMagick has decoded it already: keep the pixels
    countRead(path, Read::wholeImage);
    try {
      impl->pixels = upright(decodeByStrips(*header));
    } catch (const vips::VError &) {
      vips_error_clear();
      problem = failure(QVImageFailure::truncated, kTruncated);
      return nullptr;
    }
  }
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
    if (checkBudget(header, format))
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

bool QVImage::reducesOnLoad() const {
  return impl_ && impl_->path && (impl_->format == Format::Jpeg || impl_->format == Format::WebP);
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
  // that the crops later do not decode them again. When the loader could not shrink at all
  // (a copy more than half the size), decoding the file again would only repeat the decode of
  // the pixels in memory.
  const bool loaderShrinks = std::max(impl_->width, impl_->height) / 2 >= longestSide;
  const bool shrinkOnLoad = reducesOnLoad() && (loaderShrinks || !pixels);
  std::optional<VImage> small;
  if (shrinkOnLoad)
    small = reducedFromFile(*impl_->path, impl_->format, impl_->width, impl_->height, longestSide);
  if (!small && !pixels)
    pixels = impl_->decoded(); // the whole decode then tells whether the file is readable
  if (!small && pixels) {
    // From memory: a format without shrink-on-load, or a file gone since it was decoded.
    try {
      small = reduceToFit(*pixels, longestSide);
    } catch (const vips::VError &) {
      vips_error_clear();
    }
  }
  if (!small) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->pixels) {
      impl_->decodeFailed = true; // the file does not decode (truncated, corrupt)
      if (!impl_->problem)
        impl_->problem = failure(QVImageFailure::truncated, kTruncated);
    }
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
    VImage img = resizeTo(*px, w, h);
    return wrap(img);
  } catch (const vips::VError &) {
    vips_error_clear();
    return nullptr;
  }
}
