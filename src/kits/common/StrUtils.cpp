// SPDX-License-Identifier: Apache-2.0
// String helpers. Numbers go through <charconv>, which ignores the process locale (Qt sets
// it from the environment, so printf and strtod would write and read "1,5" under German).
#include "StrUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

std::string strUt_searchAndReplace(const std::string &originalText, const std::string &search,
                                   const std::string &replace) {
  // An empty string is found at every position without moving from forward, so the loop below
  // would never end.
  if (search.empty())
    return originalText;
  std::string out;
  out.reserve(originalText.size());
  std::string::size_type from = 0;
  for (;;) {
    const auto at = originalText.find(search, from);
    if (at == std::string::npos)
      break;
    out.append(originalText, from, at - from);
    out += replace;
    // The search goes on behind the match in the original text, so inserted text is never searched
    // again: "aa" to "b" turns "aaa" into "ba".
    from = at + search.size();
  }
  out.append(originalText, from, std::string::npos);
  return out;
}

std::vector<std::string_view> strUt_splitList(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= text.size();) {
    // Without a further separator, find gives npos, which min turns into the end of the text.
    // "a::b" yields "a", skips the empty entry at 2, yields "b", and start = 5 then ends the loop.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start)
      out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string strUt_floatToString(float value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  // to_chars writes 1 as "1", which gets ".0"; "1e+20", "inf" and "nan" stay as they are.
  if (s.find_first_of(".e") == std::string::npos && s.find("inf") == std::string::npos &&
      s.find("nan") == std::string::npos)
    s += ".0";
  return s;
}

bool strUt_parseDouble(const std::string &text, double &out) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b]))
    ++b;
  while (e > b && isSpace(text[e - 1]))
    --e;
  if (b == e)
    return false;
  // from_chars refuses a leading '+', which people do type.
  if (text[b] == '+' && e - b > 1 && text[b + 1] != '-')
    ++b;
  double v = 0;
  // Infinity and NaN spellings are accepted too, so a caller that needs a finite number must check
  // for it.
  const auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e, v);
  // Trailing characters ("1.5x") and values out of range fail here, leaving out unchanged.
  if (ec != std::errc() || ptr != text.data() + e)
    return false;
  out = v;
  return true;
}
