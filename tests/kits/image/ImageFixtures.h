// SPDX-License-Identifier: Apache-2.0
// Small images made by the tests themselves (libvips), written into a test's own folder.
#pragma once

#include "kits/image/QVImageInternal.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// The embedded ICC profile of img, as bytes; empty when it has none.
inline std::string profileOf(const vips::VImage &img) {
  if (img.get_typeof(VIPS_META_ICC_NAME) == 0)
    return {};
  size_t len = 0;
  const void *data = img.get_blob(VIPS_META_ICC_NAME, &len);
  return std::string(static_cast<const char *>(data), len);
}

// libvips' own sRGB profile with a private tag of padding appended, so that it is still a
// profile colour management reads, of total bytes.
inline std::string paddedProfile(std::size_t total) {
  const vips::VImage tagged =
      coordinates(8, 8).icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb"));
  std::string icc = profileOf(tagged);
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(icc[at])) << 24 |
           std::uint32_t(std::uint8_t(icc[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(icc[at + 2])) << 8 | std::uint32_t(std::uint8_t(icc[at + 3]));
  };
  const auto put32 = [](std::string &s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      s[at + std::size_t(i)] = char(v >> (24 - 8 * i));
  };
  const std::uint32_t count = be32(128);
  // One more tag entry (12 bytes) moves every tag's data along by as much.
  for (std::uint32_t i = 0; i < count; ++i)
    put32(icc, 132 + 12 * i + 4, be32(132 + 12 * i + 4) + 12);
  icc.insert(132 + 12 * count, std::string(12, '\0'));
  put32(icc, 128, count + 1);
  icc.resize((icc.size() + 3) / 4 * 4, '\0');
  const std::size_t at = icc.size();
  std::string tag = "zzzz";
  tag.resize(8, '\0');
  for (std::size_t i = 0; at + tag.size() < total; ++i)
    tag.push_back(char(i * 7 % 251)); // not all zeros, so that a cut shows
  std::memcpy(&icc[132 + 12 * count], "zzzz", 4);
  put32(icc, 132 + 12 * count + 4, std::uint32_t(at));
  put32(icc, 132 + 12 * count + 8, std::uint32_t(tag.size()));
  icc += tag;
  put32(icc, 0, std::uint32_t(icc.size()));
  return icc;
}

inline vips::VImage withProfile(const vips::VImage &in, const std::string &icc) {
  vips::VImage img = in.copy();
  vips_image_set_blob_copy(img.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
  return img;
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
