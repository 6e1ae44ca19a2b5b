// SPDX-License-Identifier: Apache-2.0
#include "Guarded.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

void qvRunGuarded(const std::string &what, const std::function<void()> &work) {
  try {
    // An empty work throws std::bad_function_call, so it is reported like any other failure.
    work();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s failed: %s\n", what.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what.c_str());
  }
}

std::chrono::steady_clock::duration qvWaitFor(double seconds) {
  // NaN would pass through clamp unchanged, so finiteness is tested first; negative infinity thus
  // gives 10^9 s, while -5 gives 0.
  const double s = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1.0e9) : 1.0e9;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}
