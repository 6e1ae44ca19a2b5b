// SPDX-License-Identifier: Apache-2.0
// Text search: case-insensitive; every whitespace-separated term of the search text must
// occur in one of the texts, or, for a term of five or more characters, be one typing slip (a
// letter added, left out, changed or swapped with its neighbour) away from a word of one or
// from its beginning (a word still being typed). A word that stored titles spell wrongly
// ("Potrait") is also found by its right spelling. An empty (or blank) search text matches.
#pragma once

#include <string>
#include <vector>

class QVSearch {
public:
  static bool find(const std::string &searchText, const std::vector<std::string> &texts);
};
