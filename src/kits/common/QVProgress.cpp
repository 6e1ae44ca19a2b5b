// SPDX-License-Identifier: Apache-2.0
// The process-wide prefix of the progress animation images, set by the main window each time
// it appears and read by every progress sheet (from any thread).
#include "QVProgress.h"

#include "QVProcessState.h"

#include <mutex>

namespace {

std::mutex &prefixMutex() {
  static std::mutex *m = new std::mutex;
  return *m;
}

std::string &prefixValue() {
  static std::string *s = new std::string;
  return *s;
}

[[maybe_unused]] const bool g_resetRegistered = qvProcessState::registerReset(
    qvProcessState::Layer::common, [] { QVProgressCommon::setCommonProgressImagePrefix(""); });

} // namespace

std::string QVProgressCommon::commonProgressImagePrefix() {
  std::lock_guard<std::mutex> lock(prefixMutex());
  return prefixValue();
}

void QVProgressCommon::setCommonProgressImagePrefix(const std::string &prefix) {
  std::lock_guard<std::mutex> lock(prefixMutex());
  prefixValue() = prefix;
}
