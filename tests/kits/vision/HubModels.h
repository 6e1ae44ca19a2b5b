// SPDX-License-Identifier: Apache-2.0
// A learned model of the hub for the vision kit's tests, fetched into a cache folder of the
// build (never the user's) once for every test run.
#pragma once

#include "kits/vision/QVModelStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace hubmodels {

// The path of the store's model of that id in the build's cache, fetched from the hub when
// missing; empty (the test then skips) only where TAVOLUX_TEST_OFFLINE=1 says that this machine
// cannot reach the hub.
inline std::filesystem::path modelOrSkip(const std::string &id) {
  const char *own = std::getenv("TAVOLUX_TEST_HUB_CACHE");
  ::setenv("HF_HUB_CACHE", own && *own ? own : TAVOLUX_TEST_HUB_CACHE, 1);
  ::unsetenv("HF_HUB_OFFLINE");
  const char *offline = std::getenv("TAVOLUX_TEST_OFFLINE");
  if (offline && std::string(offline) == "1")
    return {};
  const auto found = qvvision::ModelStore::obtain(*qvvision::ModelStore::spec(id), true);
  EXPECT_TRUE(found.ok()) << found.problem;
  return found.path;
}

} // namespace hubmodels
