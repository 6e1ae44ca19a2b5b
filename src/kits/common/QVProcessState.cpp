// SPDX-License-Identifier: Apache-2.0
// The registry of resets. Registration happens during static initialisation, in any order of
// files: the registry is made on first use.
#include "QVProcessState.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<qvProcessState::Layer, std::function<void()>>> resets;
};

Registry &registry() {
  static Registry *r = new Registry; // never freed, like the state it resets
  return *r;
}

} // namespace

bool qvProcessState::registerReset(Layer layer, std::function<void()> reset) {
  if (!reset)
    return false;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.resets.emplace_back(layer, std::move(reset));
  return true;
}

void qvProcessState::resetForTesting() {
  std::vector<std::pair<Layer, std::function<void()>>> resets;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    resets = r.resets;
  }
  // Outside the lock: a reset may make state that registers (a first use).
  for (int layer = int(Layer::app); layer >= int(Layer::common); --layer)
    for (auto it = resets.rbegin(); it != resets.rend(); ++it)
      if (int(it->first) == layer)
        it->second();
}
