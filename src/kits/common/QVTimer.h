// SPDX-License-Identifier: Apache-2.0
// A repeating timer living on the main thread. Restarting a loop replaces the running one:
// a timer never has more than one tick stream. Ticks need the application's event loop; calls
// from other threads are handed to the main thread. The action runs on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QTimer;

class QVTimer {
public:
  explicit QVTimer(double tolerance = 0.0);
  ~QVTimer();
  QVTimer(const QVTimer &) = delete;
  QVTimer &operator=(const QVTimer &) = delete;

  void loop(const std::string &name, double interval, double tolerance, bool triggerImmediately,
            std::function<void()> action);
  void loop(const std::string &name, double interval, bool triggerImmediately,
            std::function<void()> action);
  void stop();
  bool isRunning() const;

private:
  double tolerance_;
  std::unique_ptr<QTimer> timer_;
  std::atomic<bool> running_{false};
};
