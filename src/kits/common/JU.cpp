// SPDX-License-Identifier: Apache-2.0
// JSON text and files. Never throws: a stored file that is corrupt must not stop the program.
#include "JU.h"

#include "FileUtils.h"
#include "StrUtils.h"

#include <cmath>

namespace {

// Deeper documents are refused before parsing: the values are destroyed, compared and written
// recursively, and a hostile nesting depth would exhaust the stack.
constexpr int kMaxDepth = 512;

bool nestingWithinLimit(const std::string &text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      break;
    case '[':
    case '{':
      if (++depth > kMaxDepth)
        return false;
      break;
    case ']':
    case '}':
      --depth;
      break;
    default:
      break;
    }
  }
  return true;
}

} // namespace

std::string JU::encodeToString(const Json &value, bool prettyPrinted) {
  try {
    // Invalid UTF-8 in a string is replaced rather than thrown on.
    return value.dump(prettyPrinted ? 2 : -1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return std::string();
  }
}

bool JU::encodeToFile(const Json &value, const std::filesystem::path &path, bool createParentFolder,
                      bool prettyPrinted) {
  std::string text;
  try {
    text = value.dump(prettyPrinted ? 2 : -1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return false;
  }
  if (createParentFolder && path.has_parent_path())
    fu_createFolder(path.parent_path());
  return fu_writeFileAtomically(path, text, false);
}

JU::Json JU::parse(const std::string &text) {
  if (!nestingWithinLimit(text))
    return Json(Json::value_t::discarded);
  try {
    return Json::parse(text, nullptr, false);
  } catch (...) {
    return Json(Json::value_t::discarded);
  }
}

JU::Json JU::floatToJson(float value) {
  if (!std::isfinite(value))
    return nullptr;
  double d = value;
  strUt_parseDouble(strUt_floatToString(value), d);
  return d;
}
