// SPDX-License-Identifier: Apache-2.0
// A join handle: one thread start()s it and join()s (blocking until end()); another thread
// end()s it. A second end() is harmless.
#pragma once

#include <condition_variable>
#include <mutex>

class Fork {
public:
  void start();
  void join();
  void end();
  bool isEnded() const;

private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
};
