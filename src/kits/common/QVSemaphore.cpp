// Counting semaphore. Started, the count begins at zero (the first wait() blocks until a
// release()); not started, one wait() passes before any release().
#include "QVSemaphore.h"

#include <algorithm>
#include <chrono>
#include <cmath>

QVSemaphore::QVSemaphore(bool start) : count_(start ? 0 : 1) {}

void QVSemaphore::wait() {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool QVSemaphore::wait(double seconds) {
  std::unique_lock<std::mutex> lock(m_);
  const double s = std::isfinite(seconds) ? std::max(0.0, seconds) : 1.0e9;
  const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(s, 1.0e9)));
  if (!cv_.wait_for(lock, timeout, [this] { return count_ > 0; }))
    return false;
  --count_;
  return true;
}

void QVSemaphore::release() {
  {
    std::lock_guard<std::mutex> lock(m_);
    ++count_;
  }
  cv_.notify_one();
}
