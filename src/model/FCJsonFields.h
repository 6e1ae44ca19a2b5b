// SPDX-License-Identifier: Apache-2.0
// Typed reads of single keys of a JSON object for the model's tolerant decoders, and the
// writing of 32-bit floats by their shortest text (JU::floatToJson). A read gives nothing when the
// key is missing, null or of the wrong type; it never throws.
#pragma once

#include "kits/common/JU.h"
#include "kits/common/StrUtils.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace fcJson {

using Json = JU::Json;

inline const Json *member(const Json &object, const char *key) {
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string> readString(const Json &object, const char *key) {
  const Json *v = member(object, key);
  if (!v || !v->is_string())
    return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<bool> readBool(const Json &object, const char *key) {
  const Json *v = member(object, key);
  if (!v || !v->is_boolean())
    return std::nullopt;
  return v->get<bool>();
}

// Any JSON number whose value a float can hold; infinities (from "1e999") are refused.
inline std::optional<float> readFloat(const Json &object, const char *key) {
  const Json *v = member(object, key);
  if (!v || !v->is_number())
    return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
    return std::nullopt;
  return static_cast<float>(d);
}

// An integral number within int range: 1920 and 1920.0 read, 1920.5 and 1e12 do not.
inline std::optional<int> readInt(const Json &object, const char *key) {
  const Json *v = member(object, key);
  if (!v)
    return std::nullopt;
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(hi) ? std::optional<int>(static_cast<int>(u))
                                               : std::nullopt;
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    return i >= lo && i <= hi ? std::optional<int>(static_cast<int>(i)) : std::nullopt;
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d < lo || d > hi)
      return std::nullopt;
    return static_cast<int>(d);
  }
  return std::nullopt;
}

// Floats are written by the kit's one rule (their shortest text).
inline Json floatToJson(float value) {
  return JU::floatToJson(value);
}

} // namespace fcJson
