// SPDX-License-Identifier: Apache-2.0
// Runs a closure on a worker thread and waits for it, however long it takes: a load or save
// that the caller relies on must be complete on return. The time limit only reports.
#include "QVTimeoutTask.h"

#include "Guarded.h"
#include "StrUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

bool QVTimeoutTask::executev2(double initialTimeout, double finalTimeOut, double step,
                              const std::function<void()> &closure) {
  (void)initialTimeout; // nothing is abandoned, so only the final limit has an effect
  (void)step;           // the wait is woken by the closure's end, not by polling
  if (!closure)
    return true;

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto body = [&] {
    qvRunGuarded("QVTimeoutTask.executev2: the task", closure);
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  };
  std::thread worker;
  try {
    worker = std::thread(body);
  } catch (const std::exception &e) {
    // The caller relies on the work being done on return: without a thread it is done here.
    std::fprintf(stderr, "QVTimeoutTask.executev2: no thread (%s); the task runs here\n", e.what());
    body();
    return true;
  }

  // A limit that is not a positive number means no limit.
  bool inTime = true;
  if (finalTimeOut > 0 && std::isfinite(finalTimeOut)) {
    std::unique_lock<std::mutex> lock(m);
    inTime = cv.wait_for(lock, qvWaitFor(finalTimeOut), [&] { return done; });
  }
  if (!inTime)
    std::fprintf(stderr,
                 "QVTimeoutTask.executev2: warning: the task is still running after %s s; "
                 "waiting for it to finish\n",
                 strUt_floatToString(static_cast<float>(finalTimeOut)).c_str());
  worker.join();
  return inTime;
}
