// SPDX-License-Identifier: Apache-2.0
// Notifications, main-thread and background execution, semaphore, join handle, time-outs.
#include "kits/common/Fork.h"
#include "kits/common/QVNotify.h"
#include "kits/common/QVSemaphore.h"
#include "kits/common/QVTimeoutTask.h"
#include "kits/common/Queue.h"
#include "kits/common/TimeOut.h"
#include "kits/common/XMain.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Tests the threading helpers by running real threads and recording what happened, and on which
// thread. Worker results reach the checks through atomics or a join, and anything due on the main
// thread is awaited with TestEnv::waitFor, which keeps the event loop turning. Where order
// matters, a flag or semaphore holds one side in place until the other has been observed. The last
// case sends throwing work through the entry points together and reads the captured error output.
bool onAppThread() {
  return QThread::currentThread() == qApp->thread();
}

// Every case starts with no observer (the test main resets the registry after each one).
std::string keyword(const std::string &name) {
  return "Test." + name;
}

} // namespace

TEST(QVNotify, CallbacksMayPostAndObserveAgain) {
  const std::string kInner = keyword("inner"), kOuter = keyword("outer");
  std::atomic<int> inner{0}, late{0}, outer{0};
  QVNotify::observe(kInner, [&] { ++inner; });
  QVNotify::observe(kOuter, [&, kInner, kOuter] {
    ++outer;
    QVNotify::notify(kInner);
    // The guard adds the late observer only during the first post. The second post then runs it
    // once: outer is 2 and late is 1.
    if (outer == 1)
      QVNotify::observe(kOuter, [&, kInner, kOuter] { ++late; });
  });
  QVNotify::notify(kOuter);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(late, 0) << "an observer added during a post joins from the next post";
  QVNotify::notify(kOuter);
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(late, 1);
  // Posting a keyword without observers does nothing.
  QVNotify::notify(keyword("nobodyListens"));
}

TEST(QVNotify, RunsOnThePostingThread) {
  const std::string kWhere = keyword("where");
  // A plain variable is enough, because join makes the worker's writes visible before they are
  // read.
  std::thread::id seen;
  QVNotify::observe(kWhere, [&] { seen = std::this_thread::get_id(); });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    QVNotify::notify(kWhere);
  });
  t.join();
  EXPECT_EQ(seen, poster);
}

TEST(QVNotify, ConcurrentPostsAndObservers) {
  const std::string kBusy = keyword("busy");
  std::atomic<int> calls{0};
  QVNotify::observe(kBusy, [&] { ++calls; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, kBusy] {
      for (int i = 0; i < 500; ++i) {
        QVNotify::notify(kBusy);
        // One thread registers ten more observers for another keyword while all four post, so the
        // registry changes under running posts.
        if (t == 0 && i % 50 == 0)
          QVNotify::observe(keyword("busyOther"), [] {});
      }
    });
  for (auto &t : threads)
    t.join();
  // 4 threads times 500 posts, none lost and none doubled.
  EXPECT_EQ(calls, 2000);
}

TEST(QVNotify, UnobserveEndsOneObservationAndResetEndsAll) {
  const std::string kA = keyword("a"), kB = keyword("b");
  std::atomic<int> first{0}, second{0}, other{0};
  const QVNotify::Token t1 = QVNotify::observe(kA, [&] { ++first; });
  const QVNotify::Token t2 = QVNotify::observe(kA, [&] { ++second; });
  QVNotify::observe(kB, [&] { ++other; });
  EXPECT_NE(t1, 0u);
  EXPECT_NE(t1, t2);
  // Token 0 stands for no observation, which is why a real token must differ from it.
  EXPECT_EQ(QVNotify::observe(kA, nullptr), 0u) << "an empty callback is not registered";

  QVNotify::unobserve(t1);
  QVNotify::unobserve(t1);   // a second time: nothing
  QVNotify::unobserve(0);    // no observation
  QVNotify::unobserve(9999); // not one of ours
  QVNotify::notify(kA);
  QVNotify::notify(kB);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1) << "the other observer of the keyword stays";
  EXPECT_EQ(other, 1);

  QVNotify::reset();
  QVNotify::notify(kA);
  QVNotify::notify(kB);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(other, 1);
  QVNotify::unobserve(t2); // ended by the reset already: nothing
}

TEST(QVNotify, SubscriptionEndsWithItsOwnerAndMoves) {
  const std::string kWhat = keyword("what");
  std::atomic<int> calls{0};
  {
    // Outlives the inner scope and takes over its observation. The moved-from object must not end
    // it when destroyed, and there must not be two of them: the count goes to 1, then 2, and stays
    // there after this scope.
    QVNotify::Subscription outer;
    {
      QVNotify::Subscription inner(kWhat, [&] { ++calls; });
      QVNotify::notify(kWhat);
      outer = std::move(inner); // the observation goes with the move, once
    }
    QVNotify::notify(kWhat);
    EXPECT_EQ(calls, 2);
  }
  QVNotify::notify(kWhat);
  EXPECT_EQ(calls, 2);
}

TEST(QVNotify, ACallbackMayEndItsOwnObservation) {
  const std::string kOnce = keyword("once");
  std::atomic<int> calls{0};
  // Declared before the callback, which captures it by reference. It receives its value when
  // observe returns, before the first post can read it.
  QVNotify::Token token = 0;
  token = QVNotify::observe(kOnce, [&] {
    ++calls;
    QVNotify::unobserve(token); // must not wait for itself
  });
  QVNotify::notify(kOnce);
  QVNotify::notify(kOnce);
  EXPECT_EQ(calls, 1);
}

// What a callback captured may go as soon as unobserve returns, even while another thread is
// inside the callback: unobserve waits for that call to end.
TEST(QVNotify, UnobserveWaitsForACallRunningOnAnotherThread) {
  const std::string kSlow = keyword("slow");
  std::atomic<bool> entered{false}, release{false}, finished{false};
  std::atomic<int> calls{0};
  // The callback stays inside until released, so the test can call unobserve at a moment when a
  // call is certainly running.
  const QVNotify::Token token = QVNotify::observe(kSlow, [&] {
    ++calls;
    entered = true;
    while (!release)
      std::this_thread::sleep_for(1ms);
    finished = true;
  });
  std::thread poster([&] { QVNotify::notify(kSlow); });
  // Without this wait, unobserve could come before the call begins and would have nothing to wait
  // for.
  ASSERT_TRUE(TestEnv::waitFor([&] { return entered.load(); }));
  std::atomic<bool> finishedWhenReturned{false}, returned{false};
  std::thread ender([&] {
    QVNotify::unobserve(token);
    // Taken right after unobserve returns: true only if the callback had already run to its end.
    finishedWhenReturned = finished.load();
    returned = true;
  });
  // Time for the ender to reach the wait; it must not come back while the call runs.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  release = true;
  ender.join();
  poster.join();
  EXPECT_TRUE(finishedWhenReturned);
  QVNotify::notify(kSlow);
  EXPECT_EQ(calls, 1);
}

TEST(XMain, InlineOnMainQueuedFromWorkers) {
  EXPECT_TRUE(XMain::isMainThread());
  bool ran = false;
  // The flag is checked without turning the event loop, so the closure must have run inside this
  // call.
  XMain::execute([&] { ran = true; });
  EXPECT_TRUE(ran) << "already on the main thread: runs at once";

  bool queued = false;
  // The leading true asks for queueing even on the main thread.
  XMain::execute(true, [&] { queued = true; });
  EXPECT_FALSE(queued) << "async always goes through the event loop";
  EXPECT_TRUE(TestEnv::waitFor([&] { return queued; }));

  std::atomic<bool> workerSawMain{true}, done{false}, onMain{false};
  std::thread t([&] {
    workerSawMain = XMain::isMainThread();
    XMain::execute([&] {
      onMain = onAppThread();
      done = true;
    });
  });
  // The main thread blocks here and runs no events, so execute must return to the worker without
  // waiting for its closure; otherwise both would wait for ever.
  t.join();
  EXPECT_FALSE(workerSawMain);
  ASSERT_TRUE(TestEnv::waitFor([&] { return done.load(); }));
  EXPECT_TRUE(onMain);
}

TEST(XMain, ExecuteAfterFromAWorkerRunsLaterOnMain) {
  std::atomic<bool> done{false}, onMain{false};
  QElapsedTimer clock;
  // Started before the worker, so the measured time includes the full delay.
  clock.start();
  std::atomic<qint64> at{0};
  std::thread t([&] {
    XMain::executeAfter(0.1, [&] {
      onMain = onAppThread();
      at = clock.elapsed();
      done = true;
    });
  });
  t.join();
  ASSERT_TRUE(TestEnv::waitFor([&] { return done.load(); }));
  EXPECT_TRUE(onMain);
  // The delay is 100 ms; 10 ms less is accepted because timers may fire slightly early.
  EXPECT_GE(at.load(), 90) << "never before its delay";
}

TEST(Queue, RunsOffTheCallingThread) {
  for (bool fast : {true, false}) {
    std::atomic<bool> done{false};
    std::thread::id where;
    Queue::execute(fast, [&] {
      where = std::this_thread::get_id();
      // Set last: whoever sees this flag also sees the thread id written before it.
      done = true;
    });
    ASSERT_TRUE(TestEnv::waitFor([&] { return done.load(); })) << fast;
    EXPECT_NE(where, std::this_thread::get_id());
  }
}

TEST(QVSemaphore, StartedBlocksUntilReleased) {
  // True starts the semaphore without a permit, so a wait times out until somebody releases it.
  QVSemaphore started(true);
  EXPECT_FALSE(started.wait(0.02));
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    started.release();
  });
  started.wait();
  t.join();
  // Releases add up: two of them let exactly two waits through, and the third finds nothing. A
  // wait of 0.0 only asks, without blocking.
  started.release();
  started.release();
  EXPECT_TRUE(started.wait(0.0));
  EXPECT_TRUE(started.wait(0.0));
  EXPECT_FALSE(started.wait(0.0));

  // False starts with one permit, so the first wait passes and the second does not.
  QVSemaphore notStarted(false);
  EXPECT_TRUE(notStarted.wait(0.0));
  EXPECT_FALSE(notStarted.wait(0.0));
}

TEST(Fork, JoinWaitsForEndAndEndTwiceIsHarmless) {
  Fork f;
  f.start();
  EXPECT_FALSE(f.isEnded());
  std::atomic<bool> ending{false};
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    // Set before end is called, so a join that returned too early would find it still false.
    ending = true;
    f.end();
    f.end();
  });
  f.join();
  EXPECT_TRUE(ending);
  t.join();
  EXPECT_TRUE(f.isEnded());
  f.end();
  f.join(); // after end: returns at once
  // Starting again makes an ended fork pending once more, so one object can be used repeatedly.
  f.start();
  EXPECT_FALSE(f.isEnded());
}

TEST(TimeOut, CallbackOnlyOnOverrunAndWorkGoesOn) {
  // In time: the callback never runs.
  std::atomic<int> quickCallbacks{0};
  std::atomic<bool> quickDone{false};
  TimeOut::execute(
      "", 0.5, [&] { ++quickCallbacks; }, [&] { quickDone = true; });
  ASSERT_TRUE(TestEnv::waitFor([&] { return quickDone.load(); }));
  // Waits past the 0.5 second limit, the moment at which a watchdog that was not stood down would
  // fire.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(quickCallbacks, 0);

  // Overrun: the callback runs once, on a thread of its own, while the work continues.
  QVSemaphore gate(true);
  std::atomic<int> callbacks{0};
  std::atomic<bool> workDone{false};
  std::thread::id workThread, callbackThread;
  TimeOut::execute(
      "slow", 0.05,
      [&] {
        callbackThread = std::this_thread::get_id();
        ++callbacks;
      },
      [&] {
        workThread = std::this_thread::get_id();
        gate.wait();
        workDone = true;
      });
  ASSERT_TRUE(TestEnv::waitFor([&] { return callbacks.load() == 1; }));
  EXPECT_FALSE(workDone) << "the work is not abandoned";
  gate.release();
  ASSERT_TRUE(TestEnv::waitFor([&] { return workDone.load(); }));
  // Leaves time for a second callback, which must not come.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(callbacks, 1);
  // Three different threads are involved: the work, the callback and the caller. A slow callback
  // therefore holds up neither of the others.
  EXPECT_NE(callbackThread, workThread);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
}

TEST(QVTimeoutTask, AlwaysWaitsAndWarnsPastTheFinalLimit) {
  struct Row {
    double finalTimeOut;
    int workMs;
    bool inTime;
  } rows[] = {{5.0, 10, true}, {0.05, 300, false}, {0.0, 50, true}};
  // In the second row 300 ms of work exceeds the limit of 50 ms, which gives false and a warning.
  // The third row shows that a limit of 0 means no limit: its 50 ms still count as in time.
  for (const Row &r : rows) {
    std::atomic<bool> finished{false};
    testing::internal::CaptureStderr();
    const bool result = QVTimeoutTask::executev2(0.5 * r.finalTimeOut, r.finalTimeOut, 0.01, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(r.workMs));
      finished = true;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    // The closure uses local variables by reference, so returning before it has finished would
    // leave it with dangling references.
    EXPECT_TRUE(finished) << "returns only after the closure finished";
    EXPECT_EQ(result, r.inTime) << r.finalTimeOut;
    EXPECT_EQ(err.find("warning") != std::string::npos, !r.inTime) << err;
  }
}

// Work that throws never takes its thread's process down, is reported in one line, and still
// completes what the caller waits for: the watchdog stands down, executev2 returns, a
// queued step on the main thread lets the loop go on.
TEST(ThreadEntryPoints, WorkThatThrowsIsReportedOnceAndTheCallerGoesOn) {
  // Capturing starts before any work is handed out, since a background thread may report at once.
  testing::internal::CaptureStderr();

  std::atomic<int> overruns{0};
  std::atomic<bool> afterThrow{false};
  TimeOut::execute(
      "throws", 0.2, [&] { ++overruns; }, [] { throw std::runtime_error("watched work broke"); });

  const bool returned =
      QVTimeoutTask::executev2(1, 5, 1, [] { throw std::runtime_error("task broke"); });

  std::atomic<bool> queuedRan{false};
  // An int is not a std::exception and carries no text, so the report has to manage without one;
  // the exact line is checked at the end.
  Queue::execute(false, [] { throw 42; });
  Queue::execute(true, [] { throw std::runtime_error("pooled work broke"); });
  std::thread worker([&] {
    XMain::execute(true, [] { throw std::runtime_error("main-thread step broke"); });
    // Queued behind the throwing step, so it runs only if the event loop survived that step.
    XMain::execute(true, [&] { queuedRan = true; });
  });
  worker.join();
  EXPECT_TRUE(TestEnv::waitFor([&] { return queuedRan.load(); }));
  // Shows that the background queue still accepts and runs work after two failures.
  Queue::execute(false, [&] { afterThrow = true; });
  EXPECT_TRUE(TestEnv::waitFor([&] { return afterThrow.load(); }));
  // Twice the limit of 0.2 seconds, so a watchdog that was still armed would have counted an
  // overrun by now.
  TestEnv::waitFor([] { return false; }, 400); // the watchdog's limit passes
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(returned);
  EXPECT_EQ(overruns, 0) << "a failed work counts as finished: no overrun is reported";
  for (const char *what :
       {"watched work broke", "task broke", "pooled work broke", "main-thread step broke"}) {
    const std::size_t first = err.find(what);
    EXPECT_NE(first, std::string::npos) << what << " in: " << err;
    // Searching on from just behind the first hit finds a second report, if there is one. None of
    // the four texts contains another, so they cannot be mistaken for each other.
    EXPECT_EQ(err.find(what, first + 1), std::string::npos) << "reported twice: " << what;
  }
  EXPECT_NE(err.find("Queue.execute: background work failed\n"), std::string::npos) << err;
}
