// Reads no more than the header, through the same first-bytes sniffing and the same
// format-specific loaders as the imaging kit, so no other delegate ever sees the file.
#include "session/FCImageCheck.h"

#include "kits/image/QVImageInternal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

std::string tooLarge(std::int64_t w, std::int64_t h) {
  return "too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (the limit is " +
         std::to_string(QVImage::kMaxPixels / 1'000'000) + " megapixels)";
}

bool allowed(std::int64_t w, std::int64_t h) {
  return w > 0 && h > 0 && w <= QVImage::kMaxPixels && h <= QVImage::kMaxPixels &&
         w * h <= QVImage::kMaxPixels;
}

} // namespace

std::string fcImageCheck_whyNotAnImage(const std::filesystem::path &path) {
  using qvimage::Format;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::string("unreadable: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode))
    return "unreadable: is a folder";
  if (!S_ISREG(st.st_mode))
    return "unreadable: not a regular file";
  Fd fd;
  fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd.fd < 0)
    return std::string("unreadable: ") + std::strerror(errno);
  if (st.st_size == 0)
    return "not an image: empty file";
  unsigned char head[qvimage::kSniffLength] = {};
  const ssize_t got = ::pread(fd.fd, head, sizeof head, 0);
  if (got < 0)
    return std::string("unreadable: ") + std::strerror(errno);
  const Format format = qvimage::sniffFormat(head, std::size_t(got));
  if (format == Format::Unknown)
    return "not an image: unknown format";
  if (format == Format::Psd) {
    // Signature, version, 6 reserved bytes, channels, then height and width (big endian).
    if (got < 26)
      return "not an image: damaged header";
    auto be32 = [&](int at) {
      return (std::int64_t(head[at]) << 24) | (std::int64_t(head[at + 1]) << 16) |
             (std::int64_t(head[at + 2]) << 8) | std::int64_t(head[at + 3]);
    };
    const std::int64_t h = be32(14), w = be32(18);
    if (w <= 0 || h <= 0)
      return "not an image: damaged header";
    return allowed(w, h) ? "not an image: truncated or corrupt data" : tooLarge(w, h);
  }
  if (!qvimage::ensureVips())
    return "not an image: the image library cannot start";
  try {
    vips::VSource source = vips::VSource::new_from_descriptor(fd.fd);
    // Only the size is wanted here, so the header is read as leniently as libvips allows.
    vips::VOption *options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_NONE);
    vips::VImage img;
    switch (format) {
    case Format::Jpeg:
      img = vips::VImage::jpegload_source(source, options);
      break;
    case Format::Png:
      img = vips::VImage::pngload_source(source, options);
      break;
    case Format::Tiff:
      img = vips::VImage::tiffload_source(source, options);
      break;
    case Format::Heif:
      img = vips::VImage::heifload_source(source, options);
      break;
    case Format::WebP:
      img = vips::VImage::webpload_source(source, options);
      break;
    default:
      delete options;
      return "not an image: unknown format";
    }
    if (!allowed(img.width(), img.height()))
      return tooLarge(img.width(), img.height());
  } catch (const vips::VError &) {
    vips_error_clear();
    return "not an image: damaged header";
  }
  return "not an image: truncated or corrupt data";
}
