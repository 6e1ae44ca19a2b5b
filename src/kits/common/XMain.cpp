// SPDX-License-Identifier: Apache-2.0
// Main-thread execution over the Qt event loop of the application object.
#include "XMain.h"

#include "Guarded.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Static initialisation runs on the thread that starts the program: the main thread when no
// application object exists (yet).
const std::thread::id g_startThread = std::this_thread::get_id();

int toMilliseconds(double seconds) {
  if (!(seconds > 0))
    return 0;
  return seconds >= 2.0e6 ? 2000000000 : static_cast<int>(std::lround(seconds * 1000.0));
}

// Work handed to the event loop must not throw through it: reported in one line, dropped.
XMain::Closure guarded(XMain::Closure closure) {
  return [c = std::move(closure)]() { qvRunGuarded("XMain: work on the main thread", c); };
}

void queueOnMain(QCoreApplication *app, XMain::Closure closure) {
  QMetaObject::invokeMethod(app, guarded(std::move(closure)), Qt::QueuedConnection);
}

} // namespace

bool XMain::isMainThread() {
  if (QCoreApplication *app = QCoreApplication::instance())
    return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == g_startThread;
}

void XMain::execute(Closure closure) {
  if (!closure)
    return;
  QCoreApplication *app = QCoreApplication::instance();
  // Without an application object (a headless tool) there is no loop to hand the work to:
  // it runs on the calling thread.
  if (!app || QThread::currentThread() == app->thread()) {
    closure();
    return;
  }
  queueOnMain(app, std::move(closure));
}

void XMain::execute(bool async, Closure closure) {
  if (!closure)
    return;
  QCoreApplication *app = QCoreApplication::instance();
  if (async && app) {
    queueOnMain(app, std::move(closure));
    return;
  }
  execute(std::move(closure));
}

void XMain::executeAfter(double seconds, Closure closure) {
  if (!closure)
    return;
  const int ms = toMilliseconds(seconds);
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) {
    // Headless: no event loop; a detached thread waits out the delay and runs the closure.
    std::thread([ms, c = std::move(closure)]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      // An exception escaping a thread would end the process.
      qvRunGuarded("XMain.executeAfter: delayed work", c);
    }).detach();
    return;
  }
  // A timer can only be started on a thread with an event loop: start it from the main thread.
  auto start = [app, ms, c = std::move(closure)]() mutable {
    QTimer::singleShot(ms, app, guarded(std::move(c)));
  };
  if (QThread::currentThread() == app->thread())
    start();
  else
    queueOnMain(app, std::move(start));
}
