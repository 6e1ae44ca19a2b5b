// Shared main() of the test executables: isolates the user's folders before anything reads
// them, then runs GoogleTest inside a QCoreApplication (the kits post to the main thread).
#include "TestEnv.h"

#include <QCoreApplication>
#ifdef TAVOLUX_TEST_GUI
#include <QApplication>
#endif
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {
QTemporaryDir *g_home = nullptr;
}

QString TestEnv::root() { return g_home->path(); }

bool TestEnv::waitFor(const std::function<bool()> &pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired())
      return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

int main(int argc, char **argv) {
  QTemporaryDir home(QDir::tempPath() + "/tavolux-test-XXXXXX");
  g_home = &home;
  const QByteArray root = home.path().toUtf8();
  QDir(home.path()).mkpath("config");
  QDir(home.path()).mkpath("data");
  QDir(home.path()).mkpath("cache");
  setenv("HOME", root.constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1); // the vision kit's model cache
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef TAVOLUX_TEST_GUI
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
