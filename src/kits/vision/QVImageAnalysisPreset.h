// SPDX-License-Identifier: Apache-2.0
// The weights of the region kinds used to place crops, shared by the settings and every target.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

class QVImageAnalysisPreset {
public:
  QVImageAnalysisPreset(float objectAnalisysWeight, float attentionAnalysisWeight,
                        float faceDetectionWeight, float petsDetectionWeight,
                        float eyesDetectionWeight, float lipsDetectionWeight,
                        bool weightFacesWithScore);

  float objectAnalisysWeight;
  float attentionAnalysisWeight;
  float faceDetectionWeight;
  float petsDetectionWeight;
  float eyesDetectionWeight;
  float lipsDetectionWeight;
  bool weightFacesWithScore;

  // One key per creation label, in creation order.
  nlohmann::ordered_json toJson() const;
  // Strict: every key present and of the right type, else null.
  static std::shared_ptr<QVImageAnalysisPreset> fromJson(const nlohmann::ordered_json &json);
};

using QVImageAnalysisPresetPtr = std::shared_ptr<QVImageAnalysisPreset>;
