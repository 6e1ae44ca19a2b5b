// SPDX-License-Identifier: Apache-2.0
// A counting semaphore. Created "started" (the usual form), the first wait() blocks until
// a release(); created not started, the first wait() passes at once.
#pragma once

#include <QSemaphore>

class QVSemaphore {
public:
  explicit QVSemaphore(bool start = true) : semaphore_(start ? 0 : 1) {}
  void wait() { semaphore_.acquire(); }
  // Waits at most the given seconds; true when released.
  bool wait(double seconds);
  void release() { semaphore_.release(); }

private:
  // Qt's rather than std::counting_semaphore: the libstdc++ of GCC 12 (Debian 12) can lose a
  // wake-up when a release meets a waiter whose acquire just failed (GCC bug 98033), and a
  // run waiting here would hang.
  QSemaphore semaphore_;
};
