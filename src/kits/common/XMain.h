// SPDX-License-Identifier: Apache-2.0
// Running work on the main (GUI) thread.
#pragma once

#include <functional>

class XMain {
public:
  using Closure = std::function<void()>;
  // Inline when already on the main thread, queued otherwise. Never blocks.
  static void execute(Closure closure);
  // Queued on the main thread when async is true; as execute(closure) otherwise.
  static void execute(bool async, Closure closure);
  // On the main thread after the given number of seconds.
  static void executeAfter(double seconds, Closure closure);
  static bool isMainThread();
};
