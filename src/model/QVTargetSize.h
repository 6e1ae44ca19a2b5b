// SPDX-License-Identifier: Apache-2.0
// One output format to crop to: an aspect ratio or a fixed resolution, optional bounds of the
// output size, the file-name suffix, the face close-up and a per-format export override.
// Sizes are shared by reference (QVTargetSizePtr) between the list, the targets and the
// editor; two sizes are the same when their ids are equal.
#pragma once

#include "kits/common/JU.h"
#include "model/FCFileType.h"

#include <memory>
#include <optional>
#include <string>

class QVTargetSize;
using QVTargetSizePtr = std::shared_ptr<QVTargetSize>;

class QVTargetSize {
public:
  enum class TargetType { ratio, fixedResolution, resizeOnly };

  class AutoCloseUp {
  public:
    bool perform = false;
    float faceFit = 0.8f;
  };

  // Overrides the global export type and quality for this size when overrideGlobal is set.
  struct Export {
    bool overrideGlobal = false;
    FCFileType fileType = FCFileType::jpeg;
    float jpegQuality = 0.85f;
  };

  // An absent id is replaced by a new identifier, absent close-up settings by (false, 0.8).
  // The type starts as ratio, with no width, height or bounds, inactive, default export.
  QVTargetSize(std::optional<std::string> id, std::string title, std::string description,
               float ratio, std::optional<std::string> displayRatio,
               std::optional<AutoCloseUp> autoCloseUp, std::string fileSuffix);

  std::string id;
  std::string title;
  std::string description;
  std::optional<std::string> displayRatio;
  TargetType targetType = TargetType::ratio;
  float ratio = 1.0f;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<int> maxWidth;
  std::optional<int> maxHeight;
  std::string fileSuffix;
  std::optional<AutoCloseUp> autoCloseUp_;
  bool active = false;
  Export export_; // "export" in the JSON form; the word is reserved in C++

  // The close-up settings, created (false, 0.8) on first read when absent: every reader goes
  // through here, so a size never reports absent settings.
  AutoCloseUp &autoCloseUp();

  // Whether the search text matches the title, description, ratio text ("1.7777778"),
  // display ratio, width, height, bounds or suffix.
  bool matchesSearch(const std::string &searchText) const;

  // Keys in declaration order; optional values are written only when present.
  JU::Json toJson() const;
  // Tolerant: every missing, null or malformed key takes its default. Null only when json is
  // not an object.
  static QVTargetSizePtr fromJson(const JU::Json &json);

  static std::string targetTypeToString(TargetType type);
  static std::optional<TargetType> targetTypeFromString(const std::string &text);
};
