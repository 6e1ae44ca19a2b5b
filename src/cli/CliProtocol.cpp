// SPDX-License-Identifier: Apache-2.0
#include "cli/CliProtocol.h"

#include <QByteArray>

// Carries arbitrary bytes through JSON as base64, for single strings and, by recursion, for every
// string value in a nested record; encoding always succeeds, while decoding may give none.
std::string cli_base64(const std::string &bytes) {
  return QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

std::optional<std::string> cli_fromBase64(const std::string &text) {
  // The abort option makes a malformed character an error; by default Qt would skip it and return
  // altered bytes. Empty text decodes to an empty string, not to none.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    return std::nullopt;
  return decoded.decoded.toStdString();
}

std::optional<std::string> cli_bytesFromJson(const CliJson &json) {
  if (!json.is_string())
    return std::nullopt;
  return cli_fromBase64(json.get_ref<const std::string &>());
}

CliJson cli_encodeStrings(const CliJson &json) {
  if (json.is_string())
    return cli_bytesToJson(json.get_ref<const std::string &>());
  if (json.is_array() || json.is_object()) {
    CliJson out = json;
    // Iterating an object visits its values only, so keys stay readable.
    for (auto &value : out)
      value = cli_encodeStrings(value);
    return out;
  }
  return json;
}

std::optional<CliJson> cli_decodeStrings(const CliJson &json) {
  if (json.is_string()) {
    if (auto bytes = cli_bytesFromJson(json))
      return CliJson(std::move(*bytes));
    return std::nullopt;
  }
  if (json.is_array() || json.is_object()) {
    CliJson out = json;
    for (auto &value : out) {
      auto decoded = cli_decodeStrings(value);
      // One undecodable string at any depth rejects the whole record, so no partly decoded one
      // gets through.
      if (!decoded)
        return std::nullopt;
      value = std::move(*decoded);
    }
    return out;
  }
  return json;
}
