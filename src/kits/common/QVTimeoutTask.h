// SPDX-License-Identifier: Apache-2.0
// Runs a closure and waits for it. Callers rely on the work (a load, a save) being done when
// executev2 returns, so it always waits for the closure; passing finalTimeOut only writes a
// warning line to standard error.
#pragma once

#include <functional>

class QVTimeoutTask {
public:
  // True when the closure finished within finalTimeOut.
  static bool executev2(double initialTimeout, double finalTimeOut, double step,
                        const std::function<void()> &closure);
};
