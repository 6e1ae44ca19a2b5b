// SPDX-License-Identifier: Apache-2.0
// List helpers: first element that satisfies a test, and its index.
#pragma once

#include <cstddef>
#include <optional>

template <typename List, typename Pred> auto getFirst(const List &list, Pred pred) {
  using T = typename List::value_type;
  for (const T &e : list)
    if (pred(e))
      return std::optional<T>(e);
  return std::optional<T>();
}

template <typename List, typename Pred>
std::optional<std::size_t> getIndex(const List &list, Pred pred) {
  std::size_t i = 0;
  for (const auto &e : list) {
    if (pred(e))
      return i;
    ++i;
  }
  return std::nullopt;
}
