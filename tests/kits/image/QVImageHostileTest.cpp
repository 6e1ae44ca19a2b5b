// SPDX-License-Identifier: Apache-2.0
// Hostile and awkward files: every one is refused with its reason or processed, never a crash,
// a hang or an allocation beyond the decode limit. The files are made here, small; the huge
// ones are sparse or claim their size in a patched header.
#include "kits/image/ImageFixtures.h"
#include "kits/image/QVImageHelper.h"
#include "kits/image/QVImageLoader.h"
#include "support/ImageBytes.h"

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

struct HostileTest : fixtures::FolderTest {};

// The loader's answer, waited for without pumping events.
QVImagePtr loadAsync(const fs::path &path) {
  auto done = std::make_shared<std::promise<QVImagePtr>>();
  QVImageLoader::load(path, [done](QVImagePtr image) { done->set_value(std::move(image)); });
  auto future = done->get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return nullptr;
  return future.get();
}

std::string psdOf(const VImage &img) {
  VipsBlob *blob = img.magicksave_buffer(VImage::option()->set("format", "psd"));
  std::string out(static_cast<const char *>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

using TestEnv::withJpegSize;

// A PNG of img whose header claims w x h.
std::string pngClaiming(const VImage &img, std::uint32_t w, std::uint32_t h) {
  return TestEnv::withPngSize(fixtures::encode(img, ".png"), w, h);
}

// A photograph-like image (noise compresses badly, so cuts fall inside the pixel data).
VImage noise(int w, int h, int bands = 3) {
  std::vector<VImage> b;
  for (int i = 0; i < bands; ++i)
    b.push_back(VImage::gaussnoise(w, h, VImage::option()->set("mean", 128.0)->set("sigma", 60.0)));
  return VImage::bandjoin(b)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

TEST_F(HostileTest, LoaderCompletesOnceEvenWhenItsWorkThrows) {
  const fs::path ok = put("ok.jpg", fixtures::encode(fixtures::coordinates(32, 24), ".jpg"));
  // A completion that throws: the worker catches it (an exception leaving a thread ends the
  // process) and does not call it a second time.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::promise<void>>();
  QVImageLoader::load(ok, [calls, done](QVImagePtr) {
    if (calls->fetch_add(1) == 0)
      done->set_value();
    throw std::runtime_error("the caller failed");
  });
  ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls->load(), 1);
}

TEST_F(HostileTest, HugeSparsePsdIsRefusedAsTooLargeWithoutBeingRead) {
  // A sound 100 x 100 PSD header in front of 64 GB of holes.
  const fs::path p = put("sparse.psd", psdOf(noise(100, 100)));
  ASSERT_EQ(::truncate(p.c_str(), off_t(64) << 30), 0);
  QVImageProblem why;
  EXPECT_EQ(QVImage::open(p, true, &why), nullptr);
  EXPECT_EQ(why.kind, QVImageFailure::tooLarge);
  EXPECT_NE(why.reason.find("too large"), std::string::npos) << why.reason;
  EXPECT_EQ(QVImage::check(p).kind, QVImageFailure::tooLarge);
  EXPECT_EQ(loadAsync(p), nullptr);
  // The same file at its own size opens: the limit is the file's size, not its header.
  const fs::path small = put("small.psd", psdOf(noise(100, 100)));
  const QVImagePtr image = QVImage::open(small);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 100);
}

TEST_F(HostileTest, DecodeMemoryIsBoundedInBytesNotPixels) {
  // Headers claim the size; nothing is decoded to tell. Same pixel count, 1 to 8 bytes each.
  const VImage grey = fixtures::flat(8, 8, {90}, VIPS_INTERPRETATION_B_W);
  const VImage rgba16 = fixtures::flat(8, 8, {1000, 2000, 3000, 65535}, VIPS_INTERPRETATION_RGB16,
                                       VIPS_FORMAT_USHORT);
  const std::string progressive =
      fixtures::encode(fixtures::coordinates(64, 64), ".jpg[interlace,Q=80]");
  struct Row {
    const char *name;
    std::string bytes;
    bool fits;
  } rows[] = {
      {"grey-12000.png", pngClaiming(grey, 12000, 12000), true},
      {"rgba16-12000.png", pngClaiming(rgba16, 12000, 12000), false},
      {"rgba16-17320.png", pngClaiming(rgba16, 17320, 17320), false},
      // A progressive JPEG keeps every coefficient while it decodes: 17000 x 17000 needs its
      // pixels and as much again.
      {"progressive-17000.jpg", withJpegSize(progressive, 17000, 17000), false},
      {"progressive-8000.jpg", withJpegSize(progressive, 8000, 8000), true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path p = put(r.name, r.bytes);
    QVImageProblem why;
    const QVImagePtr image = QVImage::open(p, true, &why);
    if (r.fits) {
      EXPECT_NE(image, nullptr) << why.reason;
    } else {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(why.kind, QVImageFailure::tooLarge);
      EXPECT_NE(why.reason.find("of memory to decode"), std::string::npos) << why.reason;
    }
  }
  // The limit is the process's to set: a 300 x 200 RGB image needs 180 000 bytes.
  const fs::path p = put("small.png", fixtures::encode(fixtures::coordinates(300, 200), ".png"));
  const std::int64_t before = QVImage::setDecodeMemoryLimit(100'000);
  QVImageProblem why;
  EXPECT_EQ(QVImage::open(p, true, &why), nullptr);
  EXPECT_EQ(why.kind, QVImageFailure::tooLarge);
  QVImage::setDecodeMemoryLimit(before);
  EXPECT_NE(QVImage::open(p), nullptr);
}

TEST_F(HostileTest, DamagedFilesAreRefusedAsTruncated) {
  const VImage photo = noise(512, 600);
  const std::string png = fixtures::encode(photo, ".png");
  const std::string psd = psdOf(photo);
  struct Row {
    const char *name;
    std::string bytes;
  } rows[] = {
      // The header claims 17000 x 17000 over the data of 512 x 600: libjpeg pads the rest grey.
      {"claims-more.jpg", withJpegSize(fixtures::encode(photo, ".jpg[Q=90]"), 17000, 17000)},
      {"short-by-one.png", png.substr(0, png.size() - 1)},
      {"cut-75.psd", psd.substr(0, psd.size() * 3 / 4)},
      {"cut-90.psd", psd.substr(0, psd.size() * 9 / 10)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path p = put(r.name, r.bytes);
    const QVImageProblem why = QVImage::check(p);
    EXPECT_EQ(why.kind, QVImageFailure::truncated) << why.reason;
    EXPECT_EQ(why.reason, "not an image: truncated or corrupt data");
    EXPECT_EQ(loadAsync(p), nullptr);
    if (const QVImagePtr opened = QVImage::open(p)) {
      EXPECT_FALSE(opened->decode());
      EXPECT_EQ(opened->problem().kind, QVImageFailure::truncated);
      EXPECT_TRUE(opened->reducedCopy(256).empty());
    }
  }
  // The whole files are fine.
  EXPECT_FALSE(QVImage::check(put("whole.png", png)));
  EXPECT_FALSE(QVImage::check(put("whole.psd", psd)));
}

TEST_F(HostileTest, ThinImagesAreReducedAndCropped) {
  struct Row {
    int w, h;
  } rows[] = {{1, 2048}, {1, 2047}, {2, 40000}, {40000, 2}, {1, 65500}};
  for (const Row &r : rows) {
    for (const char *suffix : {".jpg", ".png"}) {
      SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + suffix);
      const fs::path p = put(std::string("thin") + suffix,
                             fixtures::encode(fixtures::coordinates(r.w, r.h), suffix));
      const QVImagePtr image = QVImage::open(p);
      ASSERT_NE(image, nullptr);
      for (int side : {1024, 256, 64}) {
        const QVPixelBuffer small = image->reducedCopy(side);
        ASSERT_FALSE(small.empty()) << side;
        EXPECT_GE(std::min(small.width, small.height), 1);
        EXPECT_EQ(std::max(small.width, small.height), std::min(side, std::max(r.w, r.h)));
      }
      const QVImagePtr crop = QVImageHelper::crop(image, QRectF(0, 0, r.w, std::min(r.h, 500)));
      ASSERT_NE(crop, nullptr);
      EXPECT_FALSE(crop->reducedCopy(256).empty());
      const QVImagePtr resized = image->resize(1, std::max(1, r.h / 100));
      ASSERT_NE(resized, nullptr);
      EXPECT_TRUE(QVImageHelper::saveToJpeg(resized, 0.9, file("thin-out.jpg")));
    }
  }
}

TEST_F(HostileTest, DecodeFailuresDoNotDependOnTheSharedErrorText) {
  // Another thread clearing libvips' process-wide error text must not make a broken file
  // look sound.
  const std::string jpg = fixtures::encode(noise(400, 300), ".jpg[Q=95]");
  const fs::path p = put("cut.jpg", jpg.substr(0, jpg.size() * 2 / 3));
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop)
      vips_error_clear();
  });
  int accepted = 0;
  for (int i = 0; i < 40; ++i) {
    const QVImagePtr image = QVImage::open(p);
    if (image && image->decode())
      ++accepted;
  }
  stop = true;
  clearer.join();
  EXPECT_EQ(accepted, 0);
}

TEST_F(HostileTest, HeifMetadataOutlivesItsLoader) {
  // libheif's loader hands out EXIF that lives only as long as the loader: the decoded image
  // must keep its own copy for the writers (run under AddressSanitizer to see a use after
  // free; here the content is compared).
  VImage src = fixtures::coordinates(96, 64);
  src.set("exif-ifd0-Make", "Tavolux Test Camera");
  src.set("exif-ifd0-Artist", "Nobody");
  std::string heic;
  try {
    heic = fixtures::encode(src, ".heic[compression=hevc]");
  } catch (const vips::VError &) {
    vips_error_clear();
    GTEST_SKIP() << "no HEVC encoder here";
  }
  const fs::path p = put("exif.heic", heic);
  const QVImagePtr image = QVImage::open(p);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->decode());
  const QVImagePtr crop = QVImageHelper::crop(image, QRectF(8, 8, 48, 32));
  ASSERT_NE(crop, nullptr);
  ASSERT_TRUE(QVImageHelper::saveToJpeg(crop, 0.9, file("crop.jpg")));
  ASSERT_TRUE(QVImageHelper::saveToPNG(crop, file("crop.png")));
  for (const char *name : {"crop.jpg", "crop.png"}) {
    const VImage out = fixtures::loadForCheck(file(name));
    ASSERT_NE(out.get_typeof("exif-ifd0-Make"), 0u) << name;
    EXPECT_NE(std::string(out.get_string("exif-ifd0-Make")).find("Tavolux Test Camera"),
              std::string::npos)
        << name;
  }
}

TEST_F(HostileTest, ExportsHaveNoNameUntilTheyAreComplete) {
  // Every name that appears in the folder while the writers work: only the final ones, so a
  // process killed during an encode leaves nothing (the file has no name yet).
  const fs::path out = file("out");
  fs::create_directory(out);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const QVImagePtr img = qvimage::wrap(fixtures::coordinates(200, 150));
  ASSERT_TRUE(QVImageHelper::saveToJpeg(img, 0.9, out / "a.jpg", true));
  ASSERT_TRUE(QVImageHelper::saveToPNG(img, out / "b.png", true));
  ASSERT_TRUE(QVImageHelper::saveToTIFF(img, out / "c.tif", true));
  std::vector<std::string> names;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
    for (char *p = buf; p < buf + n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(p);
      names.emplace_back(e->len ? e->name : "");
      p += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.png", "c.tif"}));
}

} // namespace
