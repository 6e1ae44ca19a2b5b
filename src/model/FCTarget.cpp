// SPDX-License-Identifier: Apache-2.0
// The crop engine: crop rectangle, close-up, cropped image and export of one target.
#include "model/FCTarget.h"

#include "kits/common/FileUtils.h"
#include "kits/common/QVTimeoutTask.h"
#include "kits/common/QVTrace.h"
#include "kits/image/QVImageHelper.h"
#include "model/FCSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fs = std::filesystem;

FCTarget::FCTarget(QVImagePtr image_, QVTargetSizePtr targetSize_,
                   QVImageAnalysisPresetPtr analysisPreset_,
                   std::vector<QVSemanticRect> semanticRectList_)
    : image(std::move(image_)), targetSize(std::move(targetSize_)),
      analysisPreset(std::move(analysisPreset_)), semanticRectList(std::move(semanticRectList_)) {
  performAutoCloseUp();
}

FCTarget::FCTarget(QVImagePtr image_)
    : FCTarget(image_,
               std::make_shared<QVTargetSize>(
                   std::nullopt, "", "",
                   image_ && image_->height() > 0
                       ? float(double(image_->width()) / double(image_->height()))
                       : 1.0f,
                   std::nullopt, std::nullopt, ""),
               std::make_shared<QVImageAnalysisPreset>(1.f, 1.f, 1.f, 1.f, 1.f, 1.f, false), {}) {}

QRectF FCTarget::imageRect() const {
  return image ? image->rect() : QRectF();
}

float FCTarget::getRegionWeight(const QVSemanticRect &region) const {
  if (!analysisPreset)
    return 0.f;
  const QVImageAnalysisPreset &p = *analysisPreset;
  switch (region.kind) {
  case kAttention:
    return p.attentionAnalysisWeight;
  case kObject:
    return p.objectAnalisysWeight;
  case kFace:
    // The analysis scored each face once; a face given without a score counts in full.
    if (p.weightFacesWithScore && region.quality)
      return *region.quality * p.faceDetectionWeight;
    return p.faceDetectionWeight;
  case kPet:
    return p.petsDetectionWeight;
  case kEyes:
    return p.eyesDetectionWeight;
  case kLips:
    return p.lipsDetectionWeight;
  default:
    return 0.f;
  }
}

std::vector<QVSemanticRect> FCTarget::weightedRegions() const {
  std::vector<QVSemanticRect> list;
  list.reserve(semanticRectList.size());
  for (const QVSemanticRect &r : semanticRectList)
    list.push_back(QVSemanticRect{r.rect, r.kind, getRegionWeight(r)});
  return list;
}

namespace {

// Where a crop of a given size may lie: the origins between (x0, y0) and (x1, y1).
struct Origins {
  double x0, x1, y0, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// The origins that also keep box whole; unchanged (and false) when none of them does.
bool narrowToKeep(Origins &o, const QSizeF &crop, const QRectF &box) {
  const Origins n{std::max(o.x0, box.right() - crop.width()), std::min(o.x1, box.left()),
                  std::max(o.y0, box.bottom() - crop.height()), std::min(o.y1, box.top())};
  if (n.empty())
    return false;
  o = n;
  return true;
}

// Whether [lo, lo + len] overlaps [a, b] without holding it whole.
bool cutsSpan(double lo, double len, double a, double b) {
  const double hi = lo + len;
  return a < hi && b > lo && (a < lo || b > hi);
}
bool overlapsSpan(double lo, double len, double a, double b) {
  return a < lo + len && b > lo;
}

// The weight of the regions (faces, or a subject's parts) that a crop at (x, y) cuts.
double cutWeight(double x, double y, const QSizeF &crop,
                 const std::vector<const QVSemanticRect *> &faces) {
  double sum = 0;
  for (const QVSemanticRect *f : faces) {
    const QRectF &r = f->rect;
    const bool inX = overlapsSpan(x, crop.width(), r.left(), r.right());
    const bool inY = overlapsSpan(y, crop.height(), r.top(), r.bottom());
    if (inX && inY &&
        (cutsSpan(x, crop.width(), r.left(), r.right()) ||
         cutsSpan(y, crop.height(), r.top(), r.bottom())))
      sum += f->weight;
  }
  return sum;
}

// On one axis, the origin in [lo, hi] nearest to `want` at which the crop's edges pass between
// regions (faces, or a subject's parts): candidates are want itself and the places where an edge
// just clears a region.
double leastCutting(double want, double lo, double hi, bool horizontal, double other,
                    const QSizeF &crop, const std::vector<const QVSemanticRect *> &faces) {
  auto cost = [&](double v) {
    return horizontal ? cutWeight(v, other, crop, faces) : cutWeight(other, v, crop, faces);
  };
  double best = std::clamp(want, lo, hi), bestCost = cost(best);
  if (bestCost <= 0)
    return best;
  const double len = horizontal ? crop.width() : crop.height();
  for (const QVSemanticRect *f : faces) {
    const double a = horizontal ? f->rect.left() : f->rect.top();
    const double b = horizontal ? f->rect.right() : f->rect.bottom();
    for (double v : {a, b, a - len, b - len}) {
      if (v < lo || v > hi)
        continue;
      const double c = cost(v);
      if (c < bestCost - 1e-9 ||
          (std::abs(c - bestCost) <= 1e-9 && std::abs(v - want) < std::abs(best - want))) {
        best = v;
        bestCost = c;
      }
    }
  }
  return best;
}

// A face box ends at the brow line or the hairline; the head above it belongs to the face too, and
// a crop edge through the hair cuts the face to anyone who looks at it.
constexpr double kHeadroom = 0.25;
QRectF withHead(const QRectF &face, const QRectF &image) {
  const double top = std::max(image.top(), face.top() - kHeadroom * face.height());
  return QRectF(face.left(), top, face.width(), face.bottom() - top);
}

// The crop moved by the least amount (same size, inside the image) that keeps whole the faces
// that can be kept whole, the strongest first; where not every face fits, its edges pass between
// the others where they can. A crop that cuts no face (nor the head above it) and shows the first
// face, or one when the first does not fit, stays.
QRectF keepFacesWhole(const QRectF &crop, const QRectF &image,
                      const std::vector<QVSemanticRect> &weighted) {
  std::vector<const QVSemanticRect *> faces;
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kFace && r.weight > 0 && !r.rect.isEmpty())
      faces.push_back(&r);
  if (faces.empty())
    return crop;
  std::stable_sort(faces.begin(), faces.end(), [](const auto *a, const auto *b) {
    if (a->weight != b->weight)
      return a->weight > b->weight;
    return a->area() > b->area();
  });
  bool cut = false, shown = false;
  for (const QVSemanticRect *f : faces) {
    const QRectF h = withHead(f->rect, image);
    if (crop.contains(h))
      shown = true;
    else if (crop.intersects(h))
      cut = true;
  }
  // The first face is the one the photo is about: a crop that shows only lesser faces while it
  // could hold that one moves to it.
  const QRectF first = withHead(faces.front()->rect, image);
  const bool firstLeftOut =
      !crop.contains(first) && first.width() <= crop.width() && first.height() <= crop.height();
  if (!cut && shown && !firstLeftOut)
    return crop;
  Origins o{image.left(), image.right() - crop.width(), image.top(),
            image.bottom() - crop.height()};
  if (o.empty())
    return crop; // larger than the image: nowhere to move
  bool all = true;
  // Weaker faces only where they fit too; a face whose head does not fit is kept without it.
  for (const QVSemanticRect *f : faces)
    all = (narrowToKeep(o, crop.size(), withHead(f->rect, image)) ||
           narrowToKeep(o, crop.size(), f->rect)) &&
          all;
  double y = std::clamp(crop.y(), o.y0, o.y1);
  double x = std::clamp(crop.x(), o.x0, o.x1);
  if (!all) {
    y = leastCutting(crop.y(), o.y0, o.y1, false, x, crop.size(), faces);
    x = leastCutting(crop.x(), o.x0, o.x1, true, y, crop.size(), faces);
  }
  return QRectF(x, y, crop.width(), crop.height());
}

// Where a crop of width `len` starts across a subject [a0, a1] wider than it, within [lo, hi]: of
// centred on the subject and flush with either of its ends, the place that shows most of the
// subject's most salient part (the attention region), so that part is held rather than cut at the
// middle; centred when no end shows more, or without such a part.
double holdSalientPart(double a0, double a1, double lo, double hi, const QRectF *salient,
                       double len) {
  double best = std::clamp((a0 + a1 - len) / 2, lo, hi);
  if (!salient || salient->width() <= 0)
    return best;
  auto shown = [&](double v) {
    return std::max(0.0, std::min(v + len, salient->right()) - std::max(v, salient->left()));
  };
  double most = shown(best);
  for (double v : {a0, a1 - len}) {
    v = std::clamp(v, lo, hi);
    if (shown(v) > most) {
      best = v;
      most = shown(v);
    }
  }
  return best;
}

// Without faces, the crop moved by the least amount that keeps whole the pets, then the main
// subject (the kit's first object region), then the other objects, each where it fits with those
// before it.
QRectF keepSubjectWhole(const QRectF &crop, const QRectF &image,
                        const std::vector<QVSemanticRect> &weighted) {
  const QRectF *salient = nullptr;
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kAttention && r.weight > 0 && !r.rect.isEmpty()) {
      salient = &r.rect;
      break;
    }
  std::vector<const QVSemanticRect *> keep;
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kPet && r.weight > 0 && !r.rect.isEmpty())
      keep.push_back(&r);
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kObject && r.weight > 0 && !r.rect.isEmpty())
      keep.push_back(&r);
  Origins o{image.left(), image.right() - crop.width(), image.top(),
            image.bottom() - crop.height()};
  if (keep.empty() || o.empty())
    return crop;
  // A subject too wide (or too tall) for the crop is still kept whole on the other axis. From top
  // to bottom its top is kept (on the development set, animals' heads kept whole 88.7 % of crops
  // against 80.4 % when centred; subjects 78.5 % against 78.0 %). Across, the crop goes where it
  // shows most of the subject's most salient part (development set: animals' heads 90.3 % against
  // 89.5 % when centred, subjects 77.6 % against 77.1 %, the largest face on the face group's
  // photos where no face was found 86.2 % against 86.3 %; always holding the end the salient part
  // lies nearer to did better on animals and subjects, 91.2 % and 78.0 %, but lost the largest
  // face of crowds whose faces were not found, 85.2 %).
  double cx = crop.x(), cy = crop.y();
  for (size_t i = 0; i < keep.size(); ++i) {
    const QRectF &box = keep[i]->rect;
    Origins x = o, y = o;
    x.y0 = y.x0 = -std::numeric_limits<double>::infinity();
    x.y1 = y.x1 = std::numeric_limits<double>::infinity();
    const bool fitsX = narrowToKeep(x, crop.size(), QRectF(box.x(), 0, box.width(), 0));
    const bool fitsY = narrowToKeep(y, crop.size(), QRectF(0, box.y(), 0, box.height()));
    if (fitsX)
      o.x0 = x.x0, o.x1 = x.x1;
    else if (i == 0)
      cx = holdSalientPart(box.left(), box.right(), o.x0, o.x1, salient, crop.width());
    if (fitsY)
      o.y0 = y.y0, o.y1 = y.y1;
    else if (i == 0)
      cy = box.top(); // too tall: an animal's or a person's head is at its top
  }
  // Where not all of them fit, the edges pass between the main subject's parts (the objects after
  // it) rather than through one; a crop that cuts none stays where it is. The main subject and the
  // pets are left out of the count: one that does not fit is cut wherever the crop overlaps it,
  // and would only push the crop off it. (Development set: subjects 77.8 % whole against 77.6 %;
  // few photos have parts apart, since the outline often joins subjects that touch.)
  const auto firstObject = std::find_if(keep.begin(), keep.end(),
                                        [](const QVSemanticRect *r) { return r->kind == kObject; });
  const std::vector<const QVSemanticRect *> parts(
      firstObject == keep.end() ? keep.end() : firstObject + 1, keep.end());
  const double y = leastCutting(std::clamp(cy, o.y0, o.y1), o.y0, o.y1, false,
                                std::clamp(cx, o.x0, o.x1), crop.size(), parts);
  const double x =
      leastCutting(std::clamp(cx, o.x0, o.x1), o.x0, o.x1, true, y, crop.size(), parts);
  return QRectF(x, y, crop.width(), crop.height());
}

} // namespace

QPointF FCTarget::centerOfGravity() const {
  return QVSemanticRect::getCenterOfGravity(weightedRegions(), imageRect());
}

QRectF FCTarget::getCropRect() const {
  const QRectF bounds = imageRect();
  const std::vector<QVSemanticRect> weighted = weightedRegions();
  const QPointF c = QVSemanticRect::getCenterOfGravity(weighted, bounds);
  const double ratio = targetSize ? double(targetSize->ratio) : 1.0;
  const QSizeF s = QVImageHelper::getCroppingSize(bounds, ratio, double(zoom));
  const QRectF r(c.x() - s.width() * 0.5, c.y() - s.height() * 0.5, s.width(), s.height());
  const QRectF placed = QVImageHelper::boundRect(bounds, r);
  // Faces do not matter to a user who set their weight to 0.
  const bool keepFaces = analysisPreset && analysisPreset->faceDetectionWeight > 0;
  const bool anyFace =
      keepFaces && std::any_of(weighted.begin(), weighted.end(), [](const auto &f) {
        return f.kind == kFace && f.weight > 0 && !f.rect.isEmpty();
      });
  if (anyFace)
    return keepFacesWhole(placed, bounds, weighted);
  return keepSubjectWhole(placed, bounds, weighted);
}

QRectF FCTarget::getFinalCropRect() const {
  const QRectF r = getCropRect();
  const double w = r.width(), h = r.height();
  QPointF c = customCenter ? *customCenter : QVImageHelper::getCenter(r);
  c = QVImageHelper::boundPoint(c, imageRect(), QSizeF(w, h));
  return QRectF(c.x() - w * 0.5, c.y() - h * 0.5, w, h);
}

std::optional<QSize> FCTarget::scaledSizeFor(const QRectF &rect) const {
  if (!targetSize)
    return QSize();
  auto smaller = [](std::optional<int> a, std::optional<int> b) -> std::optional<int> {
    if (a && b)
      return std::min(*a, *b);
    return a ? a : b;
  };
  const double w = rect.width(), h = rect.height();
  const std::optional<int> W = smaller(targetSize->width, targetSize->maxWidth);
  const std::optional<int> H = smaller(targetSize->height, targetSize->maxHeight);
  double e = 1.0;
  if (H)
    e = std::min(e, double(*H) / h);
  if (W)
    e = std::min(e, double(*W) / w);
  if (!(e < 1.0))
    return QSize();
  // Whole part of (x + 0.5); a zero or negative bound gives no image and nothing is written for
  // this target.
  const double rw = std::trunc(w * e + 0.5), rh = std::trunc(h * e + 0.5);
  if (rw >= 1 && rh >= 1 && rw <= std::numeric_limits<int>::max() &&
      rh <= std::numeric_limits<int>::max())
    return QSize(int(rw), int(rh));
  return std::nullopt;
}

QVImagePtr FCTarget::getCroppedImage() const {
  qvTrace("FCTarget.getCroppedImage");
  const QRectF rect = getFinalCropRect();
  QVImagePtr result = QVImageHelper::crop(image, rect);
  if (result) {
    const std::optional<QSize> scaled = scaledSizeFor(rect);
    if (!scaled)
      result = nullptr;
    else if (!scaled->isEmpty())
      result = result->resize(scaled->width(), scaled->height());
  }
  qvTrace("FCTarget.getCroppedImage DONE");
  return result;
}

QSize FCTarget::getCroppedSize() const {
  if (!image)
    return QSize();
  const QRectF rect = getFinalCropRect();
  const QRect px = QVImageHelper::getPixelRect(rect, QSize(image->width(), image->height()));
  if (px.isEmpty())
    return QSize();
  const std::optional<QSize> scaled = scaledSizeFor(rect);
  if (!scaled)
    return QSize();
  return scaled->isEmpty() ? px.size() : *scaled;
}

std::optional<QSize> FCTarget::requestedSize() const {
  if (!targetSize || targetSize->targetType != QVTargetSize::TargetType::fixedResolution ||
      !targetSize->width || !targetSize->height || *targetSize->width <= 0 ||
      *targetSize->height <= 0)
    return std::nullopt;
  return QSize(*targetSize->width, *targetSize->height);
}

bool FCTarget::isSmallerThanRequested() const {
  const std::optional<QSize> asked = requestedSize();
  if (!asked)
    return false;
  const QSize made = getCroppedSize();
  return !made.isEmpty() && (made.width() < asked->width() || made.height() < asked->height());
}

std::string FCTarget::smallerThanRequestedText() const {
  if (!isSmallerThanRequested())
    return {};
  return "photo smaller than the size asked for (" +
         QVImageHelper::getReadableImageSize(QSizeF(*requestedSize())) +
         "): " + QVImageHelper::getReadableImageSize(QSizeF(getCroppedSize()));
}

void FCTarget::performAutoCloseUp() {
  if (!targetSize || !image)
    return;
  const QVTargetSize::AutoCloseUp settings = targetSize->autoCloseUp();
  if (!settings.perform)
    return;
  std::vector<const QVSemanticRect *> faces;
  for (const QVSemanticRect &r : semanticRectList)
    if (r.kind == kFace)
      faces.push_back(&r);
  if (faces.empty())
    return;
  std::stable_sort(faces.begin(), faces.end(),
                   [](const auto *a, const auto *b) { return a->area() > b->area(); });
  const QVSemanticRect &f = *faces.front();
  customCenter = QVImageHelper::getCenter(f.rect);
  const double faceHeight = f.rect.height();
  if (!(faceHeight > 0) || !std::isfinite(faceHeight))
    return; // a degenerate face gives no zoom
  // The face takes faceFit of the crop's height. Measured against the crop's own height at
  // zoom 1 (the image's height whenever the image's height limits the crop), so a close-up
  // whose width limits it, a 16:9 close-up on a portrait photo, is never smaller than the face.
  const double fullHeight =
      QVImageHelper::getCroppingSize(image->rect(), double(targetSize->ratio), 1.0).height();
  const double z = fullHeight * double(settings.faceFit) / faceHeight;
  zoom = std::isfinite(z) ? std::max(1.0f, float(z)) : 1.0f;
}

std::string FCTarget::safeFileSuffix(const std::string &suffix) {
  std::string safe = suffix;
  for (char &c : safe)
    if (c == '/' || c == '\0')
      c = '-';
  return safe;
}

FCTarget::ExportResult FCTarget::cropAndSaveImage(const FCSettings &settings,
                                                  const fs::path &folder, const std::string &name) {
  qvTrace("FCTarget.cropAndSaveImage");
  ExportResult result;
  result.cropRect = getFinalCropRect();
  const QVImagePtr cropped = getCroppedImage();
  if (!cropped) {
    // Pixels that failed to decode say why (a batch decodes them while it analyses).
    const QVImageProblem problem = image ? image->problem() : QVImageProblem{};
    result.error = problem ? problem.reason : "the crop gives no image";
    return result;
  }
  result.outputSize = QSize(cropped->width(), cropped->height());
  const std::string suffix = targetSize ? safeFileSuffix(targetSize->fileSuffix) : std::string();
  std::string fileName = name;
  fileName.append(1, '_').append(suffix);
  const fs::path base = fu_append(folder, {fileName}, true);

  FCFileType type = FCFileType::jpeg;
  float quality = 0.85f;
  if (targetSize && targetSize->export_.overrideGlobal) {
    type = targetSize->export_.fileType;
    quality = targetSize->export_.jpegQuality;
  } else if (settings.export_) {
    type = settings.export_->fileType;
    quality = settings.export_->jpegQuality;
  }

  bool saved = false;
  bool replaced = false;
  fs::path written;
  QVTimeoutTask::executev2(3.0, 10.0, 1.0, [&] {
    saved = saveImage(settings, cropped, base, type, quality, &written, &replaced);
  });
  if (saved) {
    result.path = written;
    result.replaced = replaced;
    fs::path plain = base;
    plain += std::string(".") + fcFileType_extension(type);
    if (written != plain)
      result.takenName = plain;
  } else
    result.error = "the file could not be written";
  return result;
}

bool FCTarget::saveImage(const FCSettings &settings, const QVImagePtr &img, const fs::path &url,
                         FCFileType fileType, float quality, fs::path *written,
                         bool *replaced) const {
  qvTrace("FCTarget.saveImage");
  const FCSettings::Export *exp = settings.export_.get();
  const bool overWrite = exp && exp->overWrite;
  // Without overwrite the name is claimed atomically; when another writer takes it first,
  // the next free name is tried.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path target = getExportUrl(settings, url, fileType);
    // Only said, never decided on: the writer's rename replaces the file in one step.
    const bool existed = overWrite && fu_fileExists(target);
    bool ok = false;
    switch (fileType) {
    case FCFileType::jpeg:
      ok = QVImageHelper::saveToJpeg(img, double(quality), target, !overWrite);
      break;
    case FCFileType::png:
      ok = QVImageHelper::saveToPNG(img, target, !overWrite);
      break;
    case FCFileType::tiff:
      ok = QVImageHelper::saveToTIFF(img, target, !overWrite);
      break;
    }
    if (ok) {
      if (written)
        *written = target;
      if (replaced)
        *replaced = existed;
      return true;
    }
    if (overWrite || !fu_fileExists(target))
      return false; // a real failure, not a lost race for the name
  }
  return false;
}

fs::path FCTarget::getExportUrl(const FCSettings &settings, const fs::path &url,
                                FCFileType fileType) const {
  // The extension is added, never substituted: "beach.2020_sqr" keeps its dot.
  fs::path candidate = url;
  std::string extension(1, '.');
  extension.append(fcFileType_extension(fileType));
  candidate += extension;
  const FCSettings::Export *exp = settings.export_.get();
  if ((exp && exp->overWrite) || !fu_fileExists(candidate))
    return candidate;
  // A folder can hold only so many files; past that the last name is returned, and writing
  // to it fails rather than replace anything.
  constexpr unsigned long kMaxNumber = 1'000'000;
  for (unsigned long i = 1; i <= kMaxNumber; ++i) {
    std::string number(1, '_');
    number.append(std::to_string(i));
    candidate = FUName::addSuffix(candidate, number, false);
    if (!fu_fileExists(candidate))
      break;
  }
  return candidate;
}
