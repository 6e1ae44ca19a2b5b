// SPDX-License-Identifier: Apache-2.0
// The vision kit's entry points: analysis runs on a reduced copy of the image (shrink-on-load)
// and every region is mapped back to full-resolution, displayed-orientation coordinates.
#include "kits/vision/QVVision.h"

#include "kits/image/QVImageHelper.h"
#include "kits/vision/QVThreadBudget.h"
#include "kits/vision/QVVisionDetectors.h"
#include "kits/vision/QVVisionModels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace {

// Large enough for faces down to about 8 % of the longest side, small enough to decode and scan
// a 24-megapixel photo in a fraction of a second.
constexpr int kAnalysisSide = 1024;
constexpr int kQualitySide = 256;

// A 3-band RGB matrix over the buffer's pixels (copied only when the buffer has alpha).
cv::Mat rgbMat(const QVPixelBuffer &buffer) {
  if (buffer.empty() || (buffer.bands != 3 && buffer.bands != 4) ||
      buffer.data.size() < size_t(buffer.width) * buffer.height * buffer.bands)
    return cv::Mat();
  cv::Mat view(buffer.height, buffer.width, buffer.bands == 3 ? CV_8UC3 : CV_8UC4,
               const_cast<std::uint8_t *>(buffer.data.data()));
  if (buffer.bands == 3)
    return view;
  cv::Mat rgb;
  cv::cvtColor(view, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

} // namespace

std::vector<QVSemanticRect> QVVision::getSemanticRects(const QVImage &image, bool includePets,
                                                       bool includeEyes, bool includeLips,
                                                       bool scoreFaces) {
  std::vector<QVSemanticRect> out;
  const int width = image.width(), height = image.height();
  if (width <= 0 || height <= 0)
    return out;
  qvvision::applyThreadBudget();
  // The detectors this analysis needs load while the reduced copy decodes (from the cache
  // folder, mostly I/O). The landmark and quality models wait until a face is found.
  auto models = std::async(std::launch::async,
                           [includePets] { qvvision::Models::loadForAnalysis(includePets); });
  const QVPixelBuffer proxy = image.reducedCopy(kAnalysisSide);
  const cv::Mat rgb = rgbMat(proxy);
  models.get();
  if (rgb.empty())
    return out;
  const auto regions = qvvision::analyse(rgb, includePets, includeEyes, includeLips);
  const double sx = double(width) / proxy.width, sy = double(height) / proxy.height;
  const QRectF bounds(0, 0, width, height);
  out.reserve(regions.size());
  for (const auto &r : regions) {
    const QRectF rect =
        QRectF(r.rect.x * sx, r.rect.y * sy, r.rect.width * sx, r.rect.height * sy) & bounds;
    if (rect.isEmpty())
      continue;
    QVSemanticRect s;
    s.rect = rect;
    s.kind = r.kind;
    s.weight = std::clamp(r.weight, 0.f, 1.f);
    s.learned = r.learned;
    out.push_back(s);
  }
  if (scoreFaces)
    QVVision::scoreFaces(image, out);
  return out;
}

bool QVVision::decodesForAnalysis(const QVImage &image) {
  return !image.reducedCopy(kAnalysisSide).empty();
}

void QVVision::scoreFaces(const QVImage &image, std::vector<QVSemanticRect> &regions) {
  // Scored from the full-resolution pixels, as a face cropped out of the image: the session
  // has them decoded already, and a face of a few dozen pixels in the reduced copy would be
  // judged on blur the photograph does not have.
  std::vector<QVSemanticRect *> faces;
  for (QVSemanticRect &r : regions)
    if (r.kind == kFace && !r.quality)
      faces.push_back(&r);
  if (faces.empty())
    return;
  const QVImagePtr whole = std::make_shared<QVImage>(image.impl());
  // A face's score (BRISQUE above all) takes tens of milliseconds and a group photo has dozens:
  // they are scored side by side on the process's cores, each face by one thread.
  qvvision::runOnBudget(faces.size(), [&](size_t i) {
    const QVImagePtr face = QVImageHelper::crop(whole, faces[i]->rect);
    faces[i]->quality = face ? facialQuality(*face) : 0.f;
  });
}

float QVVision::facialQuality(const QVImage &image) {
  if (image.width() <= 0 || image.height() <= 0)
    return 0.f;
  const QVPixelBuffer pixels = image.reducedCopy(kQualitySide);
  const cv::Mat rgb = rgbMat(pixels);
  if (rgb.empty())
    return 0.f;
  // Tiny crops are judged at their own size: the score says so rather than an enlarged copy.
  if (std::min(image.width(), image.height()) < 16)
    return qvvision::faceQuality(cv::Mat());
  return qvvision::faceQuality(rgb);
}

void QVVision::warmUp() {
  // Before any decode, so that libvips starts its pool at the process's budget.
  qvvision::applyThreadBudget();
  // Kept in a function-local static so that it is destroyed (waiting for the loads) before the
  // models it fills; a second call finds the first one's work.
  static std::once_flag once;
  static std::future<void> loading;
  std::call_once(once, []() {
    // One ready instance of each face detector, so the first analysis only takes it. The rest
    // is paid for by the analyses that use it: cat cascades when pets are asked, landmarks
    // and the quality model once a face is found.
    loading = std::async(std::launch::async, [] { qvvision::Models::loadForAnalysis(false); });
  });
}

std::vector<std::string> QVVision::detectorNames() {
  using qvvision::Models;
  std::vector<std::string> names;
  const auto host = Models::host();
  if (host ? host->hasFaces() : Models::isLoaded(Models::Part::faces) && Models::faces())
    names.push_back(qvvision::ModelStore::spec("centerface")->repo);
  const bool objects = host ? host->hasObjects()
                            : Models::isLoaded(Models::Part::objects) && bool(Models::objects());
  if (objects)
    names.push_back(qvvision::ModelStore::spec("detr-resnet-50")->repo);
  // The head model runs on the objects' cats and dogs, once the first one is found.
  if (objects && (host ? host->hasHeads() : Models::headsAvailable()))
    names.push_back(qvvision::ModelStore::spec("dinov2-small")->repo);
  const std::pair<Models::Part, const char *> classical[] = {
      {Models::Part::frontalFaces, "dlib HOG faces"},
      {Models::Part::profileFaces, "OpenCV profile faces"},
      {Models::Part::landmarks, "dlib 68-point landmarks"},
      {Models::Part::catFaces, "OpenCV cat faces"}};
  for (const auto &[part, name] : classical)
    if (Models::isLoaded(part))
      names.emplace_back(name);
  names.emplace_back("saliency map");
  return names;
}
