// SPDX-License-Identifier: Apache-2.0
// String helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every occurrence of search replaced by replace (an empty search changes nothing).
std::string strUt_searchAndReplace(const std::string &originalText, const std::string &search,
                                   const std::string &replace);
// Shortest text that reads back as the same float, with at least one digit after the point
// ("1.0", "1.7777778"), independent of the user's locale.
std::string strUt_floatToString(float value);
// The non-empty entries of a list such as PATH or GLIBC_TUNABLES, split at `separator`; the views
// point into `text`.
std::vector<std::string_view> strUt_splitList(std::string_view text, char separator);
// Parses a decimal number in the C locale; the whole text must be the number.
bool strUt_parseDouble(const std::string &text, double &out);
