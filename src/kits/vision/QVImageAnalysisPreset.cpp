// SPDX-License-Identifier: Apache-2.0
// The analysis weights and their JSON form: one key per creation label, in creation order.
#include "kits/vision/QVImageAnalysisPreset.h"

#include "kits/common/JU.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// Converts the analysis weights to and from JSON, all or nothing on the way in. toJson() writes
// seven keys, and fromJson() looks up the same seven, passing the six weights through readFloat(),
// which yields nothing for a missing, non-numeric or out-of-range value. One such failure makes
// fromJson() return null, so a preset is never built from partial data.
std::optional<float> readFloat(const Json &j, const char *key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number())
    return std::nullopt;
  const double d = it->get<double>();
  // Checked while still a double: 1e39 is finite here but does not fit a float, and converting it
  // would be undefined.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
    return std::nullopt;
  return static_cast<float>(d);
}

} // namespace

QVImageAnalysisPreset::QVImageAnalysisPreset(float objectAnalisysWeight,
                                             float attentionAnalysisWeight,
                                             float faceDetectionWeight, float petsDetectionWeight,
                                             float eyesDetectionWeight, float lipsDetectionWeight,
                                             bool weightFacesWithScore)
    : objectAnalisysWeight(objectAnalisysWeight), attentionAnalysisWeight(attentionAnalysisWeight),
      faceDetectionWeight(faceDetectionWeight), petsDetectionWeight(petsDetectionWeight),
      eyesDetectionWeight(eyesDetectionWeight), lipsDetectionWeight(lipsDetectionWeight),
      weightFacesWithScore(weightFacesWithScore) {}

nlohmann::ordered_json QVImageAnalysisPreset::toJson() const {
  // The ordered object keeps insertion order, so the order of these assignments is the order of
  // the output. The spellings must match those in fromJson().
  Json j = Json::object();
  j["objectAnalisysWeight"] = JU::floatToJson(objectAnalisysWeight);
  j["attentionAnalysisWeight"] = JU::floatToJson(attentionAnalysisWeight);
  j["faceDetectionWeight"] = JU::floatToJson(faceDetectionWeight);
  j["petsDetectionWeight"] = JU::floatToJson(petsDetectionWeight);
  j["eyesDetectionWeight"] = JU::floatToJson(eyesDetectionWeight);
  j["lipsDetectionWeight"] = JU::floatToJson(lipsDetectionWeight);
  j["weightFacesWithScore"] = weightFacesWithScore;
  return j;
}

std::shared_ptr<QVImageAnalysisPreset>
QVImageAnalysisPreset::fromJson(const nlohmann::ordered_json &j) {
  if (!j.is_object())
    return nullptr;
  const auto object = readFloat(j, "objectAnalisysWeight");
  const auto attention = readFloat(j, "attentionAnalysisWeight");
  const auto face = readFloat(j, "faceDetectionWeight");
  const auto pets = readFloat(j, "petsDetectionWeight");
  const auto eyes = readFloat(j, "eyesDetectionWeight");
  const auto lips = readFloat(j, "lipsDetectionWeight");
  const auto withScore = j.find("weightFacesWithScore");
  // The optionals are tested for presence, not value, so a weight of 0 is accepted. The end() test
  // must precede the dereference of withScore.
  if (!object || !attention || !face || !pets || !eyes || !lips || withScore == j.end() ||
      !withScore->is_boolean())
    return nullptr;
  // Six floats in a row are matched by position only; the compiler would not notice two swapped.
  return std::make_shared<QVImageAnalysisPreset>(*object, *attention, *face, *pets, *eyes, *lips,
                                                 withScore->get<bool>());
}
