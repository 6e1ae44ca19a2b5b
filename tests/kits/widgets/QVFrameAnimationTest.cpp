// SPDX-License-Identifier: Apache-2.0
// The looping pictures of the about window, the drop area and the progress sheet: frames by
// prefix, kept on a reload of the same prefix, stepping one frame per tick and wrapping round.
#include "kits/widgets/QVFrameAnimation.h"
#include "kits/widgets/Draw.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(QVFrameAnimation, LoadsTheFramesOfAPrefixOnceAndKeepsThemForTheSameRatio) {
  int ticks = 0;
  QVFrameAnimation animation(12, [&] { ++ticks; });
  EXPECT_EQ(animation.frameCount(), 0);
  EXPECT_TRUE(animation.currentImage().isNull());
  ASSERT_TRUE(animation.load("TX_Progress_", 1.0));
  ASSERT_GT(animation.frameCount(), 1);
  EXPECT_EQ(animation.frameCount(), int(Draw::getFrames("TX_Progress_", 1.0).size()));
  EXPECT_EQ(animation.currentImage(), Draw::getImage(Draw::frameName("TX_Progress_", 0)));
  EXPECT_FALSE(animation.load("TX_Progress_", 1.0)); // the same frames: not read again
  EXPECT_TRUE(animation.load("TX_Progress_", 2.0));  // another screen: read at its ratio
  EXPECT_EQ(animation.currentImage().devicePixelRatio(),
            Draw::getImage(Draw::frameName("TX_Progress_", 0), 2.0).devicePixelRatio());
  // A prefix without frames: nothing to show, nothing runs.
  EXPECT_TRUE(animation.load("NoSuchAnimation_", 1.0));
  EXPECT_EQ(animation.frameCount(), 0);
  EXPECT_TRUE(animation.currentImage().isNull());
  animation.start();
  EXPECT_FALSE(animation.isRunning());
  EXPECT_EQ(ticks, 0);
}

TEST(QVFrameAnimation, StepsThroughEveryFrameAndWrapsRoundUntilStopped) {
  QVFrameAnimation *self = nullptr;
  std::set<int> seen;
  int ticks = 0;
  QVFrameAnimation animation(60, [&] {
    ++ticks;
    seen.insert(self->currentFrame());
  });
  self = &animation;
  ASSERT_TRUE(animation.load("TX_Progress_", 1.0));
  const int n = animation.frameCount();
  ASSERT_GT(n, 1);
  animation.start();
  EXPECT_TRUE(animation.isRunning());
  // One frame per tick: after more ticks than frames, every frame has been shown, the first
  // one again after the last.
  ASSERT_TRUE(TestEnv::waitFor([&] { return ticks > n; }, 30000));
  EXPECT_EQ(int(seen.size()), n);
  animation.stop();
  EXPECT_FALSE(animation.isRunning());
  const int stoppedAt = animation.currentFrame();
  const int ticksAtStop = ticks;
  TestEnv::waitFor([] { return false; }, 100);
  EXPECT_EQ(animation.currentFrame(), stoppedAt);
  EXPECT_EQ(ticks, ticksAtStop);
  animation.rewind();
  EXPECT_EQ(animation.currentFrame(), 0);
}

} // namespace
