// SPDX-License-Identifier: Apache-2.0
// The attention map and the subject regions drawn from it: minimum barrier distance to the
// border on a small Lab copy, with a mild centre prior.
#include "kits/vision/QVVisionDetectors.h"

#include "kits/vision/QVSemanticRect.h"
#include "kits/vision/QVVisionHelpers.h"

#include <opencv2/imgproc.hpp>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace qvvision {

using detail::clipped;
using detail::normalised;
using detail::resizedToSide;

namespace {

// Attention and objects are judged on a small copy: fine detail only adds edges.
constexpr int kMapSide = 160;
// The subject's outline is drawn on a smaller copy still: GrabCut's cost grows with the pixels
// (development set, 120 against 160 pixels: crops within four of about 2000 alike, in half the
// time).
constexpr int kOutlineSide = 120;

} // namespace

namespace {

// Minimum barrier distance of every pixel to the image border, on one channel (raster scans in
// both directions, three rounds). A pixel inside an object is cut off from the border by the
// object's edge whatever its own colour, so the measure fills whole objects where contrast or
// edges alone light up their outline only.
cv::Mat barrierDistance(const cv::Mat &channel) {
  const int rows = channel.rows, cols = channel.cols;
  cv::Mat dist(rows, cols, CV_32F, cv::Scalar(1e9)), hi = channel.clone(), lo = channel.clone();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      if (y == 0 || x == 0 || y == rows - 1 || x == cols - 1)
        dist.at<float>(y, x) = 0;
  auto relax = [&](int y, int x, int ny, int nx) {
    const float v = channel.at<float>(y, x);
    const float u = std::max(hi.at<float>(ny, nx), v), l = std::min(lo.at<float>(ny, nx), v);
    if (u - l < dist.at<float>(y, x)) {
      dist.at<float>(y, x) = u - l;
      hi.at<float>(y, x) = u;
      lo.at<float>(y, x) = l;
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int y = 1; y < rows - 1; ++y)
      for (int x = 1; x < cols - 1; ++x) {
        relax(y, x, y - 1, x);
        relax(y, x, y, x - 1);
      }
    for (int y = rows - 2; y > 0; --y)
      for (int x = cols - 2; x > 0; --x) {
        relax(y, x, y + 1, x);
        relax(y, x, y, x + 1);
      }
  }
  cv::threshold(dist, dist, 1e8, 0, cv::THRESH_TOZERO_INV);
  return dist;
}

} // namespace

namespace {

// CIE Lab (L 0..100, a and b about -128..127) of an 8-bit RGB picture. libvips converts
// with small tables made in microseconds; OpenCV's first Lab conversion builds exact tables
// in soft floating point, 0.2 to 0.5 s that every short-lived process would pay.
cv::Mat labOf(const cv::Mat &rgb8) {
  const cv::Mat src = rgb8.isContinuous() ? rgb8 : rgb8.clone();
  try {
    vips::VImage in = vips::VImage::new_from_memory(src.data, src.total() * src.elemSize(),
                                                    src.cols, src.rows, 3, VIPS_FORMAT_UCHAR);
    in = in.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    vips::VImage lab = in.colourspace(VIPS_INTERPRETATION_LAB).cast(VIPS_FORMAT_FLOAT);
    size_t bytes = 0;
    std::unique_ptr<void, decltype(&g_free)> mem(lab.write_to_memory(&bytes), &g_free);
    if (mem && bytes == src.total() * 3 * sizeof(float))
      return cv::Mat(src.rows, src.cols, CV_32FC3, mem.get()).clone();
  } catch (const vips::VError &) {
  }
  // libvips refused (it should not): OpenCV's conversion gives the same values. Whether two
  // first conversions at once are safe is not said, hence the lock.
  static std::mutex firstUse;
  std::lock_guard lock(firstUse);
  cv::Mat lab;
  src.convertTo(lab, CV_32F, 1.0 / 255);
  cv::cvtColor(lab, lab, cv::COLOR_RGB2Lab);
  return lab;
}

} // namespace

cv::Mat attentionMap(const cv::Mat &rgb) {
  if (rgb.empty() || std::min(rgb.cols, rgb.rows) < 2)
    return cv::Mat();
  double s = 1;
  cv::Mat small = resizedToSide(rgb, kMapSide, &s);
  if (std::min(small.cols, small.rows) < 2)
    return cv::Mat::zeros(std::max(1, small.rows), std::max(1, small.cols), CV_32F);
  // A blank picture (one colour, give or take noise or grain) has nothing to attend to: at a
  // coarse scale its colours hardly vary, where any subject still shows.
  {
    cv::Mat coarse;
    cv::resize(small, coarse, cv::Size(std::max(1, small.cols / 8), std::max(1, small.rows / 8)), 0,
               0, cv::INTER_AREA);
    cv::Scalar m, sd;
    cv::meanStdDev(coarse, m, sd);
    if (std::max({sd[0], sd[1], sd[2]}) < 2.0)
      return cv::Mat::zeros(small.size(), CV_32F);
  }
  if (std::min(small.cols, small.rows) < 8)
    return cv::Mat::zeros(small.size(), CV_32F); // too thin to tell a subject from its border
  cv::GaussianBlur(small, small, cv::Size(3, 3), 0);
  const cv::Mat lab = labOf(small);

  // Cut off from the border: the barrier distance, summed over L, a and b. Colour contrast against
  // the border sides was added to it once; with the core threshold below it pulled the subject
  // box onto bright patches of the background (development set: subjects kept whole 78.0 %
  // without it, 75.8 % with it; animals 78.7 % and 78.6 %).
  std::vector<cv::Mat> channels;
  cv::split(lab, channels);
  cv::Mat barrier = cv::Mat::zeros(lab.size(), CV_32F);
  for (const auto &c : channels)
    barrier += barrierDistance(c);
  cv::Mat map = normalised(barrier);

  // A mild centre prior: photographers frame subjects towards the middle, but not always.
  const double cx = (small.cols - 1) / 2.0, cy = (small.rows - 1) / 2.0;
  const double sxp = small.cols * 0.4, syp = small.rows * 0.4;
  for (int y = 0; y < map.rows; ++y) {
    auto *p = map.ptr<float>(y);
    for (int x = 0; x < map.cols; ++x) {
      const double dx = (x - cx) / sxp, dy = (y - cy) / syp;
      p[x] *= float(0.7 + 0.3 * std::exp(-0.5 * (dx * dx + dy * dy)));
    }
  }
  cv::GaussianBlur(map, map, cv::Size(), std::max(small.cols, small.rows) * 0.01 + 0.5);
  double hi = 0;
  cv::minMaxLoc(map, nullptr, &hi);
  if (!(hi > 1e-6))
    return cv::Mat::zeros(map.size(), CV_32F);
  return map / hi;
}

namespace {

// The main subject's whole outline, grown from its core by GrabCut on the small copy: the
// core is surely the subject, the weakest part of the map surely background, the rest is the
// colour models' call. Returns the boxes of the outline's connected parts that hold some of the
// core, largest first, or nothing when the seeds leave either side without samples.
std::vector<cv::Rect> subjectOutline(const cv::Mat &small, const cv::Mat &map8, double split,
                                     const cv::Mat &core) {
  cv::Mat mask(map8.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
  mask.setTo(cv::GC_BGD, map8 < 0.5 * split);
  mask.setTo(cv::GC_PR_FGD, map8 >= split);
  mask.setTo(cv::GC_FGD, core);
  if (cv::countNonZero(mask == cv::GC_BGD) + cv::countNonZero(mask == cv::GC_PR_BGD) < 32 ||
      cv::countNonZero(core) < 16)
    return {};
  cv::Mat bgd, fgd;
  // GrabCut seeds its colour models from the thread's random generator, whose state depends on
  // what ran on the thread before: a fixed seed gives the same photo the same outline every time.
  const uint64 before = cv::theRNG().state;
  cv::theRNG().state = 0x5eed;
  try {
    cv::grabCut(small, mask, cv::Rect(), bgd, fgd, 2, cv::GC_INIT_WITH_MASK);
  } catch (const cv::Exception &) {
    cv::theRNG().state = before;
    return {}; // the map's own boxes still stand
  }
  cv::theRNG().state = before;
  const cv::Mat fg = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8, CV_32S);
  std::vector<uchar> holdsCore(n, 0);
  for (int y = 0; y < core.rows; ++y) {
    const uchar *c = core.ptr<uchar>(y);
    const int *l = labels.ptr<int>(y);
    for (int x = 0; x < core.cols; ++x)
      if (c[x])
        holdsCore[l[x]] = 1;
  }
  std::vector<int> parts;
  for (int i = 1; i < n; ++i)
    if (holdsCore[i])
      parts.push_back(i);
  std::sort(parts.begin(), parts.end(), [&](int a, int b) {
    return stats.at<int>(a, cv::CC_STAT_AREA) > stats.at<int>(b, cv::CC_STAT_AREA);
  });
  std::vector<cv::Rect> out;
  for (int i : parts)
    out.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
  return out;
}

} // namespace

std::vector<Region> salientRegions(const cv::Mat &map, const cv::Size &imageSize,
                                   const cv::Mat &rgb) {
  std::vector<Region> out;
  if (map.empty() || imageSize.width <= 0 || imageSize.height <= 0)
    return out;
  cv::Scalar mean, stddev;
  cv::meanStdDev(map, mean, stddev);
  // A flat map (blank or uniform image) points nowhere.
  if (stddev[0] < 0.02)
    return out;
  cv::Mat map8;
  map.convertTo(map8, CV_8U, 255);
  cv::Mat bin;
  // Well above Otsu's split: the core of the subject. A loose box (everything above the split)
  // seldom fits a crop, and a crop can then only centre on it; a box round the core fits, and the
  // crop around it holds the subject (on the development set, with the barrier map, subjects kept
  // whole 78.0 % at 1.5 times the split against 76.7 % at 0.75 times; animals 78.7 % against
  // 76.8 %; much the same from 1.35 to 1.65 times). Never so high that nothing is left.
  const double otsu = cv::threshold(map8, bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  cv::threshold(map8, bin, std::max(std::min(1.5 * otsu, 0.5 * (otsu + 255)), 0.3 * 255), 255,
                cv::THRESH_BINARY);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(bin, labels, stats, centroids, 8, CV_32S);
  if (n <= 1)
    return out;
  std::vector<double> mass(n, 0.0);
  for (int y = 0; y < map.rows; ++y) {
    const float *m = map.ptr<float>(y);
    const int *l = labels.ptr<int>(y);
    for (int x = 0; x < map.cols; ++x) {
      if (l[x] > 0) {
        mass[l[x]] += m[x];
      }
    }
  }
  const double sx = double(imageSize.width) / map.cols, sy = double(imageSize.height) / map.rows;
  auto boxOf = [&](int i) {
    return cv::Rect2d(
        stats.at<int>(i, cv::CC_STAT_LEFT) * sx, stats.at<int>(i, cv::CC_STAT_TOP) * sy,
        stats.at<int>(i, cv::CC_STAT_WIDTH) * sx, stats.at<int>(i, cv::CC_STAT_HEIGHT) * sy);
  };
  const double totalSum = cv::sum(map)[0];
  const double mapArea = double(map.cols) * map.rows;

  // Attention: the heaviest region (a bright speck peaks high but weighs little), weighted by
  // how much it stands out.
  int top = 1;
  for (int i = 2; i < n; ++i)
    if (mass[i] > mass[top])
      top = i;
  {
    const double area = stats.at<int>(top, cv::CC_STAT_AREA);
    const double meanIn = mass[top] / area;
    const double meanOut = area < mapArea ? (totalSum - mass[top]) / (mapArea - area) : 0;
    const double w = std::clamp((meanIn - meanOut) / std::max(meanIn, 1e-6), 0.0, 1.0);
    out.push_back({boxOf(top), kAttention, float(w)});
  }

  // Objects: first the main subject, the box of every blob that weighs at least a fifth of the
  // heaviest (a subject split by a thin part or by its own shadow stays one), then the heaviest
  // blobs on their own.
  std::vector<int> order;
  for (int i = 1; i < n; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) >= 0.005 * mapArea)
      order.push_back(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return mass[a] > mass[b]; });
  if (order.empty())
    return out;
  cv::Rect2d mainBox = boxOf(order[0]);
  double mainMass = 0, mainArea = 0;
  std::vector<uchar> inMain(n, 0);
  for (int i : order)
    if (mass[i] >= 0.2 * mass[order[0]]) {
      mainBox |= boxOf(i);
      mainMass += mass[i];
      mainArea += stats.at<int>(i, cv::CC_STAT_AREA);
      inMain[i] = 1;
    }
  const float mainWeight = float(std::clamp(mainMass / mainArea, 0.0, 1.0));

  // The core seeds GrabCut, whose outline gives the subject's whole extent where the core holds
  // its most salient part only (development set, all detectors on: animals' heads kept whole in
  // 89.5 % of crops against 85.5 % with the core's box grown by a fixed margin; subjects 77.1 %
  // against 78.3 %, most misses there being photos of several subjects too far apart for one
  // crop). Each of the outline's separate parts is an object of its own, largest first, so that a
  // crop which cannot hold them all holds some whole.
  double s = 1;
  const cv::Mat small = rgb.empty() ? cv::Mat() : resizedToSide(rgb, kOutlineSide, &s);
  if (small.type() == CV_8UC3 && std::min(small.cols, small.rows) >= 8) {
    cv::Mat core(map.size(), CV_8U);
    for (int y = 0; y < map.rows; ++y) {
      const int *l = labels.ptr<int>(y);
      uchar *c = core.ptr<uchar>(y);
      for (int x = 0; x < map.cols; ++x)
        c[x] = inMain[l[x]] ? 255 : 0;
    }
    cv::Mat smallMap = map8, smallCore = core;
    if (small.size() != map.size()) {
      cv::resize(map8, smallMap, small.size(), 0, 0, cv::INTER_AREA);
      cv::resize(core, smallCore, small.size(), 0, 0, cv::INTER_NEAREST);
    }
    const std::vector<cv::Rect> parts = subjectOutline(small, smallMap, otsu, smallCore);
    if (!parts.empty()) {
      const double ox = double(imageSize.width) / small.cols,
                   oy = double(imageSize.height) / small.rows;
      // A pixel or two of the small copy may blur into the background: a small margin.
      auto grown = [&](const cv::Rect &r) {
        const double g = 0.03;
        return clipped(cv::Rect2d((r.x - g * r.width) * ox, (r.y - g * r.height) * oy,
                                  (1 + 2 * g) * r.width * ox, (1 + 2 * g) * r.height * oy),
                       imageSize);
      };
      double total = 0;
      for (const auto &p : parts) {
        mainBox = total == 0 ? grown(p) : (mainBox | grown(p));
        total += p.area();
      }
      out.push_back({mainBox, kObject, mainWeight});
      for (const auto &p : parts) {
        // Specks of the subject's colours are not objects.
        if (out.size() >= 4 || p.area() < 0.05 * total)
          break;
        const cv::Rect2d b = grown(p);
        if (iou(b, mainBox) <= 0.8)
          out.push_back({b, kObject, mainWeight});
      }
      return out;
    }
  }
  // The core's outline falls just inside the subject's own: a margin of a twentieth of its size
  // on each side (development set, crops keeping a tall subject's top: subjects 78.5 % whole
  // against 77.4 %, animals 88.7 % against 86.9 %).
  mainBox = clipped(cv::Rect2d(mainBox.x - 0.05 * mainBox.width, mainBox.y - 0.05 * mainBox.height,
                               1.1 * mainBox.width, 1.1 * mainBox.height),
                    imageSize);
  out.push_back({mainBox, kObject, mainWeight});
  for (size_t k = 0; k < order.size() && k < 3; ++k) {
    const int i = order[k];
    if (mass[i] < 0.1 * mass[order[0]])
      break;
    if (iou(boxOf(i), mainBox) > 0.8)
      continue;
    const double meanIn = mass[i] / stats.at<int>(i, cv::CC_STAT_AREA);
    out.push_back({boxOf(i), kObject, float(std::clamp(meanIn, 0.0, 1.0))});
  }
  return out;
}

} // namespace qvvision
