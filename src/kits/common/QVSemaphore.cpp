// SPDX-License-Identifier: Apache-2.0
#include "QVSemaphore.h"

#include "Guarded.h"

#include <algorithm>
#include <chrono>
#include <climits>

bool QVSemaphore::wait(double seconds) {
  // QSemaphore waits whole milliseconds, at most INT_MAX of them at a time.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(qvWaitFor(seconds)).count();
  for (;;) {
    const int step = int(std::min<decltype(left)>(left, INT_MAX));
    if (semaphore_.tryAcquire(1, step))
      return true;
    left -= step;
    if (left <= 0)
      return false;
  }
}
