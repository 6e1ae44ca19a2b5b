// SPDX-License-Identifier: Apache-2.0
// Running work in the background.
#pragma once

#include <functional>

class Queue {
public:
  // fast true: a pooled thread for short work; false: a thread of its own, free to block
  // for as long as it needs (runs wait on semaphores and join handles).
  static void execute(bool fast, std::function<void()> closure);
};
