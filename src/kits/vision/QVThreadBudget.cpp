// SPDX-License-Identifier: Apache-2.0
// The process's thread budget and where it is applied.
#include "kits/vision/QVThreadBudget.h"

#include "kits/common/QVProcessState.h"
#include "kits/image/QVImage.h"

#include <opencv2/core.hpp>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace qvvision {
namespace {

std::atomic<int> g_budget{0};  // 0: not set, the default applies
std::atomic<int> g_applied{0}; // the budget last handed to the libraries
std::mutex g_applyMutex;

// Returns 0 for "no usable value", which sends threadBudget on to availableCores: "8" gives 8, but
// "8x", "0", "2000" and an empty text give 0.
int fromEnvironment() {
  const char *text = std::getenv("TAVOLUX_THREADS");
  if (!text || !*text)
    return 0;
  char *end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // The range is checked while n is still a long, so the narrowing to int cannot change it.
  return (*end == '\0' && n >= 1 && n <= 1024) ? int(n) : 0;
}

// A budget set by a test goes back to the default; an unchanged one is not applied again.
[[maybe_unused]] const bool g_resetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::vision, [] {
      if (g_budget.load() != 0)
        setThreadBudget(0);
    });

} // namespace

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0)
      return n;
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

int threadBudget() {
  if (const int set = g_budget.load(); set > 0)
    return set;
  if (const int env = fromEnvironment(); env > 0)
    return env;
  return availableCores();
}

void setThreadBudget(int threads) {
  // Stored before applying, because applyThreadBudget reads it back through threadBudget. A
  // negative count becomes 0, the default.
  g_budget = std::max(0, threads);
  applyThreadBudget();
}

void applyThreadBudget() {
  const int budget = threadBudget();
  if (g_applied.load() == budget)
    return;
  std::lock_guard lock(g_applyMutex);
  if (g_applied.load() == budget)
    return;
  if (QVImage::startLibrary())
    vips_concurrency_set(budget);
  // OpenCV's pool (TBB) shares the same cores out between the detectors that run side by side:
  // the learned networks would otherwise run on one core each while the others wait (a 24 MP
  // photo's analysis on 15 cores: 0.38 s with one thread, 0.21-0.29 s with the budget; the
  // regions are the same).
  cv::setNumThreads(budget);
  g_applied = budget;
}

void runOnBudget(std::size_t count, const std::function<void(std::size_t)> &task) {
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    // The shared counter hands each index to one worker; a worker stops at the first index past
    // the end.
    for (std::size_t i = next++; i < count; i = next++)
      task(i);
  };
  // With 3 tasks and a budget of 8 this is 3: two helpers plus the caller. With no tasks it is 0
  // and work() returns at once.
  const std::size_t threads =
      std::min<std::size_t>(std::size_t(std::max(1, threadBudget())), count);
  std::vector<std::future<void>> helpers;
  for (std::size_t i = 1; i < threads; ++i)
    helpers.push_back(std::async(std::launch::async, work));
  work();
  // get() also rethrows what a task threw in a helper. If work() throws instead, the futures'
  // destructors still wait, so the captured locals outlive the helpers.
  for (auto &h : helpers)
    h.get();
}

} // namespace qvvision
