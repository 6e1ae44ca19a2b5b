// SPDX-License-Identifier: Apache-2.0
// Work with a watchdog. The work is never abandoned or duplicated here: on an overrun the
// callback is told once, and deciding what to do about it is the caller's matter.
#include "TimeOut.h"

#include "Guarded.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Watch {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

void runGuarded(const std::string &id, const std::function<void()> &f) {
  qvRunGuarded("TimeOut.execute " + id + ": work", f);
}

} // namespace

void TimeOut::execute(const std::string &id, double timeoutSeconds,
                      std::function<void()> timeoutCallback, std::function<void()> work) {
  auto watch = std::make_shared<Watch>();

  // Whatever the work does, it ends with done set: the watchdog stops waiting.
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  auto body = [watch, id, shared]() {
    if (*shared)
      runGuarded(id, *shared);
    {
      std::lock_guard<std::mutex> lock(watch->m);
      watch->done = true;
    }
    watch->cv.notify_all();
  };
  try {
    std::thread(body).detach();
  } catch (const std::exception &e) {
    // No thread to be had: the work still runs (here), so whoever waits for it is released.
    std::fprintf(stderr,
                 "TimeOut.execute %s: no thread (%s); the work runs on the caller's "
                 "thread\n",
                 id.c_str(), e.what());
    body();
    return;
  }

  if (!timeoutCallback)
    return;
  const auto limit = qvWaitFor(timeoutSeconds);
  try {
    std::thread([watch, id, limit, cb = std::move(timeoutCallback)]() {
      bool finished;
      {
        std::unique_lock<std::mutex> lock(watch->m);
        finished = watch->cv.wait_for(lock, limit, [&] { return watch->done; });
      }
      if (!finished)
        runGuarded(id, cb);
    }).detach();
  } catch (const std::exception &e) {
    // Without a watchdog the work is only not watched; it still runs and completes.
    std::fprintf(stderr, "TimeOut.execute %s: no watchdog (%s)\n", id.c_str(), e.what());
  }
}
