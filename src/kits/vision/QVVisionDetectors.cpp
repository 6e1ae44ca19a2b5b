// SPDX-License-Identifier: Apache-2.0
// Detectors of the vision kit: dlib for frontal faces and landmarks, OpenCV cascades for profile
// faces and cat faces, minimum barrier distance to the border for attention and objects, BRISQUE
// plus sharpness and exposure for face quality.
#include "kits/vision/QVVisionDetectors.h"

#include "kits/vision/QVSemanticRect.h"
#include "kits/vision/QVThreadBudget.h"
#include "kits/vision/QVVisionHelpers.h"
#include "kits/vision/QVVisionModels.h"

#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/quality/qualitybrisque.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace qvvision {

// How sure the object detector must be.
constexpr float kObjectScore = 0.7f;
// A guessed head's side, as a share of the animal box's shorter side (development set, animal
// heads whole: 0.3 gives 92.6 %, 0.4 93.4 %, 0.5 92.9 %, the whole animal alone 88.0 %).
constexpr double kHeadShare = 0.4;
// The same from the head model's attention, which says where the face is: the labelled heads
// are about 0.6 of the animal's width and 0.5 of its height (development set, animals' heads
// whole, the head at the box's top: 0.4 95.6 %, 0.5 95.6 %, 0.6 96.1 %, 0.7 95.8 %; centred on
// the attention from top to bottom too, 91-93 %: the ears reach to the box's top).
constexpr double kAttendedHeadShare = 0.6;
// A person's head, guessed likewise from the person's box (development set with the detector at
// 512 pixels, largest face whole / crops cutting a face / subjects whole: without the heads
// 86.0 / 14.6 / 81.8 %, with heads of 0.35 87.6 / 14.8 / -, 0.4 87.4 / 14.8 / 81.2 %, 0.5
// 87.5 / 14.4 / 81.4 %).
constexpr double kPersonHeadShare = 0.5;

using detail::clipped;
using detail::resizedToSide;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// dlib's HOG window: the smallest face its frontal detector sees, in scan pixels.
constexpr int kFaceWindow = 80;
// Images below this size are enlarged (at most twice) so that the faces of small group photos
// are seen. Larger images are scanned as they are, since an enlarged pass costs 3-4 times more.
constexpr int kFaceScanSide = 800;
constexpr int kProfileSide = 320;
// Half of the HOG window: a face half outside the frame is still found.
constexpr int kFramePad = kFaceWindow / 2;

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

// Faces below the window's 80 pixels are sought on an enlarged copy, on its first pyramid levels
// only: larger faces are the plain pass's. The copy is enlarged so that a face of 40 pixels fills
// the window (the faces of a group photo about 1000 pixels wide are mostly 40 to 80 pixels tall),
// or 1.5 times beyond the plain pass where that is more (a small photo, already enlarged). Its
// four levels reach down to about the plain pass's scale (2 x (5/6)^3 = 1.16). Development set,
// against 1.5 times on three levels: faces 40 to 80 pixels tall found 60.6 % against 53.4 %, 20
// to 40 pixels 12.5 % against 1.1 %. The enlarged copy is scanned in two overlapping bands, so
// that two cores share the costliest pass.
constexpr double kSmallFaceFrom = 40;
constexpr double kSmallFaceBeyondPlain = 1.5;
constexpr int kSmallFaceLevels = 4;
// More than the largest window of those levels (80 / (5/6)^3 = 138 pixels), in scan pixels.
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
  return std::min(4.0,
                  std::max(kFaceWindow / kSmallFaceFrom, plainScale(gray) * kSmallFaceBeyondPlain));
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
// the large size; both look at the small copy, finely. They were trained on upright faces, and a
// cat holds its head tilted as often as not: the small copy is also looked at turned 20 and 40
// degrees each way. Development set: with the 20-degree turns, cat heads found 61.5 % against
// 48.7 %, animals kept whole 91.3 % against 90.3 %, no more reports that match no animal (a pass
// of the Haar cascade on a 224 px copy then found nothing more and was dropped); the 40-degree
// turns then found 69.2 % of cat heads (66.7 % and 64.1 % at 35 and 45 degrees) and 8.6 % of dog
// heads against 4.9 %, with animals kept whole 91.2 %, for a quarter more of the pets' work.
struct PetPass {
  size_t cascade;
  int side;
  double scaleFactor;
  double degrees = 0;
};
constexpr PetPass kPetPasses[] = {{0, 320, 1.1},       {1, 128, 1.05},      {0, 128, 1.05},
                                  {1, 128, 1.05, 20},  {1, 128, 1.05, -20}, {0, 128, 1.05, 20},
                                  {0, 128, 1.05, -20}, {1, 128, 1.05, 40},  {1, 128, 1.05, -40},
                                  {0, 128, 1.05, 40},  {0, 128, 1.05, -40}};
// Cascades are numbered as Models::catFaces lists them.
constexpr size_t kPetCascades = [] {
  size_t n = 0;
  for (const PetPass &pass : kPetPasses)
    n = std::max(n, pass.cascade + 1);
  return n;
}();

// The copy a pass looks at: reduced, equalised and turned, with what maps its boxes back.
struct PetView {
  cv::Mat image;
  double scale = 1;
  cv::Mat back; // the turn undone; empty when not turned
};

PetView reducedView(const cv::Mat &gray, int side) {
  PetView v;
  v.image = resizedToSide(gray, side, &v.scale);
  if (std::min(v.image.cols, v.image.rows) < 24)
    return {};
  if (v.image.data == gray.data)
    v.image = v.image.clone();
  cv::equalizeHist(v.image, v.image);
  return v;
}

// Turned about its centre, same size; the corners that turn out are filled with the nearest edge
// rather than black, which the cascades would take for contrast.
PetView turnedView(const PetView &upright, double degrees) {
  if (degrees == 0 || upright.image.empty())
    return upright;
  PetView v;
  v.scale = upright.scale;
  const cv::Mat turn = cv::getRotationMatrix2D(
      cv::Point2f(upright.image.cols / 2.f, upright.image.rows / 2.f), degrees, 1);
  cv::warpAffine(upright.image, v.image, turn, upright.image.size(), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  cv::invertAffineTransform(turn, v.back);
  return v;
}

std::vector<Hit> petHits(const PetView &view, const PetPass &pass) {
  std::vector<Hit> hits;
  const auto pools = Models::catFaces();
  if (view.image.empty() || pass.cascade >= pools.size() || !pools[pass.cascade])
    return hits;
  auto cascade = pools[pass.cascade]->take();
  if (!cascade)
    return hits;
  std::vector<cv::Rect> rects;
  std::vector<int> neighbours;
  cascade->detectMultiScale(view.image, rects, neighbours, pass.scaleFactor, 3, 0,
                            cv::Size(20, 20));
  // A face found turned is boxed upright, the same size, round its centre turned back.
  std::vector<cv::Point2d> centres;
  for (const cv::Rect &r : rects)
    centres.emplace_back(r.x + r.width / 2.0, r.y + r.height / 2.0);
  if (!view.back.empty() && !centres.empty())
    cv::transform(centres, centres, view.back);
  const double s = view.scale;
  for (size_t i = 0; i < rects.size(); ++i) {
    const double w = rects[i].width, h = rects[i].height;
    hits.push_back(
        {cv::Rect2d((centres[i].x - w / 2) / s, (centres[i].y - h / 2) / s, w / s, h / s),
         neighbours[i], int(pass.cascade)});
  }
  return hits;
}

// The passes of one cascade in turn. Each size is reduced and equalised once; its turned copies
// are made from that.
std::vector<Hit> petHitsOfCascade(const cv::Mat &gray, size_t cascade) {
  std::vector<Hit> hits;
  std::map<int, PetView> reduced; // by side
  for (const PetPass &pass : kPetPasses) {
    if (pass.cascade != cascade)
      continue;
    auto it = reduced.find(pass.side);
    if (it == reduced.end())
      it = reduced.emplace(pass.side, reducedView(gray, pass.side)).first;
    const auto h = petHits(turnedView(it->second, pass.degrees), pass);
    hits.insert(hits.end(), h.begin(), h.end());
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
  for (size_t c = 0; c < kPetCascades; ++c) {
    const auto h = petHitsOfCascade(gray, c);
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

cv::Rect2d guessedHead(const cv::Rect2d &animal, const cv::Mat &map, const cv::Size &imageSize) {
  const double side = kHeadShare * std::min(animal.width, animal.height);
  double centre = animal.x + animal.width / 2;
  if (!map.empty() && imageSize.area() > 0) {
    const double sx = double(map.cols) / imageSize.width, sy = double(map.rows) / imageSize.height;
    cv::Rect band(int(animal.x * sx), int(animal.y * sy), std::max(1, int(animal.width * sx)),
                  std::max(1, int(side * sy)));
    band &= cv::Rect(0, 0, map.cols, map.rows);
    if (band.area() > 0) {
      cv::Mat columns;
      cv::reduce(map(band), columns, 0, cv::REDUCE_SUM, CV_32F);
      cv::Point peak;
      cv::minMaxLoc(columns, nullptr, nullptr, nullptr, &peak);
      centre = (band.x + peak.x + 0.5) / sx;
    }
  }
  const double x = std::clamp(centre - side / 2, animal.x, animal.x + animal.width - side);
  return {x, animal.y, side, side};
}

cv::Rect2d attendedHead(const cv::Rect2d &animal, const cv::Mat &attention,
                        const cv::Size &imageSize) {
  if (attention.empty() || imageSize.area() <= 0)
    return {};
  const double cw = double(imageSize.width) / attention.cols;
  const double ch = double(imageSize.height) / attention.rows;
  // Each cell by the mean of it and its neighbours: one sharp cell on a whisker or an eye's
  // glint is not the face.
  cv::Mat smooth;
  cv::blur(attention, smooth, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  double best = -1, centre = 0;
  for (int r = 0; r < smooth.rows; ++r) {
    const double cy = (r + 0.5) * ch;
    if (cy < animal.y || cy > animal.y + animal.height)
      continue;
    for (int c = 0; c < smooth.cols; ++c) {
      const double cx = (c + 0.5) * cw;
      if (cx < animal.x || cx > animal.x + animal.width)
        continue;
      if (smooth.at<float>(r, c) > best) {
        best = smooth.at<float>(r, c);
        centre = cx;
      }
    }
  }
  if (best < 0)
    return {};
  const double side = kAttendedHeadShare * std::min(animal.width, animal.height);
  const double x = std::clamp(centre - side / 2, animal.x, animal.x + animal.width - side);
  return {x, animal.y, side, side};
}

std::vector<Region> objectRegions(const std::vector<Detection> &found, const cv::Size &imageSize,
                                  bool pets, bool guessHeads) {
  std::vector<Region> petRegions;
  std::vector<std::pair<double, Region>> ranked;
  const double imageArea = double(imageSize.area());
  if (imageArea <= 0)
    return {};
  const cv::Point2d middle(imageSize.width / 2.0, imageSize.height / 2.0);
  const double halfDiagonal = std::hypot(middle.x, middle.y);
  for (const Detection &d : found) {
    const double share = d.rect.area() / imageArea;
    const bool animal = d.label >= 16 && d.label <= 25; // bird ... giraffe
    const bool pet = d.label == DetrDetector::kCat || d.label == DetrDetector::kDog;
    if (pet && pets) {
      petRegions.push_back({d.rect, 3, d.score});
      continue;
    }
    if (share > 0.6 && !animal && d.label != DetrDetector::kPerson)
      continue;
    // What a viewer takes for the subject: large, sure, near the middle, and a living thing
    // before a thing.
    const cv::Point2d c(d.rect.x + d.rect.width / 2, d.rect.y + d.rect.height / 2);
    const double centred = 1.0 - 0.5 * std::hypot(c.x - middle.x, c.y - middle.y) / halfDiagonal;
    const double living = (animal || d.label == DetrDetector::kPerson) ? 2.0 : 1.0;
    ranked.push_back(
        {d.score * std::sqrt(share) * centred * living, {d.rect, 1, d.score, d.label}});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  // Where the face detectors miss a person's face, the head at the top of the person's box is
  // still what a crop must keep: the heads lead the objects, the largest first.
  std::vector<Region> heads;
  for (const auto &[rank, r] : ranked)
    if (r.label == DetrDetector::kPerson && guessHeads) {
      const double side = kPersonHeadShare * std::min(r.rect.width, r.rect.height);
      heads.push_back(
          {cv::Rect2d(r.rect.x + (r.rect.width - side) / 2, r.rect.y, side, side), 1, r.weight});
    }
  std::stable_sort(heads.begin(), heads.end(),
                   [](const Region &a, const Region &b) { return a.rect.area() > b.rect.area(); });
  std::vector<Region> out = petRegions;
  out.insert(out.end(), heads.begin(), heads.end());
  for (const auto &r : ranked)
    out.push_back(r.second);
  return out;
}

std::vector<Region> learnedFaceRegions(const std::vector<FaceDetection> &found,
                                       const cv::Size &imageSize, bool eyes, bool lips,
                                       std::vector<Region> &parts) {
  std::vector<Region> faces, eyeRegions, lipRegions;
  for (const FaceDetection &f : found) {
    const cv::Rect2d r = clipped(f.rect, imageSize);
    if (r.area() <= 0)
      continue;
    faces.push_back({r, kFace, f.score, 0, true});
    if (eyes)
      for (const cv::Rect2d &e : CenterFaceDetector::eyeBoxes(f, imageSize))
        if (e.area() > 0)
          eyeRegions.push_back({e, kEyes, f.score});
    if (lips)
      if (const cv::Rect2d l = CenterFaceDetector::lipsBox(f, imageSize); l.area() > 0)
        lipRegions.push_back({l, kLips, f.score});
  }
  parts = eyeRegions;
  parts.insert(parts.end(), lipRegions.begin(), lipRegions.end());
  return faces;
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
  t.saliency = since(start);
  std::vector<Region> salient;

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
  // Every frontal face is refined with the landmark model, which takes about a tenth of a
  // second to read on first use: it starts loading once a pass has found a face, beside the
  // passes still running, rather than after them all.
  std::once_flag landmarkStart;
  std::future<void> landmarkLoad;
  // The learned face detector gives faces with their eyes and mouths in one pass; the classical
  // detectors and the landmark model stand in only where it is missing.
  // A host's models, when this process has one, in place of its own.
  const auto host = Models::host();
  const auto faceModel = host ? nullptr : Models::faces();
  const bool learnedFacesHere = host ? host->hasFaces() : bool(faceModel);
  std::vector<FaceDetection> learnedFaces;
  auto frontal = [&](int band, std::vector<Region> &slot) {
    slot = frontalPass(gray, band);
    if (!slot.empty() && !Models::isLoaded(Models::Part::landmarks))
      std::call_once(landmarkStart, [&] {
        try {
          landmarkLoad = std::async(std::launch::async, [] { Models::landmarks(); });
        } catch (const std::system_error &) {
          // No thread to spare: the model loads when the faces are refined.
        }
      });
  };
  // The two learned networks take turns, each on every core it is given: side by side their
  // activations add up (a 24-megapixel photo's whole job peaked 60 MB higher) for no time saved.
  std::mutex networkTurn;
  if (faceModel) {
    jobs.push_back(timed(t.faces, [&]() {
      const std::lock_guard turn(networkTurn);
      learnedFaces = faceModel->detect(rgb);
    }));
  } else if (!learnedFacesHere) {
    for (int band = 0; band < 2; ++band)
      jobs.push_back(timed(t.faces, [&, band]() { frontal(band, frontalParts[band + 1]); }));
    jobs.push_back(timed(t.faces, [&]() { frontal(-1, frontalParts[0]); }));
    for (int m = 0; m < 2; ++m)
      jobs.push_back(timed(t.profiles, [&, m]() { profile[m] = profileHits(gray, m == 1); }));
  }
  if (pets) {
    // One job per cascade, its passes in turn: two of its passes at once would make its pool
    // build and keep a second instance, for passes that take milliseconds each.
    petParts.resize(kPetCascades);
    for (size_t c = 0; c < petParts.size(); ++c)
      jobs.push_back(timed(t.pets, [&, c]() { petParts[c] = petHitsOfCascade(gray, c); }));
  }
  // The subject's outline (GrabCut) beside the detectors; the pets need the map only.
  jobs.push_back(timed(t.saliency, [&]() { salient = salientRegions(map, rgb.size(), rgb); }));
  // The learned detector, when its model can be had, beside the classical ones.
  std::vector<Detection> detected;
  cv::Mat attention; // the head model's, when a cat or a dog was found
  bool learned = false;
  if (host) {
    // One request for both models: the host runs them while the passes here go on.
    jobs.insert(jobs.begin(), timed(t.objects, [&]() {
                  LearnedHost::Found found = host->detect(rgb, kObjectScore, pets);
                  learnedFaces = std::move(found.faces);
                  detected = std::move(found.objects);
                  attention = std::move(found.attention);
                  learned = host->hasObjects();
                }));
  } else {
    jobs.insert(jobs.begin(), timed(t.objects, [&]() {
                  if (const auto detector = Models::objects()) {
                    const std::lock_guard turn(networkTurn);
                    detected = detector->detect(rgb, kObjectScore);
                    learned = true;
                    if (pets)
                      attention = LearnedHost::animalAttention(rgb, detected);
                  }
                }));
  }

  // The process's share of the cores, not the machine's: parallel workers each get theirs.
  runOnBudget(jobs.size(), [&](size_t i) { jobs[i](); });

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
  std::vector<Region> parts;
  // HOG beside the learned faces adds none (development set: the same faces kept whole, 0.2
  // points more crops cutting a face).
  if (learnedFacesHere)
    faces = learnedFaceRegions(learnedFaces, rgb.size(), eyes, lips, parts);

  std::vector<Region> petRegions;
  if (pets) {
    std::vector<Hit> hits;
    for (const auto &p : petParts)
      hits.insert(hits.end(), p.begin(), p.end());
    petRegions = petsFrom(hits, map, gray.size(), faces);
  }
  if (learned) {
    // The detector's animals and things lead; the map's regions follow them.
    // Beside the learned faces, heads guessed from the people's boxes add nothing (development
    // set: the same faces kept whole, 0.1 points more crops cutting a face).
    std::vector<Region> objects = objectRegions(detected, rgb.size(), pets, !learnedFacesHere);
    std::vector<Region> animals, things;
    for (Region &r : objects)
      (r.kind == 3 ? animals : things).push_back(r);
    // A whole animal rarely fits a crop, and then its head is what must stay: the cascades'
    // head where they found one inside it, else the head guessed from the animal's box. Heads
    // first, then the whole animals.
    // With the head model, its heads take the place of the cascades' inside the animals
    // (development set, animals' heads whole: cascade heads kept where they found one 96.1 %,
    // replaced 96.5 %).
    auto inside = [](const Region &p, const Region &a) {
      return (p.rect & a.rect).area() > 0.8 * p.rect.area();
    };
    std::vector<Region> heads;
    for (const Region &a : animals) {
      if (const cv::Rect2d h = attendedHead(a.rect, attention, rgb.size()); h.area() > 0) {
        heads.push_back({h, 3, a.weight});
        continue;
      }
      const bool hasHead = std::any_of(petRegions.begin(), petRegions.end(),
                                       [&](const Region &p) { return inside(p, a); });
      if (!hasHead)
        heads.push_back({guessedHead(a.rect, map, rgb.size()), 3, a.weight});
    }
    if (!attention.empty())
      std::erase_if(petRegions, [&](const Region &p) {
        return std::any_of(animals.begin(), animals.end(),
                           [&](const Region &a) { return inside(p, a); });
      });
    petRegions.insert(petRegions.begin(), heads.begin(), heads.end());
    petRegions.insert(petRegions.end(), animals.begin(), animals.end());
    auto firstObject =
        std::find_if(salient.begin(), salient.end(), [](const Region &r) { return r.kind == 1; });
    salient.insert(firstObject, things.begin(), things.end());
  }

  start = Clock::now();
  if (landmarkLoad.valid())
    landmarkLoad.get(); // what the load threw, if anything, is thrown here
  if (!learnedFacesHere)
    parts = findEyesAndLips(gray, faces, frontalCount, eyes, lips);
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
