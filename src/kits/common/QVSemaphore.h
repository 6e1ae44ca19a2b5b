// A counting semaphore. Created "started" (the usual form), the first wait() blocks until
// a release(); created not started, the first wait() passes at once.
#pragma once

#include <condition_variable>
#include <mutex>

class QVSemaphore {
public:
  explicit QVSemaphore(bool start = true);
  void wait();
  // Waits at most the given seconds; true when released.
  bool wait(double seconds);
  void release();

private:
  std::mutex m_;
  std::condition_variable cv_;
  long count_;
};
