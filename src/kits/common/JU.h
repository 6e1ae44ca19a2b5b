// SPDX-License-Identifier: Apache-2.0
// JSON writing. Plain JSON, never encrypted; ordered JSON keeps the key order of records.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

class JU {
public:
  using Json = nlohmann::ordered_json;
  static std::string encodeToString(const Json &value, bool prettyPrinted = false);
  // Atomic write (temporary file, then rename); false on failure, the old file intact.
  static bool encodeToFile(const Json &value, const std::filesystem::path &path,
                           bool createParentFolder, bool prettyPrinted);
  // Parses without throwing; a discarded value (is_discarded()) on any error.
  static Json parse(const std::string &text);
  // A float as the double nearest to its shortest decimal text, so that 0.9f is written 0.9
  // rather than 0.8999999761581421; non-finite values become null.
  static Json floatToJson(float value);
};
