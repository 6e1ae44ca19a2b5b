// Text search: case-insensitive; every whitespace-separated term of the search text must
// occur in one of the texts. An empty (or blank) search text matches.
#pragma once

#include <string>
#include <vector>

class QVSearch {
public:
  static bool find(const std::string &searchText, const std::vector<std::string> &texts);
};
