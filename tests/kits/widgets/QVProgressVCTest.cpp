// SPDX-License-Identifier: Apache-2.0
// The progress sheet: window-modal over the main window, animation, status and hiding from any
// thread, hiding when nothing is shown.
#include "kits/widgets/QVProgressVC.h"
#include "kits/widgets/QVWindows.h"

#include "support/TestEnv.h"

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Drives the one shared progress sheet through static calls that show it, change its status and
// hide it, from the main thread and from workers. The fixture registers a visible main window
// first, because the sheet takes it as parent. Showing makes the sheet available at once and
// reports back later; hiding may finish only after events have run. TearDown therefore hides,
// waits until no shared sheet is left and only then unregisters the window, so no sheet reaches
// the next test.
class QVProgressVCTest : public ::testing::Test {
protected:
  void SetUp() override {
    main.resize(640, 480);
    main.show();
    QVWindows::setMainWindow(&main);
  }
  void TearDown() override {
    QVProgressVC::hide();
    TestEnv::waitFor([] { return QVProgressVC::shared() == nullptr; });
    QVWindows::setMainWindow(nullptr);
  }
  QMainWindow main;
};

TEST_F(QVProgressVCTest, ShowsWindowModalOverTheMainWindowThenCallsBack) {
  bool appeared = false;
  QVProgressVC::showAsModal("Progress", "Analyzing Image...", "Loading...", "TX_Progress_",
                            [&] { appeared = true; });
  QVProgressVC *sheet = QVProgressVC::shared();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(appeared); // only after the sheet has been shown
  ASSERT_TRUE(TestEnv::waitFor([&] { return appeared; }));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->parentWidget(), &main);
  EXPECT_EQ(sheet->windowTitle(), "Progress");
  EXPECT_EQ(sheet->titleText(), "Analyzing Image...");
  EXPECT_EQ(sheet->statusText(), "Loading...");
  EXPECT_GT(sheet->frameCount(), 1);
  const int first = sheet->currentFrame();
  EXPECT_TRUE(TestEnv::waitFor([&] { return sheet->currentFrame() != first; }, 2000));
  sheet->reject(); // Escape does not take it away under a running job
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(QVProgressVCTest, StatusAndHideFromAWorkerThread) {
  // Atomic because the completion is handed over by a worker thread while the wait below polls the
  // flag.
  std::atomic<bool> done{false};
  QVProgressVC::showAsModal("Progress", "Batch Processing...", "Loading...", "", [&] {
    std::thread([&] {
      QVProgressVC::setStatus("Loading Image 2 of 5...");
      QVProgressVC::hide([&] { done = true; });
    }).detach();
  });
  // A QPointer turns null when the sheet is deleted, which lets the end of the test watch for the
  // deletion without touching a dead object.
  QPointer<QVProgressVC> sheet = QVProgressVC::shared();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(TestEnv::waitFor([&] { return done.load(); }));
  // By the time the completion runs, the sheet is no longer the shared one; the object itself may
  // go a little later, hence the second wait.
  EXPECT_EQ(QVProgressVC::shared(), nullptr);
  ASSERT_TRUE(TestEnv::waitFor([&] { return sheet.isNull(); }));
}

TEST_F(QVProgressVCTest, HideWhenHiddenIsHarmlessAndStillCompletes) {
  int completions = 0;
  QVProgressVC::hide([&] { ++completions; });
  QVProgressVC::hide();
  // The main thread sits in join() and handles no events, so a hide() that waited for it would
  // deadlock here.
  std::thread([] { QVProgressVC::hide(); }).join();
  QVProgressVC::setStatus("nobody listens");
  TestEnv::waitFor([] { return false; }, 50);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(QVProgressVC::shared(), nullptr);
}

// A run that can stop offers a handler: Cancel and Escape each reach it, once in all, and the
// sheet stays up until the run closes it. A new run's sheet starts without the offer.
TEST_F(QVProgressVCTest, CancelAndEscapeAskTheRunToStopOnce) {
  for (const char *how : {"button", "escape"}) {
    SCOPED_TRACE(how);
    int calls = 0;
    QVProgressVC::showAsModal("Progress", "Batch Processing...", "Loading...", "", {});
    QVProgressVC *sheet = QVProgressVC::shared();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->cancelButton()->isVisibleTo(sheet)) << "no offer, no button";
    QVProgressVC::setCancelHandler([&] { ++calls; });
    ASSERT_TRUE(sheet->cancelButton()->isVisibleTo(sheet));
    if (std::string(how) == "button")
      sheet->cancelButton()->click();
    else
      QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    sheet->reject();
    sheet->cancelButton()->click();
    EXPECT_EQ(calls, 1) << "asked once";
    EXPECT_TRUE(sheet->isVisible()) << "the run closes the sheet once it has stopped";
    QVProgressVC::hide();
    ASSERT_TRUE(TestEnv::waitFor([] { return QVProgressVC::shared() == nullptr; }));
  }
}

TEST_F(QVProgressVCTest, PrefixWithoutImagesFallsBackToABusyBar) {
  QVProgressVC::setCommonProgressImagePrefix("NoSuchAnimation_");
  // The empty prefix argument makes the sheet use the common prefix set just before, which has no
  // images.
  QVProgressVC::showAsModal("Progress", "Exporting Images...", "", "", {});
  QVProgressVC *sheet = QVProgressVC::shared();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->frameCount(), 0);
  // The common prefix is static state that outlasts this test, so a usable one is put back here;
  // the second showing then finds frames on the same sheet.
  QVProgressVC::setCommonProgressImagePrefix("TX_Progress_");
  // Shown again while up: retitled, the same sheet.
  QVProgressVC::showAsModal("Progress", "Analyzing Image...", "Loading...", "", {});
  EXPECT_EQ(QVProgressVC::shared(), sheet);
  EXPECT_EQ(sheet->titleText(), "Analyzing Image...");
  EXPECT_GT(sheet->frameCount(), 1);
}

} // namespace
