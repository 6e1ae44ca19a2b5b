// Small images made by the tests themselves (libvips), written into a test's own folder.
#pragma once

#include "kits/image/QVImageInternal.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {

// An 8-bit sRGB image whose red channel is x and green channel is y (modulo 256), blue 100,
// so every pixel tells where it came from.
inline vips::VImage coordinates(int w, int h) {
  qvimage::ensureVips();
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage rgb = vips::VImage::bandjoin(std::vector<vips::VImage>{xy.extract_band(0) % 256,
                                                                      xy.extract_band(1) % 256,
                                                                      xy.extract_band(0) * 0 + 100})
                         .cast(VIPS_FORMAT_UCHAR);
  return rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A flat image of one colour (bands values, 8-bit unless the format says otherwise).
inline vips::VImage flat(int w, int h, const std::vector<double> &colour,
                         VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB,
                         VipsBandFormat format = VIPS_FORMAT_UCHAR) {
  qvimage::ensureVips();
  vips::VImage img = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 1)) + colour;
  return img.cast(format).copy(vips::VImage::option()->set("interpretation", interpretation));
}

// Encodes with a libvips saver chosen by suffix, such as ".jpg[Q=90]" or ".png".
inline std::string encode(const vips::VImage &img, const char *suffix) {
  void *buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(suffix, &buf, &len);
  std::string out(static_cast<const char *>(buf), len);
  g_free(buf);
  return out;
}

inline void writeFile(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads a file for checking what a writer wrote, with libvips directly.
inline vips::VImage loadForCheck(const std::filesystem::path &path) {
  qvimage::ensureVips();
  return vips::VImage::new_from_file(path.c_str()).copy_memory();
}

// Per-band mean of a rectangle of an image converted to 8-bit sRGB.
inline std::vector<double> meanColour(const vips::VImage &img, int x, int y, int w, int h) {
  vips::VImage rgb = qvimage::toSrgb8(img, false, true).extract_area(x, y, w, h);
  std::vector<double> out;
  for (int b = 0; b < rgb.bands(); ++b)
    out.push_back(rgb.extract_band(b).avg());
  return out;
}

// A test with a folder of its own, and files put into it.
struct FolderTest : ::testing::Test {
  QTemporaryDir dir;
  std::filesystem::path file(const std::string &name) const {
    return std::filesystem::path(dir.path().toStdString()) / name;
  }
  std::filesystem::path put(const std::string &name, const std::string &bytes) const {
    const std::filesystem::path p = file(name);
    writeFile(p, bytes);
    return p;
  }
};

} // namespace fixtures
