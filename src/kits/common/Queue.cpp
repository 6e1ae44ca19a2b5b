// SPDX-License-Identifier: Apache-2.0
// Background execution: the global thread pool for short work, a thread of its own for work
// that may block (a run waiting on a semaphore must not hold one of the pool's few threads).
#include "Queue.h"

#include "Guarded.h"

#include <QThreadPool>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

namespace {

// An exception escaping a thread would terminate the program.
void runGuarded(const std::function<void()> &closure) {
  qvRunGuarded("Queue.execute: background work", closure);
}

} // namespace

void Queue::execute(bool fast, std::function<void()> closure) {
  if (!closure)
    return;
  if (fast) {
    QThreadPool::globalInstance()->start([c = std::move(closure)]() { runGuarded(c); });
    return;
  }
  // The closure is shared so that it survives a failed thread start and still runs (here,
  // on the caller's thread): a caller's contract (a run that hides its sheet) is kept.
  auto shared = std::make_shared<std::function<void()>>(std::move(closure));
  try {
    std::thread([shared]() { runGuarded(*shared); }).detach();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "Queue.execute: no thread (%s); the work runs on the caller's thread\n",
                 e.what());
    runGuarded(*shared);
  }
}
