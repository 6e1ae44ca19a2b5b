// Detectors of the vision kit: dlib for frontal faces and landmarks, OpenCV cascades for profile
// faces and cat faces, minimum barrier distance to the border for attention and objects, BRISQUE
// plus sharpness and exposure for face quality.
#include "kits/vision/QVVisionDetectors.h"

#include "kits/vision/QVSemanticRect.h"
#include "kits/vision/QVThreadBudget.h"
#include "kits/vision/QVVisionModels.h"

#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/quality/qualitybrisque.hpp>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

namespace qvvision {
namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// dlib's HOG window is 80 pixels: images below this size are enlarged (at most twice) so that
// the faces of small group photos are seen. Larger images are scanned as they are, since an
// enlarged pass costs 3-4 times more.
constexpr int kFaceScanSide = 800;
// Attention and objects are judged on a small copy: fine detail only adds edges.
constexpr int kMapSide = 160;
constexpr int kProfileSide = 320;
// Half of the HOG window: a face half outside the frame is still found.
constexpr int kFramePad = 40;

cv::Rect2d clipped(const cv::Rect2d &r, const cv::Size &size) {
  return r & cv::Rect2d(0, 0, size.width, size.height);
}

bool centreInside(const cv::Rect2d &inner, const cv::Rect2d &outer) {
  return outer.contains(cv::Point2d(inner.x + inner.width / 2, inner.y + inner.height / 2));
}

// True when candidate repeats a region of known (large overlap, or one's centre in the other).
bool repeats(const cv::Rect2d &candidate, const std::vector<Region> &known, double maxIou) {
  for (const auto &k : known) {
    if (iou(candidate, k.rect) > maxIou || centreInside(candidate, k.rect) ||
        centreInside(k.rect, candidate))
      return true;
  }
  return false;
}

// Scaled so that the longest side is `side`; never below one pixel across (a 10 x 10000 strip).
cv::Mat resizedToSide(const cv::Mat &img, int side, double *scale) {
  const int longest = std::max(img.cols, img.rows);
  const double s = double(side) / longest;
  *scale = s;
  if (std::abs(s - 1.0) < 1e-6)
    return img;
  const cv::Size size(std::max(1, int(std::lround(img.cols * s))),
                      std::max(1, int(std::lround(img.rows * s))));
  cv::Mat out;
  cv::resize(img, out, size, 0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

// Groups overlapping cascade hits; each group keeps its box with the most neighbours, the sum of
// neighbours and how many different cascades saw it.
struct Hit {
  cv::Rect2d rect;
  int neighbours = 0;
  int source = 0;
};
struct Group {
  cv::Rect2d rect;
  int bestNeighbours = 0;
  int totalNeighbours = 0;
  unsigned sources = 0;
};
std::vector<Group> groupHits(std::vector<Hit> hits, double minIou) {
  std::sort(hits.begin(), hits.end(),
            [](const Hit &a, const Hit &b) { return a.neighbours > b.neighbours; });
  std::vector<Group> groups;
  for (const auto &h : hits) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group &g) {
      return iou(g.rect, h.rect) > minIou || centreInside(h.rect, g.rect);
    });
    if (it == groups.end()) {
      groups.push_back({h.rect, h.neighbours, h.neighbours, 1u << h.source});
    } else {
      it->totalNeighbours += h.neighbours;
      it->sources |= 1u << h.source;
    }
  }
  return groups;
}

double meanInside(const cv::Mat &map, const cv::Rect2d &r, const cv::Size &imageSize) {
  const double sx = double(map.cols) / imageSize.width, sy = double(map.rows) / imageSize.height;
  cv::Rect box(int(std::floor(r.x * sx)), int(std::floor(r.y * sy)),
               std::max(1, int(std::ceil(r.width * sx))),
               std::max(1, int(std::ceil(r.height * sy))));
  box &= cv::Rect(0, 0, map.cols, map.rows);
  if (box.empty())
    return 0;
  return cv::mean(map(box))[0];
}

cv::Mat normalised(const cv::Mat &m) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(m, &lo, &hi);
  if (!(hi - lo > 1e-9))
    return cv::Mat::zeros(m.size(), CV_32F);
  cv::Mat out;
  m.convertTo(out, CV_32F, 1.0 / (hi - lo), -lo / (hi - lo));
  return out;
}

cv::Rect2d boundsOf(const dlib::full_object_detection &shape, unsigned first, unsigned last) {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  for (unsigned i = first; i <= last; ++i) {
    const auto p = shape.part(i);
    x0 = std::min<double>(x0, p.x());
    y0 = std::min<double>(y0, p.y());
    x1 = std::max<double>(x1, p.x());
    y1 = std::max<double>(y1, p.y());
  }
  return cv::Rect2d(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

double iou(const cv::Rect2d &a, const cv::Rect2d &b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0;
}

namespace {

// Faces below the window's 80 pixels (53 to 80 pixels in a photo about 1000 pixels wide) are
// sought on a copy enlarged by this factor, on the first pyramid levels only: larger faces are
// the plain pass's. The enlarged copy is scanned in two overlapping bands, so that both cores
// share the costliest pass.
constexpr double kSmallFaceUp = 1.5;
constexpr int kSmallFaceLevels = 3;
// More than the largest window of those levels (80 / (5/6)^2 = 115 pixels), in scan pixels.
constexpr int kBandOverlap = 140;

// Detectors limited to the first pyramid levels, kept between calls: building one fits its
// filters anew.
class SmallFaceDetectors {
public:
  std::unique_ptr<dlib::frontal_face_detector> take(const dlib::frontal_face_detector &full) {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto d = std::move(free_.back());
        free_.pop_back();
        return d;
      }
    }
    dlib::frontal_face_detector::image_scanner_type scanner;
    scanner.copy_configuration(full.get_scanner());
    scanner.set_max_pyramid_levels(kSmallFaceLevels);
    std::vector<dlib::frontal_face_detector::feature_vector_type> w;
    for (unsigned long i = 0; i < full.num_detectors(); ++i)
      w.push_back(full.get_w(i));
    return std::make_unique<dlib::frontal_face_detector>(scanner, full.get_overlap_tester(), w);
  }
  void give(std::unique_ptr<dlib::frontal_face_detector> d) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(d));
  }

private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<dlib::frontal_face_detector>> free_;
};

SmallFaceDetectors &smallFaceDetectors() {
  static SmallFaceDetectors d;
  return d;
}

// The plain pass's enlargement: small images only, so that their faces reach the window.
double plainScale(const cv::Mat &gray) {
  return std::clamp(double(kFaceScanSide) / std::max(gray.cols, gray.rows), 1.0, 4.0);
}

double smallFaceScale(const cv::Mat &gray) {
  return std::min(4.0, plainScale(gray) * kSmallFaceUp);
}

// One frontal pass: band -1 is the plain pass over the whole image; bands 0 and 1 are the top
// and bottom of the enlarged copy for small faces.
std::vector<Region> frontalPass(const cv::Mat &gray, int band) {
  std::vector<Region> out;
  if (gray.empty() || std::min(gray.cols, gray.rows) < 20)
    return out;
  const double up = band < 0 ? plainScale(gray) : smallFaceScale(gray);
  if (band >= 0 && up < plainScale(gray) * 1.2)
    return out;
  const auto pool = Models::frontalFaces();
  auto detector = pool ? pool->take() : nullptr;
  if (!detector)
    return out;

  // A replicated border lets the window reach over the frame, so faces that the frame cuts in
  // part are still seen.
  cv::Mat padded;
  cv::copyMakeBorder(gray, padded, kFramePad, kFramePad, kFramePad, kFramePad,
                     cv::BORDER_REPLICATE);
  int top = 0;
  if (band >= 0) {
    const int half = padded.rows / 2;
    const int overlap = int(std::ceil(kBandOverlap / up / 2));
    top = band == 0 ? 0 : std::max(0, half - overlap);
    const int bottom = band == 0 ? std::min(padded.rows, half + overlap) : padded.rows;
    padded = padded.rowRange(top, bottom);
  }
  cv::Mat scan = padded;
  if (up > 1.0 + 1e-6)
    cv::resize(padded, scan, cv::Size(), up, up, cv::INTER_LINEAR);
  std::vector<std::pair<double, dlib::rectangle>> dets;
  if (band < 0) {
    (*detector)(dlib::cv_image<unsigned char>(scan), dets, 0.0);
  } else {
    auto small = smallFaceDetectors().take(*detector);
    (*small)(dlib::cv_image<unsigned char>(scan), dets, 0.0);
    smallFaceDetectors().give(std::move(small));
  }
  for (const auto &[score, r] : dets) {
    const cv::Rect2d rect(r.left() / up - kFramePad, r.top() / up + top - kFramePad, r.width() / up,
                          r.height() / up);
    const cv::Rect2d c = clipped(rect, gray.size());
    if (c.area() <= 0)
      continue;
    // dlib's score is a margin above its threshold (0 to about 3): 0.5 at the threshold.
    out.push_back({c, kFace, float(1.0 / (1.0 + std::exp(-2.0 * score)))});
  }
  return out;
}

// The passes' faces without repeats (the bands overlap, and a face near 80 pixels is seen by
// both the plain and the enlarged pass): the stronger of two stays.
std::vector<Region> mergedFaces(std::vector<Region> all) {
  std::stable_sort(all.begin(), all.end(),
                   [](const Region &a, const Region &b) { return a.weight > b.weight; });
  std::vector<Region> out;
  for (const auto &r : all)
    if (!repeats(r.rect, out, 0.3))
      out.push_back(r);
  return out;
}

} // namespace

std::vector<Region> findFrontalFaces(const cv::Mat &gray) {
  std::vector<Region> all;
  for (int band = -1; band < 2; ++band) {
    const auto part = frontalPass(gray, band);
    all.insert(all.end(), part.begin(), part.end());
  }
  return mergedFaces(std::move(all));
}

namespace {

// Profile faces: the cascade knows one direction, so the mirror image gives the other.
std::vector<Hit> profileHits(const cv::Mat &gray, bool mirrored) {
  std::vector<Hit> hits;
  if (gray.empty() || std::min(gray.cols, gray.rows) < 24)
    return hits;
  const auto pool = Models::profileFaces();
  auto cascade = pool ? pool->take() : nullptr;
  if (!cascade)
    return hits;
  double s = 1;
  cv::Mat img = std::max(gray.cols, gray.rows) > kProfileSide
                    ? resizedToSide(gray, kProfileSide, &s)
                    : gray.clone();
  cv::equalizeHist(img, img);
  if (mirrored)
    cv::flip(img, img, 1);
  const int minSide = std::max(20, std::min(img.cols, img.rows) / 16);
  std::vector<cv::Rect> rects;
  std::vector<int> neighbours;
  // Steps of 1.2 rather than 1.1 halve the cost and lose no face on the development set.
  cascade->detectMultiScale(img, rects, neighbours, 1.2, 4, 0, cv::Size(minSide, minSide));
  for (size_t i = 0; i < rects.size(); ++i) {
    cv::Rect2d r = rects[i];
    if (mirrored)
      r.x = img.cols - r.x - r.width;
    hits.push_back(
        {cv::Rect2d(r.x / s, r.y / s, r.width / s, r.height / s), neighbours[i], int(mirrored)});
  }
  return hits;
}

std::vector<Region> profilesFrom(const std::vector<Hit> &hits, const cv::Size &size,
                                 const std::vector<Region> &known) {
  std::vector<Region> out;
  for (const auto &g : groupHits(hits, 0.3)) {
    if (repeats(g.rect, known, 0.2))
      continue;
    const double n = g.totalNeighbours;
    const cv::Rect2d r = clipped(g.rect, size);
    if (r.area() > 0)
      out.push_back({r, kFace, float(n / (n + 10.0))});
  }
  return out;
}

// The cat cascades were trained on small, centred cat faces: a close-up only fits them once the
// image is small, and a distant cat needs the larger copy. The LBP cascade is the cheaper one at
// the large size; both look at the small copy, finely.
struct PetPass {
  size_t cascade;
  int side;
  double scaleFactor;
};
constexpr PetPass kPetPasses[] = {{0, 320, 1.1}, {1, 128, 1.05}, {0, 128, 1.05}, {1, 224, 1.1}};

std::vector<Hit> petHits(const cv::Mat &gray, const PetPass &pass) {
  const size_t cascadeIndex = pass.cascade;
  const int side = pass.side;
  std::vector<Hit> hits;
  const auto pools = Models::catFaces();
  if (gray.empty() || cascadeIndex >= pools.size() || !pools[cascadeIndex])
    return hits;
  double s = 1;
  cv::Mat small = resizedToSide(gray, side, &s);
  if (std::min(small.cols, small.rows) < 24)
    return hits;
  if (small.data == gray.data)
    small = small.clone();
  cv::equalizeHist(small, small);
  auto cascade = pools[cascadeIndex]->take();
  if (!cascade)
    return hits;
  std::vector<cv::Rect> rects;
  std::vector<int> neighbours;
  cascade->detectMultiScale(small, rects, neighbours, pass.scaleFactor, 3, 0, cv::Size(20, 20));
  for (size_t i = 0; i < rects.size(); ++i) {
    const cv::Rect2d r = rects[i];
    hits.push_back({cv::Rect2d(r.x / s, r.y / s, r.width / s, r.height / s), neighbours[i],
                    int(cascadeIndex)});
  }
  return hits;
}

std::vector<Region> petsFrom(const std::vector<Hit> &hits, const cv::Mat &map, const cv::Size &size,
                             const std::vector<Region> &humanFaces) {
  std::vector<Region> out;
  const double mapMean = map.empty() ? 0 : cv::mean(map)[0];
  for (const auto &g : groupHits(hits, 0.3)) {
    // Bald heads and round human faces fool the cat cascades.
    if (repeats(g.rect, humanFaces, 0.1))
      continue;
    // A cat's face stands out of its surroundings; hits in the flat background are noise.
    if (!map.empty() && meanInside(map, g.rect, size) < mapMean)
      continue;
    const bool agreed = std::popcount(g.sources) > 1;
    const double n = g.totalNeighbours;
    const double w = (n / (n + 8.0)) * (agreed ? 1.0 : 0.7);
    // The cascades box a cat's face, brow to chin; the head that a crop must keep whole reaches
    // up to the ear tips and out to the cheeks' fur.
    const cv::Rect2d &f = g.rect;
    const cv::Rect2d head(f.x - 0.15 * f.width, f.y - 0.3 * f.height, 1.3 * f.width,
                          1.45 * f.height);
    const cv::Rect2d r = clipped(head, size);
    if (r.area() > 0)
      out.push_back({r, kPet, float(w)});
  }
  return out;
}

} // namespace

std::vector<Region> findProfileFaces(const cv::Mat &gray, const std::vector<Region> &known) {
  std::vector<Hit> hits = profileHits(gray, false);
  const std::vector<Hit> other = profileHits(gray, true);
  hits.insert(hits.end(), other.begin(), other.end());
  return profilesFrom(hits, gray.size(), known);
}

std::vector<Region> findPets(const cv::Mat &gray, const cv::Mat &map,
                             const std::vector<Region> &humanFaces) {
  std::vector<Hit> hits;
  for (const auto &pass : kPetPasses) {
    const auto h = petHits(gray, pass);
    hits.insert(hits.end(), h.begin(), h.end());
  }
  return petsFrom(hits, map, gray.size(), humanFaces);
}

std::vector<Region> findEyesAndLips(const cv::Mat &gray, std::vector<Region> &faces,
                                    size_t refineCount, bool eyes, bool lips) {
  std::vector<Region> out;
  if ((!eyes && !lips && refineCount == 0) || faces.empty() || gray.empty())
    return out;
  const auto model = Models::landmarks();
  if (!model)
    return out;
  dlib::cv_image<unsigned char> img(gray);
  std::vector<Region> eyeRegions, lipRegions;
  for (size_t i = 0; i < faces.size(); ++i) {
    Region &face = faces[i];
    const dlib::rectangle box(long(std::lround(face.rect.x)), long(std::lround(face.rect.y)),
                              long(std::lround(face.rect.x + face.rect.width)) - 1,
                              long(std::lround(face.rect.y + face.rect.height)) - 1);
    const dlib::full_object_detection shape = (*model)(img, box);
    if (shape.num_parts() != 68)
      continue;
    if (i < refineCount) {
      // The HOG detector's boxes come in steps of its image pyramid (two faces of 95 and 108
      // pixels both come out at 108). The jaw line and the brows give the face itself, ear to
      // ear and brow to chin; a fit that wanders off the box is not used.
      // The brows are not the top of the face: part of the forehead above them belongs to it,
      // and a crop that ends at the brows cuts the face.
      cv::Rect2d r = boundsOf(shape, 0, 26);
      r = cv::Rect2d(r.x - 0.08 * r.width, r.y - 0.2 * r.height, r.width * 1.16, r.height * 1.25);
      r = clipped(r, gray.size());
      if (r.area() > 0 && iou(r, face.rect) >= 0.4)
        face.rect = r;
    }
    if (eyes) {
      for (unsigned first : {36u, 42u}) {
        cv::Rect2d r = boundsOf(shape, first, first + 5);
        // Six points outline the lids only: widen to the whole eye with a little skin around it.
        const double padX = r.width * 0.25, padY = std::max(r.height * 0.6, r.width * 0.2);
        r = cv::Rect2d(r.x - padX, r.y - padY, r.width + 2 * padX, r.height + 2 * padY);
        r = clipped(r, gray.size());
        if (r.area() > 0)
          eyeRegions.push_back({r, kEyes, face.weight});
      }
    }
    if (lips) {
      cv::Rect2d r = boundsOf(shape, 48, 67);
      const double pad = r.width * 0.1;
      r = clipped(cv::Rect2d(r.x - pad, r.y - pad, r.width + 2 * pad, r.height + 2 * pad),
                  gray.size());
      if (r.area() > 0)
        lipRegions.push_back({r, kLips, face.weight});
    }
  }
  out.insert(out.end(), eyeRegions.begin(), eyeRegions.end());
  out.insert(out.end(), lipRegions.begin(), lipRegions.end());
  return out;
}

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

std::vector<Region> salientRegions(const cv::Mat &map, const cv::Size &imageSize) {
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
  for (int i : order)
    if (mass[i] >= 0.2 * mass[order[0]]) {
      mainBox |= boxOf(i);
      mainMass += mass[i];
      mainArea += stats.at<int>(i, cv::CC_STAT_AREA);
    }
  // The core's outline falls just inside the subject's own: a margin of a twentieth of its size
  // on each side (development set, crops keeping a tall subject's top: subjects 78.5 % whole
  // against 77.4 %, animals 88.7 % against 86.9 %).
  mainBox = clipped(cv::Rect2d(mainBox.x - 0.05 * mainBox.width, mainBox.y - 0.05 * mainBox.height,
                               1.1 * mainBox.width, 1.1 * mainBox.height),
                    imageSize);
  out.push_back({mainBox, kObject, float(std::clamp(mainMass / mainArea, 0.0, 1.0))});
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

std::vector<Region> analyse(const cv::Mat &rgb, bool pets, bool eyes, bool lips, Timings *timings) {
  // The libraries report odd input by exceptions; an image they choke on has no regions rather
  // than ending the program.
  try {
    return analyseOrThrow(rgb, pets, eyes, lips, timings);
  } catch (const cv::Exception &e) {
    std::cerr << "Tavolux: image analysis failed: " << e.what() << "\n";
  } catch (const std::exception &e) {
    std::cerr << "Tavolux: image analysis failed: " << e.what() << "\n";
  }
  return {};
}

std::vector<Region> analyseOrThrow(const cv::Mat &rgb, bool pets, bool eyes, bool lips,
                                   Timings *timings) {
  std::vector<Region> out;
  if (rgb.empty() || rgb.channels() != 3)
    return out;
  Timings t;
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);

  auto start = Clock::now();
  const cv::Mat map = attentionMap(rgb);
  const std::vector<Region> salient = salientRegions(map, rgb.size());
  t.saliency = since(start);

  // Independent detector passes, longest first, shared out to one worker per core. Each pass
  // takes its own detector instance from its pool.
  std::vector<Region> frontalParts[3];
  std::vector<Hit> profile[2];
  std::vector<std::vector<Hit>> petParts;
  std::vector<std::function<void()>> jobs;
  std::mutex timeMutex;
  auto timed = [&](double &slot, std::function<void()> f) {
    return [&slot, f = std::move(f), &timeMutex]() {
      const auto s = Clock::now();
      f();
      std::lock_guard lock(timeMutex);
      slot += since(s);
    };
  };
  for (int band = 0; band < 2; ++band)
    jobs.push_back(
        timed(t.faces, [&, band]() { frontalParts[band + 1] = frontalPass(gray, band); }));
  jobs.push_back(timed(t.faces, [&]() { frontalParts[0] = frontalPass(gray, -1); }));
  if (pets) {
    petParts.resize(std::size(kPetPasses));
    for (size_t k = 0; k < std::size(kPetPasses); ++k)
      jobs.push_back(timed(t.pets, [&, k]() { petParts[k] = petHits(gray, kPetPasses[k]); }));
  }
  for (int m = 0; m < 2; ++m)
    jobs.push_back(timed(t.profiles, [&, m]() { profile[m] = profileHits(gray, m == 1); }));

  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i = next++; i < jobs.size(); i = next++)
      jobs[i]();
  };
  // The process's share of the cores, not the machine's: parallel workers each get theirs.
  const unsigned cores = unsigned(std::max(1, threadBudget()));
  std::vector<std::future<void>> helpers;
  for (unsigned i = 1; i < std::min<size_t>(cores, jobs.size()); ++i)
    helpers.push_back(std::async(std::launch::async, work));
  work();
  for (auto &h : helpers)
    h.get();

  std::vector<Region> all;
  for (const auto &part : frontalParts)
    all.insert(all.end(), part.begin(), part.end());
  std::vector<Region> faces = mergedFaces(std::move(all));
  std::sort(faces.begin(), faces.end(),
            [](const Region &a, const Region &b) { return a.weight > b.weight; });
  const size_t frontalCount = faces.size();
  std::vector<Hit> profileAll = profile[0];
  profileAll.insert(profileAll.end(), profile[1].begin(), profile[1].end());
  const auto profiles = profilesFrom(profileAll, gray.size(), faces);
  faces.insert(faces.end(), profiles.begin(), profiles.end());

  std::vector<Region> petRegions;
  if (pets) {
    std::vector<Hit> hits;
    for (const auto &p : petParts)
      hits.insert(hits.end(), p.begin(), p.end());
    petRegions = petsFrom(hits, map, gray.size(), faces);
  }

  start = Clock::now();
  const std::vector<Region> parts = findEyesAndLips(gray, faces, frontalCount, eyes, lips);
  t.landmarks = since(start);

  out = salient;
  out.insert(out.end(), faces.begin(), faces.end());
  out.insert(out.end(), petRegions.begin(), petRegions.end());
  out.insert(out.end(), parts.begin(), parts.end());
  if (timings)
    *timings = t;
  return out;
}

float faceQuality(const cv::Mat &rgb) {
  try {
    return faceQualityOrThrow(rgb);
  } catch (const cv::Exception &) {
    return 0.f;
  }
}

float faceQualityOrThrow(const cv::Mat &rgb) {
  // Too few pixels to show a face worth weighting.
  if (rgb.empty() || std::min(rgb.cols, rgb.rows) < 16)
    return 0.05f;
  // Scores are taken at one size so that they compare between faces of any size; a small face
  // enlarged to it turns soft, and rightly scores lower.
  double s = 1;
  cv::Mat face = resizedToSide(rgb, 128, &s);
  cv::Mat gray;
  cv::cvtColor(face, gray, cv::COLOR_RGB2GRAY);

  cv::Mat lap;
  cv::Laplacian(gray, lap, CV_64F);
  cv::Scalar lm, lsd;
  cv::meanStdDev(lap, lm, lsd);
  const double variance = lsd[0] * lsd[0];
  const double sharpness = variance / (variance + 100.0);

  const double meanLuma = cv::mean(gray)[0];
  const double clippedShare =
      (cv::countNonZero(gray <= 5) + cv::countNonZero(gray >= 250)) / double(gray.total());
  const double offset = (meanLuma - 118.0) / 118.0;
  const double exposure = std::clamp((1.0 - offset * offset) * (1.0 - clippedShare), 0.0, 1.0);

  double natural = -1;
  const auto svm = Models::brisqueModel();
  const auto range = Models::brisqueRange();
  if (svm && range) {
    try {
      cv::Mat bgr;
      cv::cvtColor(face, bgr, cv::COLOR_RGB2BGR);
      auto brisque = cv::quality::QualityBRISQUE::create(*svm, *range);
      const double score = brisque->compute(bgr)[0]; // about 0 (pristine) to 100 (poor)
      if (std::isfinite(score))
        natural = std::clamp(1.0 - score / 100.0, 0.0, 1.0);
    } catch (const cv::Exception &) {
      natural = -1;
    }
  }
  const double q = natural >= 0 ? 0.4 * natural + 0.4 * sharpness + 0.2 * exposure
                                : 0.7 * sharpness + 0.3 * exposure;
  return float(std::clamp(q, 0.0, 1.0));
}

} // namespace qvvision
