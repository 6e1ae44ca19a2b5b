// SPDX-License-Identifier: Apache-2.0
// Repeating timer over a QTimer that lives on the main thread. Work for the QTimer that is
// asked for from another thread is queued with the QTimer as context, so it is dropped safely
// if the timer is destroyed first.
#include "QVTimer.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

bool onTimerThread(const QTimer *t) {
  return QThread::currentThread() == t->thread();
}

template <typename F> void onTimer(QTimer *t, F &&f) {
  if (onTimerThread(t))
    f();
  else
    QMetaObject::invokeMethod(t, std::forward<F>(f), Qt::QueuedConnection);
}

int toMilliseconds(double seconds) {
  if (!(seconds > 0))
    return 0;
  return static_cast<int>(std::lround(std::min(seconds, 2.0e6) * 1000.0));
}

} // namespace

QVTimer::QVTimer(double tolerance) : tolerance_(tolerance), timer_(std::make_unique<QTimer>()) {
  // Made on a worker thread, the timer is pushed to the main thread where the loop runs.
  if (QCoreApplication *app = QCoreApplication::instance())
    if (timer_->thread() != app->thread())
      timer_->moveToThread(app->thread());
}

QVTimer::~QVTimer() {
  if (onTimerThread(timer_.get()))
    return; // unique_ptr deletes it here, on its own thread
  // Another thread must not delete a QObject of the main thread: let its loop do it.
  QTimer *t = timer_.release();
  QMetaObject::invokeMethod(
      t, [t] { t->stop(); }, Qt::QueuedConnection);
  t->deleteLater();
}

void QVTimer::loop(const std::string &name, double interval, double tolerance,
                   bool triggerImmediately, std::function<void()> action) {
  (void)name; // a label for the caller's reading; the timer needs none
  running_ = true;
  const int ms = std::max(1, toMilliseconds(interval));
  // Qt's coarse timers may shift a tick by up to 5%; with no tolerance allowed, be precise.
  const Qt::TimerType type = tolerance > 0 ? Qt::CoarseTimer : Qt::PreciseTimer;
  QTimer *t = timer_.get();
  onTimer(t, [t, ms, type, triggerImmediately, action = std::move(action)]() {
    // One tick stream per timer: the previous action goes with the previous loop.
    t->stop();
    QObject::disconnect(t, &QTimer::timeout, nullptr, nullptr);
    t->setTimerType(type);
    t->setInterval(ms);
    if (action)
      QObject::connect(t, &QTimer::timeout, t, action);
    t->start();
    if (triggerImmediately && action)
      action();
  });
}

void QVTimer::loop(const std::string &name, double interval, bool triggerImmediately,
                   std::function<void()> action) {
  loop(name, interval, tolerance_, triggerImmediately, std::move(action));
}

void QVTimer::stop() {
  running_ = false;
  QTimer *t = timer_.get();
  onTimer(t, [t] {
    t->stop();
    QObject::disconnect(t, &QTimer::timeout, nullptr, nullptr);
  });
}

bool QVTimer::isRunning() const {
  return running_;
}
