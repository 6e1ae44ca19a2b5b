// A repeating timer living on the main thread. Restarting a loop replaces the running one:
// a timer never has more than one tick stream.
#pragma once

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
};
