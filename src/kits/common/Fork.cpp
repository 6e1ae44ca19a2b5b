// SPDX-License-Identifier: Apache-2.0
// Join handle. Ending is idempotent: a completion that runs twice ends the handle twice.
#include "Fork.h"

void Fork::start() {
  std::lock_guard<std::mutex> lock(m_);
  ended_ = false;
}

void Fork::join() {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return ended_; });
}

void Fork::end() {
  {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool Fork::isEnded() const {
  std::lock_guard<std::mutex> lock(m_);
  return ended_;
}
