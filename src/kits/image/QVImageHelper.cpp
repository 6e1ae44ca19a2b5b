// SPDX-License-Identifier: Apache-2.0
// Geometry, crop, readable texts and the file writers of the imaging kit.
#include "kits/image/QVImageHelper.h"

#include "kits/common/FileUtils.h"
#include "kits/image/QVImageInternal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

using vips::VImage;

namespace {

double sane(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

} // namespace

double QVImageHelper::getRatio(const QSizeF &size) {
  if (!(size.width() > 0) || !(size.height() > 0))
    return 0;
  return size.width() / size.height();
}

QSizeF QVImageHelper::getCroppingSize(const QRectF &rect, double ratio, double zoom) {
  if (!std::isfinite(ratio) || ratio <= 0)
    ratio = 1; // a hand-edited list file can hold any number
  if (!std::isfinite(zoom) || zoom < 1)
    zoom = 1;
  const double rw = std::max(0.0, rect.width());
  const double rh = std::max(0.0, rect.height());
  if (rw <= 0 || rh <= 0)
    return QSizeF(0, 0);
  // Ratios are 32-bit floats: a size of the rect's own ratio must fill it exactly rather than
  // miss by a hundred-thousandth of a pixel, which would round a crop's output size down.
  constexpr double kSnap = 1e-6;
  double w = rw, h = rw / ratio;
  if (h > rh * (1 + kSnap)) {
    h = rh;
    w = rh * ratio;
    if (std::abs(w - rw) <= rw * kSnap)
      w = rw;
  } else if (std::abs(h - rh) <= rh * kSnap) {
    h = rh;
  }
  return QSizeF(w / zoom, h / zoom);
}

QRectF QVImageHelper::boundRect(const QRectF &bounds, const QRectF &rect) {
  auto place = [](double pos, double len, double lo, double boundLen) {
    if (len >= boundLen)
      return lo + (boundLen - len) * 0.5;
    return std::clamp(pos, lo, lo + boundLen - len);
  };
  const double x = place(sane(rect.x(), bounds.x()), rect.width(), bounds.x(), bounds.width());
  const double y = place(sane(rect.y(), bounds.y()), rect.height(), bounds.y(), bounds.height());
  return QRectF(x, y, rect.width(), rect.height());
}

QPointF QVImageHelper::boundPoint(const QPointF &point, const QRectF &rect,
                                  const QSizeF &insetSize) {
  auto place = [](double v, double lo, double len, double inset) {
    if (inset >= len)
      return lo + len * 0.5;
    return std::clamp(v, lo + inset * 0.5, lo + len - inset * 0.5);
  };
  const QPointF centre = rect.center();
  return QPointF(place(sane(point.x(), centre.x()), rect.x(), rect.width(), insetSize.width()),
                 place(sane(point.y(), centre.y()), rect.y(), rect.height(), insetSize.height()));
}

QPointF QVImageHelper::getCenter(const QRectF &rect) {
  return rect.center();
}

QRectF QVImageHelper::getNormalizedTo1Rect(const QRectF &boundsRect, const QRectF &innerRect) {
  if (!(boundsRect.width() > 0) || !(boundsRect.height() > 0))
    return QRectF();
  return QRectF((innerRect.x() - boundsRect.x()) / boundsRect.width(),
                (innerRect.y() - boundsRect.y()) / boundsRect.height(),
                innerRect.width() / boundsRect.width(), innerRect.height() / boundsRect.height());
}

QRectF QVImageHelper::getDenormalizedRect(const QRectF &boundsRect,
                                          const QRectF &normalizedTo1Rect) {
  return QRectF(boundsRect.x() + normalizedTo1Rect.x() * boundsRect.width(),
                boundsRect.y() + normalizedTo1Rect.y() * boundsRect.height(),
                normalizedTo1Rect.width() * boundsRect.width(),
                normalizedTo1Rect.height() * boundsRect.height());
}

QRect QVImageHelper::getPixelRect(const QRectF &rect, const QSize &imageSize) {
  const int W = imageSize.width(), H = imageSize.height();
  if (!rect.isValid() || W < 1 || H < 1)
    return {};
  const QRectF inside = rect.intersected(QRectF(0, 0, W, H));
  if (inside.isEmpty())
    return {};
  // Whole pixels: the size rounds on its own so that a crop placed at a fractional origin
  // keeps the size asked for; the origin then keeps the crop inside the image.
  const int w = std::clamp(int(std::lround(inside.width())), 1, W);
  const int h = std::clamp(int(std::lround(inside.height())), 1, H);
  const int x = std::clamp(int(std::lround(inside.x())), 0, W - w);
  const int y = std::clamp(int(std::lround(inside.y())), 0, H - h);
  return QRect(x, y, w, h);
}

QVImagePtr QVImageHelper::crop(const QVImagePtr &image, const QRectF &rect) {
  if (!image || !image->impl())
    return nullptr;
  const QRect px = getPixelRect(rect, QSize(image->width(), image->height()));
  if (px.isEmpty())
    return nullptr;
  std::optional<VImage> decoded = image->impl()->decoded();
  if (!decoded)
    return nullptr;
  try {
    return qvimage::wrap(decoded->extract_area(px.x(), px.y(), px.width(), px.height()));
  } catch (const vips::VError &) {
    vips_error_clear();
    return nullptr;
  }
}

std::string QVImageHelper::getReadableImageSize(const QSizeF &size) {
  return std::to_string(std::lround(size.width())) + " \u00d7 " +
         std::to_string(std::lround(size.height())) + " px";
}

std::string QVImageHelper::getReadableRatio(const QSizeF &size) {
  const double ratio = getRatio(size);
  if (!(ratio > 0) || !std::isfinite(ratio))
    return "";
  // A small whole-number pair when one matches closely (16:9, 3:2, 9:16), else a decimal.
  constexpr int kLargestTerm = 32;
  for (int b = 1; b <= kLargestTerm; ++b) {
    const double a = ratio * b;
    const long ai = std::lround(a);
    if (ai >= 1 && ai <= kLargestTerm && std::abs(ratio - double(ai) / b) < 5e-4 &&
        std::gcd(ai, long(b)) == 1)
      return std::to_string(ai) + ":" + std::to_string(b);
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, ratio, std::chars_format::fixed, 2);
  std::string text(buf, res.ptr);
  while (!text.empty() && text.back() == '0')
    text.pop_back();
  if (!text.empty() && text.back() == '.')
    text.pop_back();
  return text + ":1";
}

namespace {

using Kind = QVImageHelper::FileKind;

// What a writer does with the embedded profile.
enum class ProfilePlan { keep, toSrgb, drop };

ProfilePlan profilePlan(const qvimage::ProfileFacts &facts, Kind kind) {
  if (facts.length == 0)
    return ProfilePlan::keep;
  // A profile cut short (its header says more than it holds) describes nothing reliably, and
  // writers would store it broken.
  if (!facts.whole())
    return ProfilePlan::drop;
  if (kind == Kind::jpeg && facts.length > QVImageHelper::kJpegMaxProfile)
    return ProfilePlan::toSrgb;
  return ProfilePlan::keep;
}

std::string megabytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  return text;
}

// The XMP packet with its orientation (attribute or element form, one digit) set to 1.
std::string uprightXmp(std::string xmp) {
  auto reset = [&xmp](const std::string &open, const std::string &close) {
    for (std::size_t at = xmp.find(open); at != std::string::npos; at = xmp.find(open, at + 1)) {
      const std::size_t digit = at + open.size();
      if (digit < xmp.size() && xmp[digit] >= '0' && xmp[digit] <= '9' &&
          xmp.compare(digit + 1, close.size(), close) == 0)
        xmp[digit] = '1';
    }
  };
  reset("tiff:Orientation=\"", "\"");
  reset("<tiff:Orientation>", "</tiff:Orientation>");
  return xmp;
}

// Metadata of a crop that is made to be shared: the ICC profile and EXIF/XMP stay, the
// orientation is reset (the pixels are upright), the GPS position and the embedded thumbnail
// of the whole source go; so does a damaged profile.
VImage exportMetadata(const VImage &in, ProfilePlan plan) {
  VImage img = in.copy();
  if (plan == ProfilePlan::drop)
    img.remove(VIPS_META_ICC_NAME);
  if (char **names = vips_image_get_fields(img.get_image())) {
    for (char **p = names; *p; ++p) {
      const char *name = *p;
      if (std::strncmp(name, "exif-ifd3-", 10) == 0 || std::strncmp(name, "exif-ifd1-", 10) == 0 ||
          std::strcmp(name, "jpeg-thumbnail-data") == 0 ||
          std::strcmp(name, "exif-ifd0-Orientation") == 0)
        img.remove(name);
    }
    g_strfreev(names);
  }
  img.set(VIPS_META_ORIENTATION, 1);
  if (img.get_typeof(VIPS_META_XMP_NAME) != 0) {
    size_t len = 0;
    const void *data = img.get_blob(VIPS_META_XMP_NAME, &len);
    std::string xmp(static_cast<const char *>(data), len);
    if (xmp.find("GPSL") != std::string::npos) {
      // XMP can repeat the position (exif:GPSLatitude...): without a full XMP parser the
      // safe choice is to drop that packet.
      img.remove(VIPS_META_XMP_NAME);
    } else {
      const std::string fixed = uprightXmp(xmp);
      if (fixed != xmp)
        vips_image_set_blob_copy(img.get_image(), VIPS_META_XMP_NAME, fixed.data(), fixed.size());
    }
  }
  return img;
}

double whiteOf(const VImage &img) {
  return img.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
}

// Pixels a writer can take, in the source's own colour space wherever the format allows, so the
// embedded profile still describes them.
VImage exportPixels(const VImage &in, Kind kind, ProfilePlan plan) {
  VImage img = in;
  if (kind == Kind::jpeg) {
    if (vips_image_hasalpha(img.get_image()))
      img = img.flatten(VImage::option()->set("background", std::vector<double>{whiteOf(img)}));
    if (plan == ProfilePlan::toSrgb) {
      // The profile does not fit: the pixels are taken out of it into sRGB, whose own profile
      // (a few kilobytes) libvips attaches.
      try {
        img = img.icc_transform("srgb", VImage::option()->set("embedded", true));
      } catch (const vips::VError &) {
        vips_error_clear(); // one lcms cannot read: the plain sRGB conversion, no profile
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
        img.remove(VIPS_META_ICC_NAME);
      }
    }
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK && img.bands() > 4)
      img = img.extract_band(0, VImage::option()->set("n", 4));
    if (img.format() == VIPS_FORMAT_USHORT)
      img = img.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    else if (img.format() != VIPS_FORMAT_UCHAR)
      img = img.cast(VIPS_FORMAT_UCHAR);
    if (img.bands() == 2) // grey with alpha that flatten did not recognise
      img = img.extract_band(0);
  } else if (kind == Kind::png) {
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK) {
      // PNG holds no CMYK: convert with the embedded profile (or libvips' own CMYK profile).
      try {
        img = img.icc_transform("srgb", VImage::option()->set("embedded", true));
      } catch (const vips::VError &) {
        vips_error_clear();
        img = in.colourspace(VIPS_INTERPRETATION_sRGB);
      }
    }
    if (img.format() != VIPS_FORMAT_UCHAR && img.format() != VIPS_FORMAT_USHORT)
      img = img.cast(VIPS_FORMAT_UCHAR);
  }
  return img;
}

// Where an encoder writes: an unnamed file in the destination folder (O_TMPFILE), given its
// name only once complete, so a process killed during the encode leaves nothing behind; or,
// where the file system has no unnamed files, a hidden temporary name that is renamed.
struct Output {
  int fd = -1;
  bool unnamed = false;
  std::filesystem::path tmp;
};

bool openOutput(const std::filesystem::path &url, Output &out) {
  // Naming an unnamed file later goes through /proc (linking a bare descriptor needs a
  // privilege): without /proc, the named scheme.
  static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
  const FUTempFile file = fu_createTempFileBeside(url, procMounted);
  out.fd = file.fd;
  out.unnamed = file.fd >= 0 && file.path.empty();
  out.tmp = file.path;
  return out.fd >= 0;
}

// Gives the complete unnamed file fd the name path; false with errno EEXIST when path exists.
bool linkUnnamed(int fd, const std::filesystem::path &path) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  // No /proc: linking the descriptor itself needs CAP_DAC_READ_SEARCH.
  const int saved = errno;
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
    return true;
  if (errno != EEXIST)
    errno = saved;
  return false;
}

bool publishUnnamed(int fd, const std::filesystem::path &url, bool exclusive) {
  if (::fsync(fd) != 0)
    return false;
  bool ok = linkUnnamed(fd, url);
  if (!ok && errno == EEXIST && !exclusive) {
    // Replacing: a name of our own first, then a rename over the old file (one step for
    // readers). The hidden name exists only between these two calls.
    for (int attempt = 0; attempt < 16 && !ok; ++attempt) {
      const std::filesystem::path tmp = fu_makeTempPathBeside(url);
      if (linkUnnamed(fd, tmp)) {
        ok = ::rename(tmp.c_str(), url.c_str()) == 0;
        if (!ok) {
          const int saved = errno;
          ::unlink(tmp.c_str());
          errno = saved;
          return false;
        }
      } else if (errno != EEXIST) {
        return false;
      }
    }
  }
  if (ok) {
    // The new name is made durable too.
    const std::filesystem::path folder = url.has_parent_path() ? url.parent_path() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return ok;
}

bool write(const QVImagePtr &image, const std::filesystem::path &url, bool exclusive, Kind kind,
           int quality) {
  if (!image || !image->impl() || url.empty() || !url.has_filename())
    return false;
  std::optional<VImage> px = image->impl()->decoded();
  if (!px)
    return false;
  Output out;
  if (!openOutput(url, out))
    return false;
  bool ok = false;
  try {
    const ProfilePlan plan = profilePlan(qvimage::profileFacts(*px), kind);
    VImage img = exportPixels(exportMetadata(*px, plan), kind, plan);
    vips::VTarget target = vips::VTarget::new_to_descriptor(out.fd);
    switch (kind) {
    case Kind::jpeg:
      img.jpegsave_target(target, VImage::option()->set("Q", quality));
      break;
    case Kind::png:
      img.pngsave_target(target);
      break;
    case Kind::tiff:
      // Uncompressed: the fastest lossless choice by far (LZW and deflate cost 10-50 times
      // the time for a third to a half of the size).
      img.tiffsave_target(target,
                          VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE));
      break;
    }
    ok = true;
  } catch (const vips::VError &) {
    vips_error_clear();
  }
  if (!out.unnamed) {
    ok = (::close(out.fd) == 0) && ok;
    if (!ok) {
      ::unlink(out.tmp.c_str()); // a failed encode leaves no half file
      return false;
    }
    // With exclusive, the file system decides who gets the name: no two writers share a file.
    return fu_publishFile(out.tmp, url, exclusive);
  }
  ok = ok && publishUnnamed(out.fd, url, exclusive);
  const int saved = errno;
  ok = (::close(out.fd) == 0) && ok; // an unnamed file that was not linked is gone now
  errno = saved;
  return ok;
}

} // namespace

std::string QVImageHelper::colourChange(const QVImagePtr &image, FileKind kind) {
  if (!image || !image->impl())
    return {};
  const qvimage::ProfileFacts facts = image->impl()->profile;
  switch (profilePlan(facts, kind)) {
  case ProfilePlan::keep:
    return {};
  case ProfilePlan::toSrgb:
    return "converted to sRGB: the ICC profile (" + megabytes(facts.length) +
           ") is larger than a JPEG file holds (" + megabytes(kJpegMaxProfile) + ")";
  case ProfilePlan::drop:
    return "ICC profile left out: it is damaged (" + std::to_string(facts.length) +
           " bytes of the " + std::to_string(facts.declared) + " its header gives)";
  }
  return {};
}

bool QVImageHelper::saveToJpeg(const QVImagePtr &image, double quality,
                               const std::filesystem::path &url, bool exclusive) {
  if (!std::isfinite(quality))
    quality = 0.9;
  const int q = std::clamp(int(std::lround(quality * 100.0)), 1, 100);
  return write(image, url, exclusive, Kind::jpeg, q);
}

bool QVImageHelper::saveToPNG(const QVImagePtr &image, const std::filesystem::path &url,
                              bool exclusive) {
  return write(image, url, exclusive, Kind::png, 0);
}

bool QVImageHelper::saveToTIFF(const QVImagePtr &image, const std::filesystem::path &url,
                               bool exclusive) {
  return write(image, url, exclusive, Kind::tiff, 0);
}
