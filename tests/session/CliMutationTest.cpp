// SPDX-License-Identifier: Apache-2.0
// tavolux-cli against damaged photos: a few hundred deterministic mutations (truncations,
// flipped bytes, headers that claim huge sizes, appended and zeroed data) of small sound files
// in every format the loader sniffs (JPEG, PNG, TIFF, WebP, HEIF, AVIF, PSD), fed in a few
// batches, in one process (--jobs 1) and with worker processes. Whatever the input: no crash
// or signal, no hang past a generous bound, exit status 0 or 1, every input accounted for by
// name, and nothing in the destination but whole crops.
#include "session/CliRun.h"
#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vips/vips8>

namespace {

using namespace sessionfx;
using Json = nlohmann::json;

// --- Sound base files ---

void put16be(std::string &s, std::size_t at, std::uint32_t v) {
  s[at] = char(v >> 8);
  s[at + 1] = char(v);
}
void put32be(std::string &s, std::size_t at, std::uint32_t v) {
  put16be(s, at, v >> 16);
  put16be(s, at + 2, v & 0xFFFF);
}
void put16le(std::string &s, std::size_t at, std::uint32_t v) {
  s[at] = char(v);
  s[at + 1] = char(v >> 8);
}
void put32le(std::string &s, std::size_t at, std::uint32_t v) {
  put16le(s, at, v & 0xFFFF);
  put16le(s, at + 2, v >> 16);
}

// A plain RGB PSD (no layers, raw planar data), which libvips cannot write.
std::string makePsd(const vips::VImage &rgb) {
  const int w = rgb.width(), h = rgb.height();
  std::string psd("8BPS", 4);
  psd += std::string("\x00\x01", 2) + std::string(6, '\0'); // version 1, reserved
  std::string header(16, '\0');
  put16be(header, 0, 3); // channels
  put32be(header, 2, std::uint32_t(h));
  put32be(header, 6, std::uint32_t(w));
  put16be(header, 10, 8); // depth
  put16be(header, 12, 3); // RGB
  psd += header.substr(0, 14);
  psd += std::string(12, '\0');  // colour mode, resources, layers: all empty
  psd += std::string("\0\0", 2); // raw data
  std::size_t size = 0;
  const vips::VImage u8 = rgb.cast(VIPS_FORMAT_UCHAR);
  auto *pixels = static_cast<unsigned char *>(u8.write_to_memory(&size));
  for (int band = 0; band < 3; ++band)
    for (std::size_t i = std::size_t(band); i < size; i += 3)
      psd += char(pixels[i]);
  g_free(pixels);
  return psd;
}

struct Base {
  std::string format; // also the file extension
  std::string bytes;
};

std::vector<Base> makeBases(const fs::path &work, std::vector<std::string> &missing) {
  // The imaging kit starts libvips on first use; the test's own calls come after.
  const fs::path sound = fs::path(TAVOLUX_TEST_DATA) / "exif6_hopper_small.jpg";
  if (!QVImage::open(sound, true))
    return {};
  const vips::VImage source =
      vips::VImage::new_from_file((fs::path(TAVOLUX_TEST_DATA) / "exif6_hopper_small.jpg").c_str())
          .autorot();
  std::vector<Base> bases;
  bases.push_back({"jpg", readFile(fs::path(TAVOLUX_TEST_DATA) / "exif6_hopper_small.jpg")});
  for (const std::string format : {"png", "tif", "webp", "heic", "avif"}) {
    const fs::path path = work / ("base." + format);
    try {
      source.write_to_file(path.c_str());
      bases.push_back({format, readFile(path)});
    } catch (const vips::VError &e) {
      missing.push_back(format + " (" + e.what() + ")");
    }
  }
  bases.push_back({"psd", makePsd(source)});
  return bases;
}

// --- Mutations ---

// Rewrites the dimensions in the header of a base file; false when the format's header was
// not found.
bool claimSize(const std::string &format, std::string &s, std::uint32_t w, std::uint32_t h) {
  if (format == "jpg") {
    for (std::size_t i = 2; i + 9 < s.size(); ++i)
      if (std::uint8_t(s[i]) == 0xFF && (std::uint8_t(s[i + 1]) & 0xF0) == 0xC0 &&
          std::uint8_t(s[i + 1]) != 0xC4 && std::uint8_t(s[i + 1]) != 0xC8 &&
          std::uint8_t(s[i + 1]) != 0xCC) {
        put16be(s, i + 5, std::min<std::uint32_t>(h, 65535));
        put16be(s, i + 7, std::min<std::uint32_t>(w, 65535));
        return true;
      }
    return false;
  }
  if (format == "png") {
    put32be(s, 16, w);
    put32be(s, 20, h);
    put32be(s, 29, crc32(s.substr(12, 17))); // a sound checksum, so only the size lies
    return true;
  }
  if (format == "psd") {
    put32be(s, 14, h);
    put32be(s, 18, w);
    return true;
  }
  if (format == "tif") {
    const bool le = s[0] == 'I';
    auto get16 = [&](std::size_t at) {
      return le ? std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8
                : std::uint32_t(std::uint8_t(s[at])) << 8 | std::uint32_t(std::uint8_t(s[at + 1]));
    };
    auto get32 = [&](std::size_t at) {
      return le ? get16(at) | get16(at + 2) << 16 : get16(at) << 16 | get16(at + 2);
    };
    const std::size_t ifd = get32(4);
    if (ifd + 2 > s.size())
      return false;
    const std::uint32_t count = get16(ifd);
    for (std::uint32_t k = 0; k < count && ifd + 2 + 12 * (k + 1) <= s.size(); ++k) {
      const std::size_t entry = ifd + 2 + 12 * k;
      const std::uint32_t tag = get16(entry), type = get16(entry + 2);
      if (tag != 256 && tag != 257)
        continue;
      const std::uint32_t v = tag == 256 ? w : h;
      if (type == 3) // SHORT
        le ? put16le(s, entry + 8, std::min<std::uint32_t>(v, 65535))
           : put16be(s, entry + 8, std::min<std::uint32_t>(v, 65535));
      else
        le ? put32le(s, entry + 8, v) : put32be(s, entry + 8, v);
    }
    return true;
  }
  if (format == "webp") {
    const std::size_t vp8x = s.find("VP8X");
    if (vp8x != std::string::npos && vp8x + 18 <= s.size()) {
      s[vp8x + 12] = char((w - 1) & 0xFF);
      s[vp8x + 13] = char(((w - 1) >> 8) & 0xFF);
      s[vp8x + 14] = char(((w - 1) >> 16) & 0xFF);
      s[vp8x + 15] = char((h - 1) & 0xFF);
      s[vp8x + 16] = char(((h - 1) >> 8) & 0xFF);
      s[vp8x + 17] = char(((h - 1) >> 16) & 0xFF);
      return true;
    }
    const std::size_t vp8 = s.find("VP8 ");
    if (vp8 != std::string::npos && vp8 + 18 <= s.size()) {
      put16le(s, vp8 + 14, std::min<std::uint32_t>(w, 16383));
      put16le(s, vp8 + 16, std::min<std::uint32_t>(h, 16383));
      return true;
    }
    return false;
  }
  // HEIF and AVIF: the image spatial extents box.
  const std::size_t ispe = s.find("ispe");
  if (ispe == std::string::npos || ispe + 16 > s.size())
    return false;
  put32be(s, ispe + 8, w);
  put32be(s, ispe + 12, h);
  return true;
}

struct Input {
  std::string name; // file name in the input folder
  std::string bytes;
};

std::vector<Input> mutate(const Base &base) {
  std::vector<Input> out;
  const std::string &b = base.bytes;
  auto add = [&](const std::string &what, std::string bytes) {
    out.push_back({base.format + "-" + what + "." + base.format, std::move(bytes)});
  };
  // Truncations: inside the signature, the header, the data, one byte short.
  for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(8), std::size_t(16),
                          std::size_t(40), std::size_t(100)})
    if (cut < b.size())
      add("cut" + std::to_string(cut), b.substr(0, cut));
  for (int percent : {10, 25, 50, 75, 90, 97})
    add("cut" + std::to_string(percent) + "pc", b.substr(0, b.size() * percent / 100));
  add("cut-1", b.substr(0, b.size() - 1));
  // Flipped bytes: in the header, and anywhere.
  std::mt19937 random(std::uint32_t(std::hash<std::string>{}(base.format)));
  for (int k = 0; k < 30; ++k) {
    std::string s = b;
    const std::size_t span = k < 15 ? std::min<std::size_t>(s.size(), 256) : s.size();
    const int flips = 1 + k % 8;
    for (int f = 0; f < flips; ++f)
      s[random() % span] ^= char(1 + random() % 255);
    add("flip" + std::to_string(k), std::move(s));
  }
  // Headers that claim huge (and thin) images over the small image's data.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> claims = {
      {65500, 65500}, {17000, 17000}, {1, 65500}, {65500, 1}, {40000, 2}, {1, 2048}};
  for (const auto &[w, h] : claims) {
    std::string s = b;
    if (claimSize(base.format, s, w, h))
      add("claim" + std::to_string(w) + "x" + std::to_string(h), std::move(s));
  }
  // Sound data followed by rubbish, and a run of zeros over the middle.
  add("tail", b + std::string(4096, '\x5A'));
  std::string zeroed = b;
  std::fill(zeroed.begin() + long(b.size() / 3), zeroed.begin() + long(b.size() / 2), '\0');
  add("zeroed", std::move(zeroed));
  return out;
}

// --- Running the command line ---

// A crop decodes to its last pixel, without a warning.
bool decodesWhole(const fs::path &file) {
  try {
    const vips::VImage image = vips::VImage::new_from_file(
        file.c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
    (void)image.avg();
    return true;
  } catch (const vips::VError &) {
    return false;
  }
}

TEST(CliMutationTest, DamagedPhotosNeverCrashHangOrLeaveDebris) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path root(dir.path().toStdString());
  std::vector<std::string> missing;
  const std::vector<Base> bases = makeBases(root, missing);
  for (const std::string &m : missing)
    std::cout << "[ mutation ] no base file for " << m << "\n";

  std::vector<Input> inputs;
  for (const Base &base : bases)
    for (Input &input : mutate(base))
      inputs.push_back(std::move(input));
  ASSERT_GE(inputs.size(), 200u);

  // A few batches: each a folder of its own, run once in one process and once with workers.
  constexpr std::size_t kBatch = 120;
  const int bound = 1500; // seconds for one batch; the sanitizer build is slow
  std::map<std::string, int> statuses;
  int runs = 0, crashes = 0, hangs = 0;
  std::vector<std::string> failures;
  for (std::size_t first = 0; first < inputs.size(); first += kBatch) {
    const fs::path in = root / ("in" + std::to_string(first / kBatch));
    fs::create_directories(in);
    std::set<std::string> names;
    for (std::size_t i = first; i < std::min(inputs.size(), first + kBatch); ++i) {
      writeFile(in / inputs[i].name, inputs[i].bytes);
      names.insert((in / inputs[i].name).string());
    }
    for (const char *jobs : {"1", "2"}) {
      const fs::path out = root / ("out" + std::to_string(first / kBatch) + "-" + jobs);
      const std::vector<std::string> args = {"--json", "--quiet",    "--jobs",
                                             jobs,     "--formats",  "sqr,16x9",
                                             "--out",  out.string(), in.string()};
      const clirun::Run o = clirun::run(args, {bound, {}, {}});
      ++runs;
      const std::string label = in.filename().string() + " --jobs " + jobs;
      if (o.hung) {
        ++hangs;
        failures.push_back(label + ": no end within " + std::to_string(bound) + " s");
        continue;
      }
      if (o.signalled) {
        ++crashes;
        failures.push_back(label + ": ended by signal " + std::to_string(o.signal) + "\n" +
                           o.err.substr(o.err.size() > 4000 ? o.err.size() - 4000 : 0));
      } else {
        ++statuses[std::to_string(o.status)];
        if (o.status != 0 && o.status != 1)
          failures.push_back(label + ": exit status " + std::to_string(o.status) + "\n" + o.err);
      }

      // Every input is accounted for: a crop or a failure names it.
      std::set<std::string> named, failed, cropFiles;
      std::size_t start = 0, eol;
      while ((eol = o.out.find('\n', start)) != std::string::npos) {
        const Json j = Json::parse(o.out.substr(start, eol - start), nullptr, false);
        start = eol + 1;
        if (j.is_discarded() || !j.contains("source"))
          continue;
        named.insert(j["source"].get<std::string>());
        if (j.contains("error"))
          failed.insert(j["source"].get<std::string>());
        else if (j.contains("file") && j["file"].is_string())
          cropFiles.insert(fs::path(j["file"].get<std::string>()).filename().string());
      }
      // Files are taken in name order: after a crash, the first one without a record is the
      // one that was being worked on.
      for (const std::string &name : names)
        if (!named.count(name)) {
          failures.push_back(label + ": " + name + " named in no record");
          if (o.signalled)
            break;
        }
      if (o.status == 1 && failed.empty())
        failures.push_back(label + ": exit status 1 without a failed file named");
      if (o.status == 0 && !failed.empty())
        failures.push_back(label + ": exit status 0 with failed files");

      // The destination holds the reported crops, whole, and nothing else.
      for (const fs::path &file : filesIn(out)) {
        const std::string name = file.filename().string();
        if (!cropFiles.count(name))
          failures.push_back(label + ": " + name + " in the destination but not reported");
        else if (!decodesWhole(out / file))
          failures.push_back(label + ": " + name + " is not a whole crop");
      }
      std::error_code ec;
      for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        if (!it->is_regular_file())
          failures.push_back(label + ": " + it->path().filename().string() + " is no file");
    }
  }

  std::string summary = "inputs " + std::to_string(inputs.size()) + ", runs " +
                        std::to_string(runs) + ", crashes " + std::to_string(crashes) + ", hangs " +
                        std::to_string(hangs) + ", exit statuses";
  for (const auto &[status, count] : statuses)
    summary += " " + status + ":" + std::to_string(count);
  std::cout << "[ mutation ] " << summary << "\n";
  RecordProperty("summary", summary);
  std::string all;
  for (const std::string &f : failures)
    all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " problems:\n" << all;
}

} // namespace
