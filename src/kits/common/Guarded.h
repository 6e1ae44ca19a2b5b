// SPDX-License-Identifier: Apache-2.0
// Work handed where an exception must not pass (an event loop, the start of a thread), and
// time limits given in seconds.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Runs work. An exception it throws is reported on standard error in one line,
// "<what> failed: <reason>" (or "<what> failed" when it carries none), and goes no further.
void qvRunGuarded(const std::string &what, const std::function<void()> &work);

// A limit in seconds as a wait: none for a negative limit; at most 10^9 s (practically forever,
// and still within the clock's range), which is also what an infinite or NaN limit gives.
std::chrono::steady_clock::duration qvWaitFor(double seconds);
