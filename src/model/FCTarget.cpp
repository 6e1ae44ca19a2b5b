// SPDX-License-Identifier: Apache-2.0
// The crop engine: crop rectangle, close-up, cropped image and export of one target.
#include "model/FCTarget.h"

#include "kits/common/FileUtils.h"
#include "kits/common/QVTimeoutTask.h"
#include "kits/common/QVTrace.h"
#include "kits/image/QVImageHelper.h"
#include "model/FCPlacement.h"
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
  for (const QVSemanticRect &r : semanticRectList) {
    QVSemanticRect weighed{r.rect, r.kind, getRegionWeight(r)};
    weighed.learned = r.learned;
    list.push_back(weighed);
  }
  return list;
}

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
    return fcplacement::keepFacesWhole(placed, bounds, weighted);
  return fcplacement::keepSubjectWhole(placed, bounds, weighted);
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
  // The face the close-up follows: the largest that is whole and sharp, not the largest box (a
  // blurred face in the foreground, cut by the frame, is often that).
  const QVSemanticRect *face = fcplacement::closeUpFace(semanticRectList, image->rect());
  if (!face)
    return;
  const QVSemanticRect &f = *face;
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
