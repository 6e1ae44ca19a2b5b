// SPDX-License-Identifier: Apache-2.0
// The outlines over the source photo can be read on groups: each kind in a colour of its own
// that holds on light and dark pictures (a light line over a dark halo, measured on rendered
// pixels), the learned objects lighter than faces, and on a crowd only the regions that placed
// the crop unless View > All Regions asks for every one; the key says what was left out.
#include "UiFixtures.h"
#include "kits/widgets/QVOverRectView.h"
#include "kits/widgets/QVRoundedRectangleView.h"
#include "ui/FCSourceImageVC.h"

#include <QImage>
#include <QPalette>
#include <cmath>
#include <gtest/gtest.h>

using namespace UiFixtures;

namespace {

double luminance(const QColor &c) {
  const auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two opaque colours, 1 to 21 (3 is the least that lines need to be told
// from what is around them).
double contrast(const QColor &a, const QColor &b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One outline in a style, painted over a flat background; the best contrast that any of its
// pixels across the band (halo, line, halo) has with the background.
double bestContrastOn(const FCSourceImageVC::OutlineStyle &style, const QColor &background) {
  QWidget stage;
  stage.resize(60, 60);
  QPalette pal = stage.palette();
  pal.setColor(QPalette::Window, background);
  stage.setPalette(pal);
  stage.setAutoFillBackground(true);
  QVOverRectView overlay(QRect(0, 0, 60, 60), &stage);
  overlay.setHalo(style.halo, style.haloWidth);
  overlay.drawNormalizedRect(QRectF(0.2, 0.2, 0.6, 0.6), style.width, 0.0, style.line);
  const QImage shot = stage.grab().toImage();
  double best = 1.0;
  const int x = 30, top = 12; // down the middle of the top edge, through the whole band
  for (int y = top - 2; y < top + int(style.width + 2 * style.haloWidth) + 2; ++y)
    best = std::max(best, contrast(shot.pixelColor(x, y), background));
  return best;
}

TEST(OutlinesRead, EveryKindHoldsOnLightAndDarkPictures) {
  struct Style {
    const char *name;
    FCSourceImageVC::OutlineStyle style;
  };
  const std::vector<Style> styles = {{"crop", FCSourceImageVC::cropStyle()},
                                     {"attention", FCSourceImageVC::regionStyle(kAttention)},
                                     {"object", FCSourceImageVC::regionStyle(kObject)},
                                     {"face", FCSourceImageVC::regionStyle(kFace)},
                                     {"pet", FCSourceImageVC::regionStyle(kPet)},
                                     {"eyes", FCSourceImageVC::regionStyle(kEyes)},
                                     {"lips", FCSourceImageVC::regionStyle(kLips)},
                                     {"centre", FCSourceImageVC::centerStyle()}};
  // White sky, a dark suit, a blue uniform, a red flag, a middle grey.
  const QColor backgrounds[] = {QColor(255, 255, 255), QColor(16, 16, 24), QColor(20, 40, 120),
                                QColor(200, 30, 40), QColor(128, 128, 128)};
  for (const Style &s : styles)
    for (const QColor &bg : backgrounds)
      EXPECT_GE(bestContrastOn(s.style, bg), 3.0) << s.name << " on " << bg.name().toStdString();

  // Each kind its own colour: no two closer than a clear step (the crop and the lips were once
  // the same red).
  for (std::size_t i = 0; i < styles.size(); ++i)
    for (std::size_t j = i + 1; j < styles.size(); ++j) {
      const QColor a = styles[i].style.line, b = styles[j].style.line;
      const double d = std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
      EXPECT_GE(d, 60.0) << styles[i].name << " and " << styles[j].name;
    }

  // The learned detector's objects are many: lighter than faces, finer and fainter.
  const auto object = FCSourceImageVC::regionStyle(kObject);
  const auto face = FCSourceImageVC::regionStyle(kFace);
  EXPECT_LT(object.width, face.width);
  EXPECT_LT(object.line.alphaF(), face.line.alphaF());
  EXPECT_LT(object.halo.alphaF(), face.halo.alphaF());
}

// A crowd: twelve faces, each with its eyes, its lips and the person around it; a pet weighed
// at nothing. The people and the pet do not place this crop; the faces, eyes and lips do.
TEST(OutlinesRead, OnACrowdOnlyTheRegionsThatPlacedTheCropAreDrawnUnlessAllAreAskedFor) {
  std::vector<QVSemanticRect> regions;
  for (int i = 0; i < 12; ++i) {
    const double x = 100 + i * 300;
    regions.push_back({QRectF(x, 800, 200, 200), kFace, 1.0f});
    regions.push_back({QRectF(x + 30, 860, 140, 40), kEyes, 1.0f});
    regions.push_back({QRectF(x + 60, 940, 80, 30), kLips, 1.0f});
    regions.push_back({QRectF(x - 50, 750, 300, 1500), kObject, 1.0f});
  }
  regions.push_back({QRectF(10, 2000, 300, 300), kPet, 1.0f});
  makeSession(grayImage(4000, 3000), {{"wide", 16.0f / 9.0f}}, regions);
  const FCTargetPtr t = FCSession::targetById("wide");
  ASSERT_TRUE(t);
  t->analysisPreset =
      std::make_shared<QVImageAnalysisPreset>(0.25f, 1.0f, 30.0f, 0.0f, 400.0f, 100.0f, false);
  FCSession::currentTargetId() = "wide";

  FCSourceImageVC vc;
  vc.resize(900, 900);
  vc.imgSourceImage->setGeometry(0, 0, 800, 800);
  vc.imgSourceImage->setPendingImage(QSizeF(4000, 3000));
  vc.updateSourceImageRect();
  vc.redrawRects();
  const auto countOf = [&vc](const QColor &colour) {
    int n = 0;
    for (const auto &v : vc.imgRectImage->additionalRectViewList())
      n += v && v->color() == colour ? 1 : 0;
    return n;
  };
  EXPECT_EQ(countOf(FCSourceImageVC::regionColor(kFace)), 12);
  EXPECT_EQ(countOf(FCSourceImageVC::regionColor(kEyes)), 12);
  EXPECT_EQ(countOf(FCSourceImageVC::regionColor(kLips)), 12);
  EXPECT_EQ(countOf(FCSourceImageVC::regionColor(kObject)), 0) << "the people weigh 1/2000th";
  EXPECT_EQ(countOf(FCSourceImageVC::regionColor(kPet)), 0) << "a pet weighed at nothing";
  EXPECT_EQ(countOf(FCSourceImageVC::centerColor()), 1);
  EXPECT_EQ(vc.hiddenRegionCount(), 13);
  EXPECT_TRUE(FCSourceImageVC::legendText(13).contains("13&nbsp;not&nbsp;used&nbsp;by&nbsp;this"));
  EXPECT_FALSE(FCSourceImageVC::legendText(0).contains("not used"));

  // The faces lie over the people's boxes, and the crop over everything.
  const auto &views = vc.imgRectImage->additionalRectViewList();
  const QObjectList &stack = vc.imgRectImage->children();
  const auto depth = [&stack](const QObject *o) { return stack.indexOf(const_cast<QObject *>(o)); };
  vc.setAllRegionsVisible(true);
  vc.redrawRects();
  EXPECT_EQ(vc.hiddenRegionCount(), 0);
  EXPECT_EQ(countOf(FCSourceImageVC::regionColor(kObject)), 12);
  EXPECT_EQ(countOf(FCSourceImageVC::regionColor(kPet)), 1);
  const QVRoundedRectangleView *aFace = nullptr, *aPerson = nullptr;
  for (const auto &v : views) {
    if (v && v->color() == FCSourceImageVC::regionColor(kFace))
      aFace = v;
    if (v && v->color() == FCSourceImageVC::regionColor(kObject))
      aPerson = v;
  }
  ASSERT_TRUE(aFace && aPerson);
  EXPECT_GT(depth(aFace), depth(aPerson));
  EXPECT_GT(depth(vc.imgRectImage->drawNormalizedRectView()), depth(aFace));
}

} // namespace
