// SPDX-License-Identifier: Apache-2.0
// The target size record: creation, the close-up accessor, search, and its JSON form.
#include "model/QVTargetSize.h"

#include "kits/common/QVId.h"
#include "kits/common/QVSearch.h"
#include "kits/common/StrUtils.h"
#include "model/FCJsonFields.h"

#include <utility>
#include <vector>

using fcJson::Json;

// Builds a size, answers searches over it and carries it to and from JSON. The constructor settles
// the id and the close-up settings, so a size starts with both. toJson and the static fromJson
// mirror each other key by key, and a key renamed in one must be renamed in the other or the value
// falls back to its default on the next load. fromJson goes through the constructor for the values
// it takes, then overwrites the remaining fields only with values that pass the helpers' checks.
QVTargetSize::QVTargetSize(std::optional<std::string> id, std::string title,
                           std::string description, float ratio,
                           std::optional<std::string> displayRatio,
                           std::optional<AutoCloseUp> autoCloseUp, std::string fileSuffix)
    : id(id ? std::move(*id) : QVId::newId("", "", true)), title(std::move(title)),
      description(std::move(description)), displayRatio(std::move(displayRatio)), ratio(ratio),
      fileSuffix(std::move(fileSuffix)),
      autoCloseUp_(autoCloseUp ? std::move(autoCloseUp) : AutoCloseUp()) {}

// The reference points into the optional member, so it lasts only while this size lives and
// autoCloseUp_ is not reset. Being non-const, it lets callers edit the settings in place.
QVTargetSize::AutoCloseUp &QVTargetSize::autoCloseUp() {
  if (!autoCloseUp_)
    autoCloseUp_ = AutoCloseUp();
  return *autoCloseUp_;
}

bool QVTargetSize::matchesSearch(const std::string &searchText) const {
  // An absent number becomes an empty string, so the list keeps nine entries whatever is set.
  const auto num = [](const std::optional<int> &v) { return v ? std::to_string(*v) : ""; };
  const std::vector<std::string> texts = {title,
                                          description,
                                          strUt_floatToString(ratio),
                                          displayRatio.value_or(""),
                                          num(width),
                                          num(height),
                                          num(maxWidth),
                                          num(maxHeight),
                                          fileSuffix};
  return QVSearch::find(searchText, texts);
}

std::string QVTargetSize::targetTypeToString(TargetType type) {
  // The ratio case leaves the switch for the final return, which also gives a value outside the
  // enumeration a defined result.
  switch (type) {
  case TargetType::fixedResolution:
    return "fixedResolution";
  case TargetType::resizeOnly:
    return "resizeOnly";
  case TargetType::ratio:
    break;
  }
  return "ratio";
}

// Exact, case-sensitive inverse of targetTypeToString. Unknown text gives nothing, leaving the
// fallback to the caller.
std::optional<QVTargetSize::TargetType>
QVTargetSize::targetTypeFromString(const std::string &text) {
  if (text == "ratio")
    return TargetType::ratio;
  if (text == "fixedResolution")
    return TargetType::fixedResolution;
  if (text == "resizeOnly")
    return TargetType::resizeOnly;
  return std::nullopt;
}

Json QVTargetSize::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  j["description"] = description;
  if (displayRatio)
    j["displayRatio"] = *displayRatio;
  j["targetType"] = targetTypeToString(targetType);
  j["ratio"] = fcJson::floatToJson(ratio);
  if (width)
    j["width"] = *width;
  if (height)
    j["height"] = *height;
  if (maxWidth)
    j["maxWidth"] = *maxWidth;
  if (maxHeight)
    j["maxHeight"] = *maxHeight;
  j["fileSuffix"] = fileSuffix;
  // Reads the member directly, because the autoCloseUp() accessor is not const and would create
  // missing settings.
  if (autoCloseUp_) {
    Json a = Json::object();
    a["perform"] = autoCloseUp_->perform;
    a["faceFit"] = fcJson::floatToJson(autoCloseUp_->faceFit);
    // The key keeps the trailing underscore; readAutoCloseUp looks it up under the same spelling.
    j["autoCloseUp_"] = std::move(a);
  }
  j["active"] = active;
  Json e = Json::object();
  e["overrideGlobal"] = export_.overrideGlobal;
  e["fileType"] = fcFileType_toString(export_.fileType);
  e["jpegQuality"] = fcJson::floatToJson(export_.jpegQuality);
  j["export"] = std::move(e);
  return j;
}

namespace {

// Pixel sizes and ratios feed divisions and allocations in the crop engine: a value that is
// not positive counts as malformed, like a value of the wrong type.
std::optional<int> readPixels(const Json &j, const char *key) {
  // A stored width of 0 or -5 thus reads as absent, the same as no width at all.
  const auto v = fcJson::readInt(j, key);
  return v && *v > 0 ? v : std::nullopt;
}

// Nested objects are all or nothing: one missing or invalid member drops the whole object.
std::optional<QVTargetSize::AutoCloseUp> readAutoCloseUp(const Json &j) {
  const Json *a = fcJson::member(j, "autoCloseUp_");
  if (!a)
    return std::nullopt;
  const auto perform = fcJson::readBool(*a, "perform");
  const auto faceFit = fcJson::readFloat(*a, "faceFit");
  // Tests whether the values were read, not what they are: a stored perform of false still yields
  // settings.
  if (!perform || !faceFit)
    return std::nullopt;
  return QVTargetSize::AutoCloseUp{*perform, *faceFit};
}

std::optional<QVTargetSize::Export> readExport(const Json &j) {
  const Json *e = fcJson::member(j, "export");
  if (!e)
    return std::nullopt;
  const auto overrideGlobal = fcJson::readBool(*e, "overrideGlobal");
  const auto typeName = fcJson::readString(*e, "fileType");
  // A missing name and an unknown one both end as no file type, which rejects the object below.
  const auto fileType = typeName ? fcFileType_fromString(*typeName) : std::nullopt;
  const auto jpegQuality = fcJson::readFloat(*e, "jpegQuality");
  if (!overrideGlobal || !fileType || !jpegQuality)
    return std::nullopt;
  return QVTargetSize::Export{*overrideGlobal, *fileType, *jpegQuality};
}

} // namespace

// A null result makes QVTargetSizeListCodable::fromJson reject the whole list, so bad values
// inside an object fall back to defaults instead.
QVTargetSizePtr QVTargetSize::fromJson(const Json &j) {
  if (!j.is_object())
    return nullptr;
  // Read before construction so that a stored id does not consume a fresh identifier. An
  // empty id would make every such size "the same" as the others: it counts as missing.
  auto id = fcJson::readString(j, "id");
  if (id && id->empty())
    id.reset();
  // The 1.0 is a placeholder ratio that stays unless a positive one is read below. A missing
  // displayRatio becomes an empty string, not an absent value, so toJson writes that key for a
  // loaded size.
  auto size = std::make_shared<QVTargetSize>(
      std::move(id), fcJson::readString(j, "title").value_or(""),
      fcJson::readString(j, "description").value_or(""), 1.0f,
      fcJson::readString(j, "displayRatio").value_or(""), readAutoCloseUp(j),
      fcJson::readString(j, "fileSuffix").value_or(""));
  if (const auto type = fcJson::readString(j, "targetType"))
    size->targetType = targetTypeFromString(*type).value_or(TargetType::ratio);
  // Zero, negative and NaN ratios all fail this comparison and leave 1.0 in place.
  if (const auto r = fcJson::readFloat(j, "ratio"); r && *r > 0)
    size->ratio = *r;
  size->width = readPixels(j, "width");
  size->height = readPixels(j, "height");
  size->maxWidth = readPixels(j, "maxWidth");
  size->maxHeight = readPixels(j, "maxHeight");
  size->active = fcJson::readBool(j, "active").value_or(false);
  // Without a complete export object the size keeps its default one, which does not override the
  // global settings.
  if (const auto e = readExport(j))
    size->export_ = *e;
  return size;
}
