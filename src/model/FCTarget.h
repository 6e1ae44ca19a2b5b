// SPDX-License-Identifier: Apache-2.0
// The crop engine: one target size applied to one source image. The crop sits at the weighted
// centre of the regions found in the image, is as large as the size's ratio and the zoom allow,
// may be framed on the largest face by the automatic close-up, and is written to a file named
// after the source and the size's suffix.
#pragma once

#include "kits/image/QVImage.h"
#include "kits/vision/QVImageAnalysisPreset.h"
#include "kits/vision/QVSemanticRect.h"
#include "model/FCFileType.h"
#include "model/QVTargetSize.h"

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FCSettings;

class FCTarget {
public:
  // What one crop-and-save did, for callers that report (the command line).
  struct ExportResult {
    std::optional<std::filesystem::path> path; // the file written, when one was
    QRectF cropRect;                           // in image coordinates
    QSize outputSize;                          // of the written image; empty when none
    std::string error;                         // why nothing was written
    // The plain name ("photo_sqr.jpg") when a file held it and the crop got a number instead.
    std::optional<std::filesystem::path> takenName;
    bool replaced = false; // an older file of that name was replaced (overwrite on)
  };

  // Sets zoom 1 and no custom centre, then performs the automatic close-up.
  FCTarget(QVImagePtr image, QVTargetSizePtr targetSize, QVImageAnalysisPresetPtr analysisPreset,
           std::vector<QVSemanticRect> semanticRectList);
  // A whole-image target: a new size of the image's own ratio, all weights 1.
  explicit FCTarget(QVImagePtr image);

  QVImagePtr image;
  QVTargetSizePtr targetSize;
  QVImageAnalysisPresetPtr analysisPreset;
  std::vector<QVSemanticRect> semanticRectList;
  float zoom = 1.0f;
  std::optional<QPointF> customCenter;

  // The weight of one region under this target's preset (the kit's own weight is not used);
  // a face weighed by quality uses the score the analysis stored with it.
  float getRegionWeight(const QVSemanticRect &region) const;
  // Where the crop is centred before the custom centre: the regions' centre weighted by this
  // target's preset, or the image's centre when no region weighs anything. Computed on each
  // call from the fields above (a weighted sum over the few regions of one image), so it never
  // goes stale when the regions, the preset's weights or the image change.
  QPointF centerOfGravity() const;
  // The crop rectangle before the custom centre is applied.
  QRectF getCropRect() const;
  // The rectangle that getCroppedImage cuts: getCropRect's size around the custom centre when
  // there is one, kept inside the image.
  QRectF getFinalCropRect() const;
  // The final crop, scaled down to the size's bounds (never enlarged); null when the image
  // cannot be read or the bounds leave no pixel.
  QVImagePtr getCroppedImage() const;
  // The size getCroppedImage gives, worked out without reading a pixel (empty when it gives no
  // image for want of a pixel in the rectangle or the bounds).
  QSize getCroppedSize() const;
  // The pixel size that a fixed-resolution size asks for; none for other sizes.
  std::optional<QSize> requestedSize() const;
  // Whether the photo gives fewer pixels than the size asks for (the crop is then written as
  // large as the photo allows, never enlarged).
  bool isSmallerThanRequested() const;
  // What the user is told then: "photo smaller than the size asked for (1080 × 1350 px):
  // 320 × 400 px"; empty when the photo is large enough.
  std::string smallerThanRequestedText() const;
  // Frames the largest whole and sharp face when the size asks for a close-up.
  void performAutoCloseUp();

  // Crops and writes one file into folder, named name + "_" + the size's suffix + extension.
  ExportResult cropAndSaveImage(const FCSettings &settings, const std::filesystem::path &folder,
                                const std::string &name);
  // Writes image to the export URL of url and type, replacing a file there only when settings
  // say overwrite; true when written (the path in written). replaced says whether a file of
  // that name was there before and is now replaced.
  bool saveImage(const FCSettings &settings, const QVImagePtr &image,
                 const std::filesystem::path &url, FCFileType fileType, float quality,
                 std::filesystem::path *written = nullptr, bool *replaced = nullptr) const;
  // url with the type's extension, or, with overwrite off in settings and that file present,
  // the first free name of url_1, url_2, ... (each attempt replacing the previous number).
  std::filesystem::path getExportUrl(const FCSettings &settings, const std::filesystem::path &url,
                                     FCFileType fileType) const;

  // The size's suffix as it may appear in a file name: "/" and NUL become "-".
  static std::string safeFileSuffix(const std::string &suffix);

private:
  QRectF imageRect() const;
  std::vector<QVSemanticRect> weightedRegions() const;
  // The size the crop of rect is scaled to within the size's bounds: empty when no bound asks
  // for a smaller image, nullopt when a bound leaves no pixel.
  std::optional<QSize> scaledSizeFor(const QRectF &rect) const;
};

using FCTargetPtr = std::shared_ptr<FCTarget>;
