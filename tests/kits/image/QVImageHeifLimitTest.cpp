// SPDX-License-Identifier: Apache-2.0
// A sound HEIF image larger than libheif reads is said to be too large, as the other size limits
// are, not damaged; a damaged one still is.
#include "kits/image/ImageFixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct HeifLimitTest : fixtures::FolderTest {};

TEST_F(HeifLimitTest, ATallHeifIsTooLargeForItsDecoderNotDamaged) {
  struct Row {
    const char *name;
    int width, height;
    const char *suffix;
  } rows[] = {{"tall.heic", 64, 40000, ".heic"}, {"wide.avif", 20000, 64, ".avif"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path p =
        put(r.name, fixtures::encode(fixtures::flat(r.width, r.height, {90, 120, 200}), r.suffix));
    QVImageProblem why;
    EXPECT_EQ(QVImage::open(p, true, &why), nullptr);
    EXPECT_EQ(why.kind, QVImageFailure::tooLarge) << why.reason;
    EXPECT_EQ(why.reason, "too large: " + std::to_string(r.width) + " x " +
                              std::to_string(r.height) +
                              " pixels, more than the HEIF decoder reads (16384 pixels a side)");
    EXPECT_EQ(QVImage::check(p).kind, QVImageFailure::tooLarge);
  }
  // Cut after its header boxes: damaged, as before.
  const std::string sound = fixtures::encode(fixtures::flat(64, 64, {90, 120, 200}), ".heic");
  QVImageProblem why;
  EXPECT_EQ(QVImage::open(put("cut.heic", sound.substr(0, 40)), true, &why), nullptr);
  EXPECT_NE(why.kind, QVImageFailure::tooLarge) << why.reason;
}

} // namespace
