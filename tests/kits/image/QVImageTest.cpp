// SPDX-License-Identifier: Apache-2.0
// Opening files (formats, orientation, refusals), reduced copies, resize and the loader.
#include "kits/image/ImageFixtures.h"
#include "kits/image/QVImageHelper.h"
#include "kits/image/QVImageLoader.h"
#include "support/ImageBytes.h"

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Checks image opening mostly through real files: bytes are encoded or damaged in memory, written
// with put(), opened with QVImage::open or the loader, and compared as plain pixel buffers.
// Failure is expected as a null pointer, an empty buffer or false. Opening and decoding are
// separate stages, so a damaged file may open and fail only when its pixels are asked for. The
// generated pictures have known colours at known places, which lets the tests check orientation,
// crops and colour conversion by reading single pixels. Several tests delete the file after
// decoding to show that later calls work from memory.
struct ImageTest : fixtures::FolderTest {};

// A valid PNG whose header claims w x h pixels.
std::string pngClaiming(std::uint32_t w, std::uint32_t h) {
  // Only 8 x 8 pixels are encoded, so a claim of 100000 x 100000 costs the test almost nothing to
  // build, and a refusal has to come from the claimed size.
  return TestEnv::withPngSize(fixtures::encode(fixtures::flat(8, 8, {10, 20, 30}), ".png"), w, h);
}

// A valid JPEG whose frame header claims w x h pixels.
std::string jpegClaiming(std::uint16_t w, std::uint16_t h) {
  return TestEnv::withJpegSize(fixtures::encode(fixtures::flat(8, 8, {10, 20, 30}), ".jpg"), w, h);
}

// Noise compresses badly, so the file is long and mostly pixel data: its first half still opens
// and fails in decoding, while its first 200 bytes are not enough to open.
std::string noisyJpeg() {
  // Three separate noise images become the three bands. The cast brings them to 8 bits, and copy()
  // changes only the interpretation tag, not the pixels.
  vips::VImage noise = vips::VImage::bandjoin(std::vector<vips::VImage>{
      vips::VImage::gaussnoise(300, 200), vips::VImage::gaussnoise(300, 200),
      vips::VImage::gaussnoise(300, 200)});
  return fixtures::encode(
      noise.cast(VIPS_FORMAT_UCHAR)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
      ".jpg[Q=95]");
}

std::string psd(const vips::VImage &img) {
  VipsBlob *blob = nullptr;
  blob = img.magicksave_buffer(vips::VImage::option()->set("format", "psd"));
  // The bytes are copied out before the unref below, which may free the blob. The length is given
  // explicitly because binary data can contain zero bytes.
  std::string out(static_cast<const char *>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Turns the loader's callback into a blocking call. A null result means either that the loader
// delivered null or that no completion came within 30 seconds. calledOn and calls are optional
// outputs.
QVImagePtr loadAsync(const fs::path &path, std::thread::id *calledOn = nullptr,
                     int *calls = nullptr) {
  std::promise<QVImagePtr> done;
  // Shared and captured by value, so the counter still exists if a further completion runs after
  // this function has returned.
  auto counter = std::make_shared<std::atomic<int>>(0);
  QVImageLoader::load(path, [&done, calledOn, counter](QVImagePtr image) {
    // Written before set_value, so the thread id is visible to the caller once the future is
    // ready.
    if (calledOn)
      *calledOn = std::this_thread::get_id();
    // fetch_add returns the old count, so only the first call fulfils the promise. A second
    // set_value would throw std::future_error; extra calls are just counted.
    if (counter->fetch_add(1) == 0)
      done.set_value(std::move(image));
  });
  // Blocks the main thread without pumping events: the completion must not need it.
  auto future = done.get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return nullptr;
  QVImagePtr image = future.get();
  // Leaves 50 ms for an unwanted second completion to arrive before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (calls)
    *calls = counter->load();
  return image;
}

// The rows fall into two groups. Where the header is unusable, open itself gives null. Where only
// the pixel data is damaged, open succeeds and each way of reaching the pixels has to fail. The
// loader must give null for both groups.
TEST_F(ImageTest, UnreadableFilesAreRefusedWithoutCrashing) {
  const std::string jpeg = noisyJpeg();
  std::string png = fixtures::encode(fixtures::coordinates(64, 64), ".png");
  std::string badCrc = png;
  // A PNG ends with a 12-byte IEND chunk, and the chunk before it ends with a 4-byte CRC, so the
  // byte 20 from the end lies just ahead of that CRC. Flipping it leaves the header and the file
  // length intact.
  badCrc[png.size() - 20] = char(~badCrc[png.size() - 20]); // inside the image data
  struct Row {
    const char *name;
    // Rows with zero bytes inside pass an explicit length, because a string built from a plain
    // literal stops at the first zero; movie.heic would come out empty.
    std::string bytes;
    bool headerReadable; // the header is sound, only decoding finds the fault
  } rows[] = {
      {"empty.jpg", "", false},
      {"text.jpg", "just some words, not an image\n", false},
      {"pdf.jpg", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n", false},
      {"svg.jpg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", false},
      {"ps.jpg", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n", false},
      {"video.webm", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01webm", 13), false},
      {"movie.heic",
       std::string("\0\0\0\x18"
                   "ftypisom\0\0\0\0isommp41",
                   24),
       false},
      {"header-only.jpg", jpeg.substr(0, 200), false},
      {"soi-garbage.jpg", "\xFF\xD8\xFF" + std::string(500, 'x'), false},
      {"bomb.png", pngClaiming(100000, 100000), false},
      {"bomb.jpg", jpegClaiming(65000, 65000), false},
      {"bomb.psd", std::string("8BPS\0\1\0\0\0\0\0\0\0\3\0\1\x86\xA0\0\1\x86\xA0\0\x08\0\3", 26),
       false},
      {"garbage.psd", "8BPS" + std::string(300, '\x7f'), false},
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), true},
      {"truncated.png", png.substr(0, png.size() * 2 / 3), true},
      {"bad-crc.png", badCrc, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path p = put(r.name, r.bytes);
    const QVImagePtr opened = QVImage::open(p);
    if (!r.headerReadable) {
      EXPECT_EQ(opened, nullptr);
    } else {
      ASSERT_NE(opened, nullptr);
      // Each pixel call reports the same damage in its own way: an empty buffer, false, or a null
      // crop.
      EXPECT_TRUE(opened->reducedCopy(32).empty());
      EXPECT_FALSE(opened->decode());
      EXPECT_EQ(QVImageHelper::crop(opened, opened->rect()), nullptr);
    }
    EXPECT_EQ(loadAsync(p), nullptr);
  }
  // Not a regular file: a folder named like an image, a FIFO (would block a reader), nothing.
  fs::create_directory(file("folder.jpg"));
  ASSERT_EQ(::mkfifo(file("pipe.jpg").c_str(), 0600), 0);
  for (const char *name : {"folder.jpg", "pipe.jpg", "missing.jpg"}) {
    EXPECT_EQ(QVImage::open(file(name)), nullptr) << name;
    EXPECT_EQ(loadAsync(file(name)), nullptr) << name;
  }
}

// Every row holds a 120 x 80 picture, so one set of checks serves all formats: a reduced copy 60
// wide must be 40 high, whatever the source's bands, depth or colour space.
TEST_F(ImageTest, AcceptedFormatsOpenAndGiveEightBitSrgb) {
  const vips::VImage rgb = fixtures::coordinates(120, 80);
  const vips::VImage rgba = rgb.bandjoin_const({200});
  const vips::VImage grey = fixtures::flat(120, 80, {90}, VIPS_INTERPRETATION_B_W);
  // Multiplying by 256 moves 8-bit values into the upper byte: 200 becomes 51200, and even 255
  // gives 65280, which fits 16 bits. The product is cast back because libvips arithmetic widens
  // the format, and the tag marks it as 16-bit colour.
  const vips::VImage rgb16 =
      (rgb.cast(VIPS_FORMAT_USHORT) * 256)
          .cast(VIPS_FORMAT_USHORT)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const vips::VImage cmyk =
      fixtures::flat(120, 80, {0, 0, 0, 0}, VIPS_INTERPRETATION_CMYK); // white paper
  struct Row {
    const char *name;
    std::string bytes;
  } rows[] = {
      {"a.jpg", fixtures::encode(rgb, ".jpg")},
      {"a.png", fixtures::encode(rgb, ".png")},
      {"alpha.png", fixtures::encode(rgba, ".png")},
      {"grey.png", fixtures::encode(grey, ".png")},
      {"deep.png", fixtures::encode(rgb16, ".png")},
      {"a.tif", fixtures::encode(rgb, ".tif")},
      {"cmyk.tif", fixtures::encode(cmyk, ".tif")},
      {"cmyk.jpg", fixtures::encode(cmyk, ".jpg")},
      {"a.webp", fixtures::encode(rgb, ".webp")},
      {"a.heic", fixtures::encode(rgb, ".heic")},
      {"a.avif", fixtures::encode(rgb, ".avif")},
      {"a.psd", psd(rgb)},
      {"jpeg-named.png", fixtures::encode(rgb, ".jpg")}, // the bytes decide, not the name
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const QVImagePtr image = QVImage::open(put(r.name, r.bytes));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 120);
    EXPECT_EQ(image->height(), 80);
    const QVPixelBuffer small = image->reducedCopy(60);
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(small.width, 60);
    EXPECT_EQ(small.height, 40);
    // Three bands also for the alpha, grey and CMYK rows: the default copy is plain RGB.
    EXPECT_EQ(small.bands, 3);
    // With the second argument true there are four bands, even when the source has no alpha.
    EXPECT_EQ(image->reducedCopy(60, true).bands, 4);
    const QVPixelBuffer full = image->rgbPixels();
    // 120 * 80 * 3 = 28800 bytes, so the rows are packed without padding.
    ASSERT_EQ(full.data.size(), std::size_t(120 * 80 * 3));
    EXPECT_TRUE(image->decode());
  }
  // A reduced copy is never enlarged.
  const QVImagePtr image = QVImage::open(put("b.jpg", fixtures::encode(rgb, ".jpg")));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->reducedCopy(1024).width, 120);
  // A very long, thin photo reduced with shrink-on-load.
  const QVImagePtr strip =
      QVImage::open(put("strip.jpg", fixtures::encode(fixtures::coordinates(2000, 30), ".jpg")));
  ASSERT_NE(strip, nullptr);
  const QVPixelBuffer thin = strip->reducedCopy(100);
  EXPECT_EQ(thin.width, 100);
  // 30 * 100 / 2000 is 1.5 rows, so rounding either way is accepted, but the height must not fall
  // to 0.
  EXPECT_GE(thin.height, 1);
  EXPECT_LE(thin.height, 2);
}

TEST_F(ImageTest, AnalysisAndDisplayPixelsAreColourManagedToSrgb) {
  const vips::VImage srgb = fixtures::flat(64, 48, {200, 120, 40});
  struct Row {
    const char *name, *profile, *suffix;
    int tolerance; // a round trip through CMYK is lossy
  } rows[] = {{"p3.png", "p3", ".png", 4},
              {"cmyk.tif", "cmyk", ".tif", 10},
              {"cmyk.jpg", "cmyk", ".jpg[Q=100]", 10}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // The transform changes the stored numbers and attaches the target profile. The original 200,
    // 120, 40 can come back only if the reader converts through that profile.
    const vips::VImage tagged =
        srgb.icc_transform(r.profile, vips::VImage::option()->set("input_profile", "srgb"));
    const QVImagePtr image = QVImage::open(put(r.name, fixtures::encode(tagged, r.suffix)));
    ASSERT_NE(image, nullptr);
    for (const QVPixelBuffer &px : {image->reducedCopy(32), image->rgbPixels()}) {
      ASSERT_FALSE(px.empty());
      // The centre pixel in a packed RGB buffer: for a 32 x 24 copy the offset is (12 * 32 + 16) *
      // 3 = 1200.
      const std::uint8_t *p = &px.data[(std::size_t(px.height / 2) * px.width + px.width / 2) * 3];
      EXPECT_NEAR(p[0], 200, r.tolerance);
      EXPECT_NEAR(p[1], 120, r.tolerance);
      EXPECT_NEAR(p[2], 40, r.tolerance);
    }
  }
}

TEST_F(ImageTest, ExifOrientationGivesTheDisplayedImage) {
  // Stored 60 x 40 with a red top-left quadrant; where the red lands once upright.
  vips::VImage stored = fixtures::flat(60, 40, {0, 0, 255});
  stored = stored.insert(fixtures::flat(30, 20, {255, 0, 0}), 0, 0);
  struct Row {
    int orientation;
    int w, h;
    // Orientation 6 is shown turned a quarter clockwise: the sides swap to 40 x 60 and the stored
    // top-left corner lands top right, hence redLeft false and redTop true. Orientation 5 mirrors
    // across the diagonal, so the red stays top left.
    bool redLeft, redTop;
  } rows[] = {
      {1, 60, 40, true, true},  {3, 60, 40, false, false}, {6, 40, 60, false, true},
      {8, 40, 60, true, false}, {2, 60, 40, false, true},  {5, 40, 60, true, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.orientation);
    // A separate copy for each row, so that setting the tag does not alter the shared base image.
    vips::VImage tagged = stored.copy();
    tagged.set(VIPS_META_ORIENTATION, r.orientation);
    std::string name = std::to_string(r.orientation);
    name.append(".jpg");
    const QVImagePtr image = QVImage::open(put(name, fixtures::encode(tagged, ".jpg[Q=95]")));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), r.w);
    EXPECT_EQ(image->height(), r.h);
    for (const QVPixelBuffer &px : {image->reducedCopy(30), image->rgbPixels()}) {
      ASSERT_FALSE(px.empty());
      // Cross-multiplied to compare the ratios without division: a 20 x 30 copy of a 40 x 60 image
      // gives 1200 on both sides.
      EXPECT_EQ(px.width * r.h, px.height * r.w); // same shape as the displayed image
      // Samples the third pixel in from each edge, well inside the red quadrant and away from the
      // blurred border between the colours. The loose limits below allow for JPEG loss.
      const int x = r.redLeft ? 2 : px.width - 3;
      const int y = r.redTop ? 2 : px.height - 3;
      const std::uint8_t *p = &px.data[(std::size_t(y) * px.width + x) * 3];
      EXPECT_GT(p[0], 200);
      EXPECT_LT(p[2], 60);
    }
  }
}

TEST_F(ImageTest, RealRotatedPhotoIsUpright) {
  const fs::path photo = fs::path(TAVOLUX_TEST_DATA) / "exif6_waterfall_landscape.jpg";
  const QVImagePtr image = QVImage::open(photo);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 1800);
  EXPECT_EQ(image->height(), 1200);
  const QVPixelBuffer small = image->reducedCopy(300);
  EXPECT_EQ(small.width, 300);
  EXPECT_EQ(small.height, 200);
}

TEST_F(ImageTest, DecodedPixelsAreKeptAndSharedByCrops) {
  const fs::path p = put("kept.png", fixtures::encode(fixtures::coordinates(200, 100), ".png"));
  const QVImagePtr image = QVImage::open(p);
  ASSERT_NE(image, nullptr);
  // Must come before the file is removed: from here on the crops and the reduced copy depend on
  // the pixels held by the image.
  ASSERT_TRUE(image->decode());
  fs::remove(p); // nothing below may read the file again
  for (int i = 0; i < 3; ++i) {
    const QVImagePtr crop = QVImageHelper::crop(image, QRectF(50 * i, 10, 40, 40));
    ASSERT_NE(crop, nullptr);
    // The first band of this picture holds the column number, so the crops starting at 0, 50 and
    // 100 must begin with exactly those values. PNG is lossless, so no tolerance is needed.
    EXPECT_EQ(crop->rgbPixels().data[0], 50 * i);
  }
  EXPECT_EQ(image->reducedCopy(100).width, 100);
}

TEST_F(ImageTest, ResizeGivesExactlyTheAskedSize) {
  const QVImagePtr image = qvimage::wrap(fixtures::flat(301, 199, {40, 120, 200}));
  // The sizes need not keep the source's proportions: 301 x 199 is about 1.51 to 1, while 37 x 23
  // is about 1.61. Enlarging to 600 x 398 is allowed here, unlike in a reduced copy. A zero or
  // negative side gives null.
  struct Row {
    int w, h;
    bool ok;
  } rows[] = {{150, 99, true}, {37, 23, true}, {1, 1, true},  {600, 398, true},
              {0, 10, false},  {10, 0, false}, {-5, 5, false}};
  for (const auto &r : rows) {
    const QVImagePtr out = image->resize(r.w, r.h);
    ASSERT_EQ(out != nullptr, r.ok) << r.w << "x" << r.h;
    if (!out)
      continue;
    EXPECT_EQ(out->width(), r.w);
    EXPECT_EQ(out->height(), r.h);
    const QVPixelBuffer px = out->rgbPixels();
    ASSERT_FALSE(px.empty());
    EXPECT_NEAR(px.data[0], 40, 2); // a flat colour stays that colour
    EXPECT_NEAR(px.data[2], 200, 2);
  }
}

TEST_F(ImageTest, ThreadsShareOneDecode) {
  const fs::path p = put("shared.png", fixtures::encode(fixtures::coordinates(256, 128), ".png"));
  const QVImagePtr image = QVImage::open(p);
  ASSERT_NE(image, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Nothing is decoded beforehand, so the four threads can all reach the first decode together.
  // Their crops start at columns 0, 60, 120 and 180, so pixels from a wrong or unfinished decode
  // show up as a wrong first byte.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      const QVImagePtr crop = QVImageHelper::crop(image, QRectF(60 * i, 0, 20, 20));
      const QVPixelBuffer small = image->reducedCopy(64);
      if (crop && crop->rgbPixels().data[0] == 60 * i && small.width == 64)
        ++good;
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(good.load(), 4);
  fs::remove(p); // the pixels stay with the image
  EXPECT_NE(QVImageHelper::crop(image, QRectF(0, 0, 8, 8)), nullptr);
}

TEST_F(ImageTest, ImagesFromMemory) {
  // Unlike QVImage::open, which accepts a file with damaged pixel data, fromEncoded must refuse
  // the truncated PNG at once.
  const std::string png = fixtures::encode(fixtures::coordinates(40, 30), ".png");
  struct Row {
    const char *name;
    std::string bytes;
    int w, h; // 0: refused
  } rows[] = {
      {"png", png, 40, 30},
      {"jpeg", fixtures::encode(fixtures::coordinates(40, 30), ".jpg"), 40, 30},
      {"empty", "", 0, 0},
      {"text", "not an image", 0, 0},
      {"truncated", png.substr(0, png.size() / 2), 0, 0},
  };
  for (const auto &r : rows) {
    const QVImagePtr image = QVImage::fromEncoded(r.bytes);
    ASSERT_EQ(image != nullptr, r.w > 0) << r.name;
    if (image) {
      EXPECT_EQ(image->width(), r.w);
      EXPECT_EQ(image->height(), r.h);
      EXPECT_FALSE(image->sourcePath().has_value());
    }
  }
  QVPixelBuffer px;
  px.width = 3;
  px.height = 2;
  px.bands = 3;
  // 3 * 2 * 3 = 18 bytes with values from 0 to 170, so each fits a byte and differs from the
  // others.
  for (int i = 0; i < 18; ++i)
    px.data.push_back(std::uint8_t(i * 10));
  const QVImagePtr image = QVImage::fromPixels(px);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->rgbPixels().data, px.data);
  // Leaves 17 bytes where width, height and bands call for 18.
  px.data.pop_back(); // the buffer no longer matches its size
  EXPECT_EQ(QVImage::fromPixels(px), nullptr);
}

TEST_F(ImageTest, LoaderCallsItsCompletionOnceOnAWorkerThread) {
  const fs::path p = put("ok.jpg", fixtures::encode(fixtures::coordinates(64, 48), ".jpg"));
  std::thread::id on;
  int calls = 0;
  const QVImagePtr image = loadAsync(p, &on, &calls);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 64);
  EXPECT_EQ(calls, 1);
  // loadAsync blocks this thread while it waits, so the recorded id has to belong to another one.
  EXPECT_NE(on, std::this_thread::get_id());
  EXPECT_EQ(QVImageHelper::crop(image, QRectF(0, 0, 8, 8))->width(), 8);
}

} // namespace
