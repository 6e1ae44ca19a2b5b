// SPDX-License-Identifier: Apache-2.0
// The repeating timer: one tick stream per timer, on the main thread.
#include "kits/common/QVTimer.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

// Runs real timers with short intervals and counts their ticks in captured variables. Ticks arrive
// only while the main event loop turns, which TestEnv::waitFor provides, so counts can be compared
// without a race between waits. A wait whose condition is never true simply lets time pass to show
// that nothing more arrives.
TEST(QVTimer, TicksUntilStopped) {
  QVTimer timer;
  int ticks = 0;
  timer.loop("test", 0.01, false, [&] { ++ticks; });
  EXPECT_TRUE(timer.isRunning());
  EXPECT_EQ(ticks, 0);
  ASSERT_TRUE(TestEnv::waitFor([&] { return ticks >= 3; }));
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  const int atStop = ticks;
  TestEnv::waitFor([] { return false; }, 100);
  EXPECT_EQ(ticks, atStop);
}

TEST(QVTimer, TriggerImmediatelyRunsOnceAtStart) {
  QVTimer timer(0.01);
  int ticks = 0;
  // The count is read before the event loop turns, so the tick must have run inside loop itself;
  // the next is 10 seconds away.
  timer.loop("test", 10.0, true, [&] { ++ticks; });
  EXPECT_EQ(ticks, 1);
}

TEST(QVTimer, RestartReplacesTheRunningStream) {
  QVTimer timer;
  int first = 0, second = 0, shared = 0;
  timer.loop("a", 0.01, 0.0, false, [&] { ++first; });
  timer.loop("b", 0.01, 0.0, false, [&] { ++second; });
  ASSERT_TRUE(TestEnv::waitFor([&] { return second >= 5; }));
  EXPECT_EQ(first, 0);

  // Restarting many times with a slow interval leaves one stream: each tick counts once.
  for (int i = 0; i < 5; ++i)
    timer.loop("c", 0.05, false, [&] { ++shared; });
  const int beforeSecond = second;
  ASSERT_TRUE(TestEnv::waitFor([&] { return shared >= 1; }));
  // Five surviving streams would have fired almost together and pushed this beyond 1.
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(second, beforeSecond);
  timer.stop();
}

TEST(QVTimer, LoopFromAWorkerTicksOnMain) {
  QVTimer timer;
  std::atomic<int> ticks{0};
  std::atomic<bool> offMain{false};
  std::thread t([&] {
    timer.loop("worker", 0.01, false, [&] {
      if (QThread::currentThread() != qApp->thread())
        offMain = true;
      ++ticks;
    });
  });
  // The worker has ended before any tick is awaited, so the ticks cannot depend on its thread.
  t.join();
  ASSERT_TRUE(TestEnv::waitFor([&] { return ticks.load() >= 3; }));
  EXPECT_FALSE(offMain);
}

TEST(QVTimer, MadeAndDestroyedOnAWorker) {
  std::atomic<int> ticks{0};
  auto *holder = new std::unique_ptr<QVTimer>();
  std::thread([&] {
    *holder = std::make_unique<QVTimer>();
    (*holder)->loop("worker", 0.01, false, [&] { ++ticks; });
  }).join();
  ASSERT_TRUE(TestEnv::waitFor([&] { return ticks.load() >= 2; }));
  std::thread([&] { holder->reset(); }).join();
  // Lets a tick that was already under way arrive before the count is taken.
  TestEnv::waitFor([] { return false; }, 50);
  const int after = ticks;
  TestEnv::waitFor([] { return false; }, 100);
  EXPECT_EQ(ticks.load(), after) << "no tick after destruction";
  delete holder;
}
