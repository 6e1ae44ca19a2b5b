// SPDX-License-Identifier: Apache-2.0
// The export file type shared by the global settings, the target sizes, the crop engine and
// the user interface, with its stored names and file extensions.
#pragma once

#include <optional>
#include <string>

enum class FCFileType { jpeg, png, tiff };

// Stored name: "jpeg", "png", "tiff".
inline std::string fcFileType_toString(FCFileType type) {
  switch (type) {
  case FCFileType::png:
    return "png";
  case FCFileType::tiff:
    return "tiff";
  case FCFileType::jpeg:
    break;
  }
  return "jpeg";
}

// Only the three stored names are accepted, exactly as written.
inline std::optional<FCFileType> fcFileType_fromString(const std::string &text) {
  if (text == "jpeg")
    return FCFileType::jpeg;
  if (text == "png")
    return FCFileType::png;
  if (text == "tiff")
    return FCFileType::tiff;
  return std::nullopt;
}

// Extension of exported files, without the dot: "jpg", "png", "tif".
inline std::string fcFileType_extension(FCFileType type) {
  switch (type) {
  case FCFileType::png:
    return "png";
  case FCFileType::tiff:
    return "tif";
  case FCFileType::jpeg:
    break;
  }
  return "jpg";
}
