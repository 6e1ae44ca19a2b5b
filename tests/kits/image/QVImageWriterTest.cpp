// SPDX-License-Identifier: Apache-2.0
// The writers: formats, colour and profile kept, metadata cleaned, atomic and exclusive files.
#include "kits/image/ImageFixtures.h"
#include "kits/image/QVImageHelper.h"

#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// Saves images and crops through the JPEG, PNG and TIFF writers, then reads the files back to
// check their pixels, bands, depth, profile, metadata and place in the folder. Sources that need a
// real loader go through viaFile, which stores them in a src subfolder and opens them from there;
// simple ones are wrapped straight from memory. save() gives the three writers one signature, so a
// test can run the same checks for each format. The fixture's temporary folder holds both sources
// and results, and listing() shows whether a failed write left something in it.
struct WriterTest : ::testing::Test {
  QTemporaryDir dir;
  fs::path folder() const { return fs::path(dir.path().toStdString()); }
  // Everything in the folder (hidden temporary files included).
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    // Not recursive: the src folder made by viaFile would appear as a single entry, so a test that
    // compares the whole listing must not use viaFile first.
    for (const auto &e : fs::directory_iterator(folder()))
      names.push_back(e.path().filename().string());
    // The iterator's order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Opens the image through a file, as the application does.
  QVImagePtr viaFile(const VImage &img, const char *name, const char *suffix) {
    // The subfolder keeps a source apart from a result of the same name;
    // FormatsKeepColourAndProfile uses one name for both.
    const fs::path p = folder() / "src" / name;
    fs::create_directories(p.parent_path());
    fixtures::writeFile(p, fixtures::encode(img, suffix));
    return QVImage::open(p);
  }
};

// The order matters: LargeProfilesAreWrittenWhole uses the value as an index into its list of
// FileKind.
enum class Kind { Jpeg, Png, Tiff };

// Quality applies to JPEG only and is fixed at 0.95 here. By default an existing file may be
// replaced.
bool save(Kind kind, const QVImagePtr &img, const fs::path &p, bool exclusive = false) {
  switch (kind) {
  case Kind::Jpeg:
    return QVImageHelper::saveToJpeg(img, 0.95, p, exclusive);
  case Kind::Png:
    return QVImageHelper::saveToPNG(img, p, exclusive);
  case Kind::Tiff:
    return QVImageHelper::saveToTIFF(img, p, exclusive);
  }
  // Reached only by a value outside the three enumerators; each case above returns.
  return false;
}

TEST_F(WriterTest, FormatsKeepColourAndProfile) {
  const VImage rgb = fixtures::coordinates(160, 120);
  const VImage p3 = rgb.icc_transform("p3", VImage::option()->set("input_profile", "srgb"));
  const VImage cmyk = rgb.icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"));
  const VImage rgba = rgb.bandjoin_const({255});
  // 257 spreads 8 bits over the whole 16-bit range: 255 * 257 = 65535 and 100 * 257 = 25700.
  // Dividing by 257 gives the old value back, so depth changes add no colour shift.
  const VImage rgb16 =
      (rgb.cast(VIPS_FORMAT_USHORT) * 257)
          .cast(VIPS_FORMAT_USHORT)
          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const VImage grey = rgb.colourspace(VIPS_INTERPRETATION_B_W);
  struct Row {
    const char *name;
    VImage source;
    Kind kind;
    const char *loader;
    // What the format can hold decides this: JPEG drops the alpha band of rgba (4 to 3) but keeps
    // the four CMYK bands, while PNG has no CMYK and gets three. Likewise, 16-bit depth survives
    // in PNG and TIFF but becomes 8 bits in JPEG.
    int bands;
    VipsBandFormat format;
    // False only for CMYK to PNG, where the pixels change colour space and the CMYK profile would
    // no longer describe them.
    bool sameProfile;
  } rows[] = {
      {"p3.jpg", p3, Kind::Jpeg, "jpegload", 3, VIPS_FORMAT_UCHAR, true},
      {"p3.png", p3, Kind::Png, "pngload", 3, VIPS_FORMAT_UCHAR, true},
      {"p3.tif", p3, Kind::Tiff, "tiffload", 3, VIPS_FORMAT_UCHAR, true},
      {"cmyk.jpg", cmyk, Kind::Jpeg, "jpegload", 4, VIPS_FORMAT_UCHAR, true},
      {"cmyk.png", cmyk, Kind::Png, "pngload", 3, VIPS_FORMAT_UCHAR, false},
      {"cmyk.tif", cmyk, Kind::Tiff, "tiffload", 4, VIPS_FORMAT_UCHAR, true},
      {"rgba.jpg", rgba, Kind::Jpeg, "jpegload", 3, VIPS_FORMAT_UCHAR, true},
      {"rgba.png", rgba, Kind::Png, "pngload", 4, VIPS_FORMAT_UCHAR, true},
      {"deep.jpg", rgb16, Kind::Jpeg, "jpegload", 3, VIPS_FORMAT_UCHAR, true},
      {"deep.png", rgb16, Kind::Png, "pngload", 3, VIPS_FORMAT_USHORT, true},
      {"deep.tif", rgb16, Kind::Tiff, "tiffload", 3, VIPS_FORMAT_USHORT, true},
      {"grey.jpg", grey, Kind::Jpeg, "jpegload", 1, VIPS_FORMAT_UCHAR, true},
      {"grey.png", grey, Kind::Png, "pngload", 1, VIPS_FORMAT_UCHAR, true},
  };
  const QRectF region(40, 30, 80, 60);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // The source is a TIFF whatever the row's name says, because TIFF can hold CMYK, alpha and 16
    // bits, so any change found later comes from cropping or writing. The loader goes by the
    // bytes, not the name.
    const QVImagePtr source = viaFile(r.source, r.name, ".tif");
    ASSERT_NE(source, nullptr);
    const QVImagePtr crop = QVImageHelper::crop(source, region);
    ASSERT_NE(crop, nullptr);
    const fs::path out = folder() / r.name;
    ASSERT_TRUE(save(r.kind, crop, out));
    const VImage written = fixtures::loadForCheck(out);
    EXPECT_EQ(written.get_string("vips-loader"), std::string(r.loader));
    EXPECT_EQ(written.width(), 80);
    EXPECT_EQ(written.height(), 60);
    EXPECT_EQ(written.bands(), r.bands);
    EXPECT_EQ(written.format(), r.format);
    if (r.sameProfile) {
      EXPECT_EQ(fixtures::profileOf(written), fixtures::profileOf(r.source));
    }
    // The crop shows the same colours as that region of the source.
    const auto expected = fixtures::meanColour(r.source, 40, 30, 80, 60);
    // The written file starts at the crop's own corner, so its whole 80 x 60 area is compared with
    // the source area at 40, 30.
    const auto actual = fixtures::meanColour(written, 0, 0, 80, 60);
    for (std::size_t b = 0; b < expected.size(); ++b)
      EXPECT_NEAR(actual[b], expected[b], 4.0) << "band " << b;
  }
}

// A profile of 16.7 MB (more than the 100 JPEG chunks that libvips reads back, less than the
// 255 a JPEG holds) and one of 17 MB (more than a JPEG holds): every crop carries its
// profile whole, read back from each written file, or, where the format cannot hold it, has
// its pixels converted to sRGB with a whole sRGB profile, as colourChange says.
TEST_F(WriterTest, LargeProfilesAreWrittenWhole) {
  // A JPEG segment carries up to 65519 bytes of profile and there can be 255 of them, 16707345
  // bytes in all, so 16.7 million just fits and 17 million does not.
  const std::string fits = fixtures::paddedProfile(16'700'000);
  const std::string tooLarge = fixtures::paddedProfile(17'000'000);
  ASSERT_LT(fits.size(), QVImageHelper::kJpegMaxProfile);
  ASSERT_GT(tooLarge.size(), QVImageHelper::kJpegMaxProfile);
  const VImage pixels = fixtures::coordinates(160, 120);
  struct Row {
    const char *name;
    // A reference, so the rows share the two large strings instead of copying them. Both strings
    // must outlive the table.
    const std::string &profile;
    // The sources with the larger profile are TIFF files, since a JPEG source could not hold it.
    const char *sourceSuffix;
    Kind kind;
    const char *out;
    bool converted;
  } rows[] = {
      {"fits from JPEG to JPEG", fits, ".jpg[Q=95]", Kind::Jpeg, "a.jpg", false},
      {"fits from JPEG to PNG", fits, ".jpg[Q=95]", Kind::Png, "a.png", false},
      {"fits from JPEG to TIFF", fits, ".jpg[Q=95]", Kind::Tiff, "a.tif", false},
      {"too large for JPEG", tooLarge, ".tif", Kind::Jpeg, "b.jpg", true},
      {"too large from TIFF to PNG", tooLarge, ".tif", Kind::Png, "b.png", false},
      {"too large from TIFF to TIFF", tooLarge, ".tif", Kind::Tiff, "b.tif", false},
  };
  // Indexed by int(Kind) below, so the entries must stay in the order Jpeg, Png, Tiff.
  const QVImageHelper::FileKind kinds[] = {
      QVImageHelper::FileKind::jpeg, QVImageHelper::FileKind::png, QVImageHelper::FileKind::tiff};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string sourceName = std::string("source-") + r.out + r.sourceSuffix;
    const QVImagePtr source =
        viaFile(fixtures::withProfile(pixels, r.profile), sourceName.c_str(), r.sourceSuffix);
    ASSERT_NE(source, nullptr);
    const std::string note = QVImageHelper::colourChange(source, kinds[int(r.kind)]);
    // rfind from position 0 can match only at the start, so this asks whether the note begins with
    // these words, and expects that exactly for the converted rows.
    EXPECT_EQ(note.rfind("converted to sRGB", 0) == 0, r.converted) << note;
    const QVImagePtr crop = QVImageHelper::crop(source, QRectF(40, 30, 80, 60));
    ASSERT_NE(crop, nullptr);
    const fs::path out = folder() / r.out;
    ASSERT_TRUE(save(r.kind, crop, out));
    // Read back through the kit's loader: libvips alone reads no more than 6.55 MB of a JPEG's.
    const QVImagePtr back = QVImage::open(out);
    ASSERT_NE(back, nullptr);
    const std::optional<VImage> written = back->impl()->decoded();
    ASSERT_TRUE(written);
    const std::string icc = fixtures::profileOf(*written);
    // Compares the bytes present with the length that the profile declares, so a profile cut off
    // on the way is noticed even where the row expects a different profile from the source's.
    const qvimage::ProfileFacts facts = qvimage::profileFacts(*written);
    EXPECT_TRUE(facts.whole()) << facts.length << " of " << facts.declared;
    if (r.converted) {
      // The source's profile has 17 million bytes, so a size under 100000 shows that it was
      // replaced and not carried along.
      EXPECT_LT(icc.size(), std::size_t(100'000));
      EXPECT_NE(icc.find("sRGB"), std::string::npos);
    } else {
      EXPECT_EQ(icc.size(), r.profile.size());
      // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of millions of
      // bytes.
      EXPECT_TRUE(icc == r.profile);
    }
    // The profile is sRGB's own, padded: converted or not, the colours stay.
    const auto expected = fixtures::meanColour(pixels, 40, 30, 80, 60);
    const auto actual = fixtures::meanColour(*written, 0, 0, 80, 60);
    for (std::size_t b = 0; b < expected.size(); ++b)
      EXPECT_NEAR(actual[b], expected[b], 4.0) << "band " << b;
  }
}

// A profile cut short (its header claims more bytes than it has) is never written on: the
// crop goes without it, and colourChange says so.
TEST_F(WriterTest, DamagedProfileIsLeftOut) {
  std::string cut = fixtures::paddedProfile(40'000);
  // The header at the front still declares the padded size, while only 20000 bytes remain.
  cut.resize(20'000);
  const QVImagePtr source =
      viaFile(fixtures::withProfile(fixtures::coordinates(64, 48), cut), "cut.tif", ".tif");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(QVImageHelper::colourChange(source, QVImageHelper::FileKind::tiff)
                .rfind("ICC profile left out", 0),
            0u);
  for (Kind kind : {Kind::Jpeg, Kind::Png, Kind::Tiff}) {
    const fs::path out = folder() / "cut.out";
    ASSERT_TRUE(save(kind, source, out));
    // libvips gives type 0 for a field that is absent, so this checks that no profile was written
    // at all.
    EXPECT_EQ(fixtures::loadForCheck(out).get_typeof(VIPS_META_ICC_NAME), GType(0));
    // The three formats share one name, so each result is removed before the next writer runs.
    fs::remove(out);
  }
}

TEST_F(WriterTest, SharedCropsLoseTheirPositionAndOrientation) {
  VImage img = fixtures::coordinates(64, 48);
  img.set("exif-ifd0-Make", "Tavolux Test");
  img.set("exif-ifd3-GPSLatitudeRef", "N");
  img.set("exif-ifd3-GPSLatitude", "60/1 8/1 4814/100");
  // Orientation 6 swaps the sides on display: the stored 64 x 48 picture opens as 48 x 64, and the
  // 48 x 40 crop below fits within that.
  img.set(VIPS_META_ORIENTATION, 6);
  const std::string xmpWithPosition =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
      "exif:GPSLatitude=\"60,8.8N\" tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>";
  const std::string xmpOrientationOnly =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
      "tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>";
  for (const std::string &xmp : {xmpWithPosition, xmpOrientationOnly}) {
    // A fresh copy for each packet, so the metadata set in one round does not reach the other.
    VImage tagged = img.copy();
    vips_image_set_blob_copy(tagged.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    const QVImagePtr source = viaFile(tagged, "gps.jpg", ".jpg");
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->width(), 48); // upright
    const fs::path out = folder() / "shared.jpg";
    ASSERT_TRUE(
        QVImageHelper::saveToJpeg(QVImageHelper::crop(source, QRectF(0, 0, 48, 40)), 0.9, out));
    const VImage written = fixtures::loadForCheck(out);
    EXPECT_EQ(written.width(), 48);
    // The crop's pixels are already upright, so keeping the 6 would make viewers turn them a
    // second time.
    EXPECT_EQ(vips_image_get_orientation(written.get_image()), 1);
    EXPECT_EQ(written.get_typeof("exif-ifd3-GPSLatitude"), 0u);
    EXPECT_EQ(written.get_typeof("exif-ifd3-GPSLatitudeRef"), 0u);
    EXPECT_NE(written.get_typeof("exif-ifd0-Make"), 0u); // the rest of EXIF stays
    // XMP that contains a position is dropped as a whole. Without a position it stays, but its own
    // orientation must also be rewritten to 1.
    if (xmp == xmpWithPosition) {
      EXPECT_EQ(written.get_typeof(VIPS_META_XMP_NAME), 0u);
    } else {
      ASSERT_NE(written.get_typeof(VIPS_META_XMP_NAME), 0u);
      size_t len = 0;
      const char *data = static_cast<const char *>(written.get_blob(VIPS_META_XMP_NAME, &len));
      // The blob belongs to the image and has no terminating zero, so the string is built with its
      // length while written is still alive.
      const std::string kept(data, len);
      EXPECT_NE(kept.find("tiff:Orientation=\"1\""), std::string::npos);
    }
    fs::remove(out);
  }
}

TEST_F(WriterTest, FilesAppearWholeOrNotAtAll) {
  const QVImagePtr red = qvimage::wrap(fixtures::flat(40, 30, {255, 0, 0}));
  const QVImagePtr blue = qvimage::wrap(fixtures::flat(40, 30, {0, 0, 255}));
  for (Kind kind : {Kind::Jpeg, Kind::Png, Kind::Tiff}) {
    SCOPED_TRACE(int(kind));
    const fs::path p = folder() / "out.img";
    // The previous round leaves its file under this name, and the exclusive save below would
    // refuse to replace it.
    fs::remove(p);
    ASSERT_TRUE(save(kind, red, p, true));
    const std::string first = fixtures::readFile(p);
    // Exclusive: an existing file is never replaced.
    EXPECT_FALSE(save(kind, blue, p, true));
    EXPECT_EQ(fixtures::readFile(p), first);
    // Not exclusive: replaced.
    EXPECT_TRUE(save(kind, blue, p, false));
    EXPECT_NE(fixtures::readFile(p), first);
    // Failures leave nothing behind: a missing folder, a folder in the way, no pixels.
    EXPECT_FALSE(save(kind, red, folder() / "missing" / "x.img"));
    fs::create_directory(folder() / "taken.img");
    EXPECT_FALSE(save(kind, red, folder() / "taken.img"));
    EXPECT_FALSE(save(kind, nullptr, folder() / "none.img"));
    // The exact listing also shows hidden names, so a temporary file left by any of the failed
    // saves above would break the match.
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.img", "taken.img"}));
    fs::remove(folder() / "taken.img");
  }
  // A source that opens but does not decode writes nothing.
  const std::string jpg = fixtures::encode(fixtures::coordinates(300, 200), ".jpg");
  const fs::path broken = folder() / "broken.jpg";
  // Half the file keeps the header, so the image opens and the fault appears only once the writer
  // asks for pixels.
  fixtures::writeFile(broken, jpg.substr(0, jpg.size() / 2));
  const QVImagePtr opened = QVImage::open(broken);
  ASSERT_NE(opened, nullptr);
  EXPECT_FALSE(QVImageHelper::saveToJpeg(opened, 0.9, folder() / "from-broken.jpg"));
  EXPECT_FALSE(fs::exists(folder() / "from-broken.jpg"));
}

TEST_F(WriterTest, JpegQualityFollowsTheFraction) {
  const QVImagePtr img = qvimage::wrap(fixtures::coordinates(256, 256));
  // Starts at 0, so the first file must already have some content. Each higher quality must then
  // give a strictly larger file, which would fail if two fractions led to the same setting.
  std::uintmax_t previous = 0;
  for (double q : {0.1, 0.5, 0.9, 1.0}) {
    const fs::path p = folder() / "q.jpg";
    ASSERT_TRUE(QVImageHelper::saveToJpeg(img, q, p));
    const std::uintmax_t size = fs::file_size(p);
    EXPECT_GT(size, previous) << q;
    previous = size;
  }
}

} // namespace
