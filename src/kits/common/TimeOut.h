// SPDX-License-Identifier: Apache-2.0
// Runs work on a thread of its own and calls a callback when it overruns its time limit.
#pragma once

#include <functional>
#include <string>

class TimeOut {
public:
  // work runs on a new thread; when it has not finished after timeoutSeconds,
  // timeoutCallback runs once (on another thread) while the work goes on.
  static void execute(const std::string &id, double timeoutSeconds,
                      std::function<void()> timeoutCallback, std::function<void()> work);
};
