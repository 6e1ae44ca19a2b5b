// SPDX-License-Identifier: Apache-2.0
// The resets of the process-wide state between test cases: their order, and what the common
// kit puts back.
#include "kits/common/QVNotify.h"
#include "kits/common/QVProcessState.h"
#include "kits/common/QVProgress.h"
#include "kits/common/QVTrace.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Layer = qvProcessState::Layer;

// Upper layers first, so that what a layer drops is no longer used above it; within a layer
// the latest registered first.
TEST(ProcessState, ResetsRunUpperLayersFirst) {
  static std::mutex m;
  static bool recording = false;
  static std::vector<std::string> log;
  auto note = [](const char *what) {
    return [what] {
      std::lock_guard<std::mutex> lock(m);
      if (recording)
        log.push_back(what);
    };
  };
  // Registered once for the process (a reset cannot be taken back); recording only here.
  static const bool registered = [&] {
    qvProcessState::registerReset(Layer::model, note("model, first"));
    qvProcessState::registerReset(Layer::common, note("common"));
    qvProcessState::registerReset(Layer::app, note("app"));
    qvProcessState::registerReset(Layer::model, note("model, second"));
    qvProcessState::registerReset(Layer::image, note("image"));
    return true;
  }();
  ASSERT_TRUE(registered);
  EXPECT_FALSE(qvProcessState::registerReset(Layer::ui, nullptr));
  {
    std::lock_guard<std::mutex> lock(m);
    recording = true;
    log.clear();
  }
  qvProcessState::resetForTesting();
  std::lock_guard<std::mutex> lock(m);
  recording = false;
  EXPECT_EQ(log,
            (std::vector<std::string>{"app", "model, second", "model, first", "image", "common"}));
}

TEST(ProcessState, TheCommonKitStartsAfresh) {
  int calls = 0;
  QVNotify::observe("Test.reset", [&] { ++calls; });
  qvSetTraceSink(QVTraceSink::none);
  QVProgressCommon::setCommonProgressImagePrefix(":/progress/frame_");

  qvProcessState::resetForTesting();
  QVNotify::notify("Test.reset");
  EXPECT_EQ(calls, 0) << "no observer survives";
  EXPECT_EQ(qvTraceSink(), QVTraceSink::standardOutput);
  EXPECT_EQ(QVProgressCommon::commonProgressImagePrefix(), "");
}

} // namespace
